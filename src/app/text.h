#pragma once
// Text for the window: the font found through fontconfig, and labels laid out to fit their box —
// wrapped at spaces and shrunk until every line fits, never spilling out of the box.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

typedef struct _TTF_Font TTF_Font;

namespace hv::app {

// The file of a sans-serif font with Cyrillic (Russian and Ukrainian) letters: DejaVu Sans when it
// is installed; "" when fontconfig finds none.
std::string FindFontFile(Log& log);

// One font file opened at the pixel sizes asked for, plain and outlined.
class FontSet {
 public:
  explicit FontSet(std::string file);
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;
  bool Ok() const { return !file_.empty(); }
  // nullptr when the font cannot be opened.
  TTF_Font* Get(int pixelSize, int outline = 0);
  // Width of a line in pixels, with the outline on both sides.
  int LineWidth(std::string_view text, int pixelSize, int outline);

 private:
  std::string file_;
  std::map<std::pair<int, int>, TTF_Font*> fonts_;
};

struct TextBlock {
  int pixelSize = 0;
  std::vector<std::string> lines;
  int lineSkip = 0;
  int width = 0;   // widest line
  int height = 0;  // all lines
  bool fits = true;
};

// Lays `text` out in a box of `boxW` x `boxH` pixels at `pixelSize`, shrinking down to `minSize` when
// needed; explicit line breaks are kept. `fits` is false when even the smallest size spills over.
TextBlock LayoutText(FontSet& fonts, std::string_view text, int boxW, int boxH, int pixelSize, int minSize,
                     int outline);

// A text with its colour tags read: `<color=red>Warning!</color>` draws "Warning!" in red. Tag
// names are read without regard to case, and spaces inside the brackets are ignored, so
// `<Color = red> … </ Color>` is a tag too; anything else in angle brackets stays text.
struct MarkedText {
  struct Colour {
    size_t begin = 0;  // byte offset in `plain` from which it applies
    bool set = false;  // false: back to the text's own colour
    uint32_t rgba = 0;
  };
  std::string plain;            // the text without its tags
  std::vector<Colour> colours;  // in order of `begin`
};
MarkedText ReadColourTags(std::string_view text);
// True when the text holds a colour tag (most texts hold none and need no reading).
bool HasColourTags(std::string_view text);

// Removes the last UTF-8 character.
void PopUtf8(std::string& text);
// Number of UTF-8 characters.
size_t Utf8Length(std::string_view text);

}  // namespace hv::app
