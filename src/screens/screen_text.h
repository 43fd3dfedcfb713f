#pragma once
// Small steps every screen takes on its objects and texts: a label or object the layout may lack is
// skipped, object and key names are numbered, and a language code picks one of a screen's text tables.
#include <string>
#include <string_view>

#include "engine/game_object.h"

namespace hv {

// Sets the label's text; nothing when the layout has no such label.
inline void SetText(engine::GameObject* label, std::string_view text) {
  if (label) label->text = std::string(text);
}

// Shows or hides the object; nothing when the layout has no such object.
inline void SetShown(engine::GameObject* object, bool shown) {
  if (object) object->SetActive(shown);
}

// prefix, number, suffix: Numbered("costClick", 3, "Text") is "costClick3Text".
inline std::string Numbered(std::string_view prefix, int number, std::string_view suffix = "") {
  return std::string(prefix) + std::to_string(number) + std::string(suffix);
}

// The table of the language code "ru", "en" or "ua"; nullptr for any other code, whose labels keep the
// layout's texts.
template <class Texts>
const Texts* ForLanguage(std::string_view language, const Texts& russian, const Texts& english,
                         const Texts& ukrainian) {
  if (language == "ru") return &russian;
  if (language == "en") return &english;
  if (language == "ua") return &ukrainian;
  return nullptr;
}

}  // namespace hv
