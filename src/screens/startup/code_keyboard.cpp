/*
 * Lays out a keypad from a template key and gathers the typed characters in code_. The constructor
 * reads the settings and binds one operation per character; Start then makes the key copies, which
 * reach those operations by name. Type, Backspace and Clear change code_ and redraw the label
 * through Show.
 */
#include "screens/startup/code_keyboard.h"

#include <algorithm>

#include "engine/engine.h"
#include "screens/screen_text.h"
#include "screens/transfer_code.h"

namespace hv {

namespace {

// A missing setting or one of another type gives an empty string, which Start takes as having no
// such object.
std::string SettingString(const nlohmann::json& settings, const char* key) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

float SettingNumber(const nlohmann::json& settings, const char* key, float fallback) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_number() ? it->get<float>() : fallback;
}

}  // namespace

// At least one column is kept, because Start divides by columns_ to place the keys.
CodeKeyboard::CodeKeyboard(const nlohmann::json& settings)
    : keyTemplate_(SettingString(settings, "keyTemplate")),
      areaName_(SettingString(settings, "area")),
      displayName_(SettingString(settings, "display")),
      columns_(std::max(1, static_cast<int>(SettingNumber(settings, "columns", 8)))),
      gap_(SettingNumber(settings, "gap", 0)) {
  for (char c : kTransferCodeAlphabet) {
    BindOperation(std::string("Key") + c, [this, c] { Type(c); });
  }
  BindOperation("Backspace", [this] { Backspace(); });
}

void CodeKeyboard::Start() {
  display_ = displayName_.empty() ? nullptr : Find(displayName_);
  engine::Engine& engine = GetEngine();
  const engine::GameObject* key = keyTemplate_.empty() ? nullptr : engine.FindTemplate(keyTemplate_);
  engine::GameObject* area = areaName_.empty() ? nullptr : Find(areaName_);
  // Without the template or the area no keys are made, but the label is still set below.
  if (key && area) {
    const engine::Vec2 origin = area->WorldPosition();
    const std::string self = Object().name;
    for (size_t i = 0; i < kTransferCodeAlphabet.size(); ++i) {
      const char c = kTransferCodeAlphabet[i];
      // With 8 columns, the key at index 9 lands in column 1 of row 1, one key size plus the gap
      // from the origin each way.
      const auto column = static_cast<float>(i % static_cast<size_t>(columns_));
      const auto row = static_cast<float>(i / static_cast<size_t>(columns_));
      const engine::Vec2 at{origin.x + column * (key->size.x + gap_), origin.y + row * (key->size.y + gap_)};
      engine::GameObject* copy = engine.Instantiate(*key, at, area);
      if (!copy) break;
      copy->name = std::string("codeKey") + c;
      copy->text = std::string(1, c);
      copy->operations = {self + ".Key" + c};
    }
  }
  Show();
}

void CodeKeyboard::Clear() {
  code_.clear();
  Show();
}

void CodeKeyboard::Type(char c) {
  if (code_.size() >= kTransferCodeLength) return;
  code_.push_back(c);
  Show();
}

void CodeKeyboard::Backspace() {
  if (!code_.empty()) code_.pop_back();
  Show();
}

void CodeKeyboard::Show() { SetText(display_, ShowTransferCode(code_)); }

}  // namespace hv
