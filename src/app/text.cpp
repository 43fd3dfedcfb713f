/*
 * Finds a font with the needed Cyrillic letters, opens it at the sizes asked for, and fits text
 * into pixel boxes by wrapping and then shrinking. LayoutText drives this: for each size it tries,
 * Wrap breaks the text into lines by measuring through FontSet::LineWidth, and FontSet::Get opens
 * and caches the fonts behind both. Colour tags are read apart from layout: ReadColourTags strips
 * them and records byte offsets into the stripped text. SDL_ttf has to be started before a font is
 * asked for, and a FontSet has to be destroyed before SDL_ttf is shut down.
 */
#include "app/text.h"

#include <SDL_ttf.h>
#ifndef __EMSCRIPTEN__
#include <fontconfig/fontconfig.h>
#endif

#include <algorithm>
#include <cctype>
#include <optional>

namespace hv::app {

namespace {

#ifndef __EMSCRIPTEN__
// Ukrainian letters that a merely "Russian" font may lack.
bool HasUkrainianLetters(FcPattern* font) {
  // The character set stays owned by the font pattern, so it is not freed here.
  FcCharSet* chars = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch) return false;
  // The first four are ґ, є, і and ї; ж and the Latin A must be there too, so a font that covers
  // just one of the alphabets is turned down.
  for (FcChar32 c : {0x0491u, 0x0454u, 0x0456u, 0x0457u, 0x0436u, 0x0041u}) {
    if (!FcCharSetHasChar(chars, c)) return false;
  }
  return true;
}

std::string Match(const char* pattern) {
  std::string file;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!pat) return file;
  // Both substitutions fill in the user's configuration and the defaults, and fontconfig expects
  // them before the match.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  // Fontconfig answers with its closest font even when the requested family is not installed, so
  // the result's letters are checked before its path is taken.
  FcPattern* font = FcFontMatch(nullptr, pat, &result);
  FcChar8* path = nullptr;
  if (font && HasUkrainianLetters(font) && FcPatternGetString(font, FC_FILE, 0, &path) == FcResultMatch) {
    // The path points into the font pattern and must be copied before the pattern is destroyed.
    file = reinterpret_cast<const char*>(path);
  }
  if (font) FcPatternDestroy(font);
  FcPatternDestroy(pat);
  return file;
}
#endif

// A word with the run of spaces before it: the texts line numbers up with runs of spaces, so a run
// is drawn as it stands unless the line breaks there.
struct Word {
  std::string spaces;
  std::string text;
};

// Example: "a  b " gives {"", "a"} and {"  ", "b "}. A line of nothing but spaces gives no words
// and so wraps to an empty line.
std::vector<Word> SplitWords(std::string_view line) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < line.size()) {
    size_t begin = i;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    std::string spaces(line.substr(begin, i - begin));
    if (end > i) {
      words.push_back({std::move(spaces), std::string(line.substr(i, end - i))});
    } else if (!words.empty()) {
      words.back().text += spaces;  // trailing spaces stay with the last word
    }
    i = end;
  }
  return words;
}

// A stray continuation byte or an invalid lead counts as one byte, so a loop that steps by this
// length moves on even in broken text. For example, 0xD0 leads a two-byte Cyrillic letter.
size_t Utf8CharLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;
}

// Wraps at spaces; a word wider than the box is broken between characters.
std::vector<std::string> Wrap(FontSet& fonts, std::string_view text, int boxW, int size, int outline) {
  std::vector<std::string> lines;
  size_t start = 0;
  // With <= rather than <, empty text still gives one empty line, and "a\n" gives two lines: "a"
  // and an empty one.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view paragraph = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    std::string line;
    bool first = true;
    for (Word& split : SplitWords(paragraph)) {
      std::string word = std::move(split.text);
      // The first line keeps its leading spaces; a line that starts after a break does not.
      std::string candidate =
          line.empty() ? (first ? split.spaces + word : word) : line + split.spaces + word;
      first = false;
      if (fonts.LineWidth(candidate, size, outline) <= boxW) {
        line = std::move(candidate);
        continue;
      }
      // The word did not fit behind the current line, so that line is finished and the word is
      // tried alone, without the spaces before it.
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
      while (fonts.LineWidth(word, size, outline) > boxW) {
        std::string piece;
        size_t i = 0;
        while (i < word.size()) {
          size_t n = Utf8CharLength(static_cast<unsigned char>(word[i]));
          std::string next = piece + word.substr(i, n);
          // The first character is taken even when it is wider than the box; otherwise a very
          // narrow box would keep this loop from ever using up the word.
          if (!piece.empty() && fonts.LineWidth(next, size, outline) > boxW) break;
          piece = std::move(next);
          i += n;
        }
        lines.push_back(piece);
        word = word.substr(i);
        if (word.empty()) break;
      }
      // What is left of a broken word opens the next line, and the following words may join it
      // there.
      line = std::move(word);
    }
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

#ifdef __EMSCRIPTEN__
// The browser build carries its font among its own files.
std::string FindFontFile(Log& /*log*/) { return HAVERLOO_ASSETS_DIR "/font.ttf"; }
#else
std::string FindFontFile(Log& log) {
  if (!FcInit()) {
    log.Write("text: fontconfig cannot start");
    return "";
  }
  std::string file;
  // Tried in order of preference, and the first pattern whose match has the required letters wins.
  // The language patterns are fallbacks.
  for (const char* pattern : {"DejaVu Sans:style=Book", "sans-serif:lang=uk", "sans-serif:lang=ru"}) {
    file = Match(pattern);
    if (!file.empty()) break;
  }
  // Only the path is needed: SDL_ttf reads the file itself, so fontconfig's caches can go.
  FcFini();
  if (file.empty()) log.Write("text: no font with Cyrillic letters found (install fonts-dejavu-core)");
  return file;
}
#endif

FontSet::FontSet(std::string file) : file_(std::move(file)) {}

FontSet::~FontSet() {
  for (auto& [key, font] : fonts_) {
    if (font) TTF_CloseFont(font);
  }
}

// A failed open is cached as nullptr too, so the same size is not tried again on every call. The
// FontSet owns the returned font, and callers must not close it.
TTF_Font* FontSet::Get(int pixelSize, int outline) {
  if (file_.empty()) return nullptr;
  // Clamped before the key is made, so requests for 400 and 500 pixels share one font.
  pixelSize = std::clamp(pixelSize, 4, 400);
  auto key = std::make_pair(pixelSize, outline);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  TTF_Font* font = TTF_OpenFont(file_.c_str(), pixelSize);
  // The outline is a setting of the opened font itself, which is why plain and outlined uses need
  // separate entries.
  if (font && outline > 0) TTF_SetFontOutline(font, outline);
  if (font) TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
  fonts_[key] = font;
  return font;
}

// Measures with the plain font and adds the outline on both sides: a 100 pixel line with an
// outline of 3 is 106 wide. Without a usable font it returns 0.
int FontSet::LineWidth(std::string_view text, int pixelSize, int outline) {
  TTF_Font* font = Get(pixelSize);
  if (!font || text.empty()) return 0;
  int w = 0, h = 0;
  // SDL_ttf needs a terminated string, which a view does not promise.
  std::string copy(text);
  if (TTF_SizeUTF8(font, copy.c_str(), &w, &h) != 0) return 0;
  return w + 2 * outline;
}

TextBlock LayoutText(FontSet& fonts, std::string_view text, int boxW, int boxH, int pixelSize, int minSize,
                     int outline) {
  TextBlock block;
  // Keeps the lower limit between 4 and the starting size, so the shrinking below is sure to land
  // on it exactly and end.
  minSize = std::max(4, std::min(minSize, pixelSize));
  // Each step takes off a twelfth, at least one pixel. From 48 with a minimum of 40 the sizes
  // tried are 48, 44, 41 and 40.
  for (int size = std::max(pixelSize, 4);; size = std::max(minSize, size - std::max(1, size / 12))) {
    TTF_Font* font = fonts.Get(size);
    if (!font) {
      block.fits = false;
      return block;
    }
    block.pixelSize = size;
    block.lines = Wrap(fonts, text, std::max(1, boxW), size, outline);
    block.lineSkip = TTF_FontLineSkip(font);
    block.width = 0;
    for (const auto& line : block.lines)
      block.width = std::max(block.width, fonts.LineWidth(line, size, outline));
    int n = static_cast<int>(block.lines.size());
    // Each line but the last adds one line skip, and the last adds the font's full height. Three
    // lines with a skip of 20, a height of 24 and an outline of 2 need 40 + 24 + 4 = 68 pixels.
    block.height = (n - 1) * block.lineSkip + TTF_FontHeight(font) + 2 * outline;
    block.fits = block.width <= boxW && block.height <= boxH;
    if (block.fits || size == minSize) return block;
  }
}

namespace {

// A tag's inside without spaces, in lower case: "Color = red" -> "color=red".
std::string Squeezed(std::string_view inside) {
  std::string out;
  for (char c : inside) {
    if (c == ' ' || c == '\t') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Returns the colour packed as red, green, blue, alpha from the highest byte down. Expects input
// from Squeezed, since the names are compared in lower case.
std::optional<uint32_t> NamedColour(const std::string& name) {
  struct Named {
    const char* name;
    uint32_t rgba;
  };
  static constexpr Named kNames[] = {{"red", 0xff3030ff},    {"green", 0x30c040ff},  {"blue", 0x3070ffff},
                                     {"yellow", 0xffe040ff}, {"orange", 0xff9020ff}, {"white", 0xffffffff},
                                     {"black", 0x000000ff},  {"grey", 0x808080ff},   {"gray", 0x808080ff},
                                     {"cyan", 0x30e0e0ff},   {"magenta", 0xff40ffff}};
  for (const Named& n : kNames) {
    if (name == n.name) return n.rgba;
  }
  if ((name.size() == 7 || name.size() == 9) && name[0] == '#') {
    uint32_t value = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(std::stoi(name.substr(i, 1), nullptr, 16));
    }
    // Six digits get full alpha: "#ff8000" becomes 0xff8000ff. Eight digits carry their own.
    return name.size() == 7 ? value << 8 | 0xff : value;
  }
  return std::nullopt;
}

}  // namespace

// Looks at a tag's form and not at its colour, so an unknown colour name counts here as well;
// ReadColourTags then leaves that tag in the text.
bool HasColourTags(std::string_view text) {
  for (size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
    size_t close = text.find('>', open);
    if (close == std::string_view::npos) return false;
    std::string inside = Squeezed(text.substr(open + 1, close - open - 1));
    if (inside == "/color" || inside.rfind("color=", 0) == 0) return true;
  }
  return false;
}

// Example: "Hi <color=red>you</color>!" gives the plain text "Hi you!" with red set at byte 3 and
// the text's own colour back at byte 6. Tags do not nest: a closing tag goes back to the text's
// own colour, not to an enclosing one.
MarkedText ReadColourTags(std::string_view text) {
  MarkedText out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('<', i);
    if (open == std::string_view::npos) break;
    size_t close = text.find('>', open);
    if (close == std::string_view::npos) break;
    std::string inside = Squeezed(text.substr(open + 1, close - open - 1));
    std::optional<uint32_t> colour;
    bool tag = false;
    if (inside == "/color") {
      tag = true;
    } else if (inside.rfind("color=", 0) == 0) {
      colour = NamedColour(inside.substr(6));
      tag = colour.has_value();
    }
    // A tag is cut out by copying up to its opening bracket; any other bracketed text is copied
    // whole, closing bracket included.
    out.plain.append(text.substr(i, (tag ? open : close + 1) - i));
    if (tag) out.colours.push_back({out.plain.size(), colour.has_value(), colour.value_or(0)});
    i = close + 1;
  }
  if (i < text.size()) out.plain.append(text.substr(i));
  return out;
}

// Takes off continuation bytes until the lead byte has gone too, so a two-byte letter loses both
// of its bytes.
void PopUtf8(std::string& text) {
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xc0) != 0x80) break;  // reached the lead byte
  }
}

// Counts the bytes that are not continuation bytes, which is one for each character in valid
// UTF-8.
size_t Utf8Length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0) != 0x80;
  return n;
}

}  // namespace hv::app
