#pragma once
// The game's own keyboard for a transfer code: one key per character of the code's alphabet and a key
// that takes the last one back, so a code is typed the same way on every phone, in the window and in
// the driver. The keys are copies of a template of the layout, laid out in rows on the keyboard's
// object and named after their character ("codeKeyA"); each runs the keyboard's operation of that
// character ("KeyA"). What was typed shows, grouped, on a label. The keyboard's own object stays shown
// (so the keys are there from the screen's start); the keys go on an area of a panel that may be
// hidden.
#include <nlohmann/json.hpp>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"

namespace hv {

class CodeKeyboard : public engine::Component {
 public:
  // Settings: "keyTemplate" (the key's template), "area" (the object the keys are laid out on, from
  // its top-left corner), "display" (the label that shows the code), "columns" (keys a row), "gap"
  // (between keys, in canvas units). A delete key of the layout runs "Backspace".
  explicit CodeKeyboard(const nlohmann::json& settings);

  // Lays the keys out and shows the empty code.
  void Start() override;

  // What was typed, at most 12 characters of the alphabet.
  const std::string& Code() const { return code_; }
  // Empties the code.
  void Clear();

  // A key: adds its character while the code is short of 12; the delete key takes the last one back.
  void Type(char c);
  void Backspace();

 private:
  void Show();

  std::string code_;
  std::string keyTemplate_;
  std::string areaName_;
  std::string displayName_;
  int columns_ = 8;
  float gap_ = 0;
  engine::GameObject* display_ = nullptr;
};

}  // namespace hv
