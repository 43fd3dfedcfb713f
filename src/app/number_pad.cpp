/*
 * Lays out the number pad's keys, turns a press into an edit for the caller to apply, and draws
 * the pad. Hit testing and drawing share one cached layout, so a key at rest is drawn where it can
 * be touched. Press leaves the field's text alone but records the key and the time, from which
 * Draw shows it pressed.
 */
#include "app/number_pad.h"

#include "app/text.h"

namespace hv::app {

namespace {

constexpr double kPressedSeconds = 0.18;
const char* const kBackspace = "\u232b";

}  // namespace

CanvasRect NumberPadPanel() { return {30, 1150, 1020, 740}; }

std::vector<NumberPadKey> NumberPadKeys(const std::string& decimalSeparator) {
  const CanvasRect panel = NumberPadPanel();
  // Five rows of keys below the display of the typed amount, all inside the panel's frame.
  const float gap = 18, w = (panel.w - 4 * gap) / 3, h = 104;
  // The first row starts at 1150 + 124 = 1274 and rows step by 104 + 18 = 122, so the OK row spans
  // 1762 to 1866, above the panel's lower edge at 1890.
  const float top = panel.y + 124;
  const char* labels[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  std::vector<NumberPadKey> keys;
  for (int i = 0; i < 9; ++i) {
    keys.push_back({labels[i], {panel.x + gap + (i % 3) * (w + gap), top + (i / 3) * (h + gap), w, h}});
  }
  float row4 = top + 3 * (h + gap);
  keys.push_back({decimalSeparator, {panel.x + gap, row4, w, h}});
  keys.push_back({"0", {panel.x + gap + (w + gap), row4, w, h}});
  keys.push_back({kBackspace, {panel.x + gap + 2 * (w + gap), row4, w, h}});
  keys.push_back({"OK", {panel.x + gap, row4 + h + gap, panel.w - 2 * gap, h}});
  return keys;
}

const std::vector<NumberPadKey>& NumberPad::Keys() const {
  // Rebuilding replaces the vector's contents, so a pointer from KeyAt must not be kept across a
  // change of separator.
  if (keys_.empty() || keysFor_ != separator_) {
    keys_ = NumberPadKeys(separator_);
    keysFor_ = separator_;
  }
  return keys_;
}

const NumberPadKey* NumberPad::KeyAt(float x, float y) const {
  for (const NumberPadKey& key : Keys()) {
    if (key.rect.Contains(x, y)) return &key;
  }
  return nullptr;
}

NumberPad::Edit NumberPad::Press(const std::string& label, const std::string& text, size_t maxLength,
                                 double now) {
  pressedKey_ = label;
  pressedAt_ = now;
  Edit edit;
  if (label == "OK") {
    edit.close = true;
    return edit;
  }
  if (label == kBackspace) {
    edit.backspace = true;
    return edit;
  }
  // Checked after OK and backspace, so that a full field can still be closed or shortened. The
  // Edit returned here asks for nothing, and the field stays as it is.
  if (Utf8Length(text) >= maxLength) return edit;
  std::string next = text;
  if (label == separator_) {
    if (text.find(separator_) != std::string::npos) return edit;
    // A leading separator reads as "0" and the separator.
    if (next.empty()) next.push_back('0');
  }
  next.append(label);
  edit.text = std::move(next);
  return edit;
}

void NumberPad::Draw(Renderer& renderer, const std::string& text, double now) const {
  const CanvasRect panel = NumberPadPanel();
  renderer.FillRect({0, 0, kCanvasWidth, kCanvasHeight}, {20, 12, 8, 90});
  renderer.DrawImage("numpad_panel.svg", panel, nullptr, "numpad");
  CanvasRect display{panel.x + 20, panel.y + 20, panel.w - 40, 90};
  renderer.DrawImage("text_field.svg", display, nullptr, "numpad");
  const nlohmann::json displayStyle = {{"align", "right"}, {"color", "#462c1e"}, {"outline", 0}};
  renderer.DrawText(text, {display.x + 24, display.y + 4, display.w - 48, display.h - 8}, 56, displayStyle);
  const nlohmann::json keyStyle = {{"color", "#ffffff"}};
  for (const NumberPadKey& key : Keys()) {
    CanvasRect r = key.rect;
    if (key.label == pressedKey_ && now - pressedAt_ < kPressedSeconds) {
      // An inset of 4% on each side leaves 92%, so the key shrinks about its centre: 316 units
      // wide becomes about 291.
      r = {r.x + r.w * 0.04f, r.y + r.h * 0.04f, r.w * 0.92f, r.h * 0.92f};
    }
    renderer.DrawImage(key.label == "OK" ? "numpad_ok.svg" : "numpad_key.svg", r, nullptr, "numpad");
    renderer.DrawText(key.label, {r.x + 10, r.y + 8, r.w - 20, r.h - 16}, 56, keyStyle);
  }
}

}  // namespace hv::app
