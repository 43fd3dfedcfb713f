#pragma once
// The window's own number pad for fields whose style says "keyboard": "numberpad": where its keys
// are on the canvas, what a key does to the field's text, and how the pad is drawn.
#include <optional>
#include <string>
#include <vector>

#include "app/renderer.h"

namespace hv::app {

struct NumberPadKey {
  std::string label;  // "0".."9", the decimal separator, "⌫", "OK"
  CanvasRect rect;
};
std::vector<NumberPadKey> NumberPadKeys(const std::string& decimalSeparator);
CanvasRect NumberPadPanel();

class NumberPad {
 public:
  // What a key press asks of the field.
  struct Edit {
    bool close = false;               // OK: the pad closes
    bool backspace = false;           // ⌫: the last letter goes
    std::optional<std::string> text;  // the field's new text, when it changes otherwise
  };

  explicit NumberPad(std::string decimalSeparator = ".") : separator_(std::move(decimalSeparator)) {}
  void SetDecimalSeparator(std::string separator) { separator_ = std::move(separator); }
  const std::string& DecimalSeparator() const { return separator_; }

  // The key under a canvas point, or nullptr (beside the keys, or outside the pad).
  const NumberPadKey* KeyAt(float x, float y) const;
  // Presses the key `label` on a field that holds `text` and takes at most `maxLength` letters;
  // the key looks pressed for a moment from `now`.
  Edit Press(const std::string& label, const std::string& text, size_t maxLength, double now);
  // Draws the pad over the screen, showing the field's `text`.
  void Draw(Renderer& renderer, const std::string& text, double now) const;

 private:
  std::string separator_;
  mutable std::vector<NumberPadKey> keys_;
  mutable std::string keysFor_;  // the separator `keys_` were laid out with
  std::string pressedKey_;
  double pressedAt_ = -1;
  const std::vector<NumberPadKey>& Keys() const;
};

}  // namespace hv::app
