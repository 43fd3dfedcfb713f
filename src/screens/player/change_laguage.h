#pragma once
// The settings screen (screen 6): the game's language, stored at once, and a change of nickname for
// 100 golden piglets, confirmed on a panel and sent through the screen's cloud manager.
#include <nlohmann/json.hpp>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

class ChangeLaguage : public engine::Component {
 public:
  static constexpr double kNewNickCost = 100;

  ChangeLaguage(Platform& platform, const nlohmann::json& settings);

  // Reads the balance and the language, shows the winter look and applies (and stores) the language;
  // no stored or unknown language becomes English.
  void Start() override;

  // Language buttons: switch the texts and store the language.
  void Ru();
  void En();
  void Ua();
  // Continue: a typed name of more than 3 characters opens the confirmation panel (and empties the
  // field); otherwise back to the farm. A cloud save either way.
  void ToMenu();
  // Confirm: pays the price and sends the name typed before the panel opened; nothing when short of it.
  void NewNick();
  void ExitNicknameChange();

  // Fields, in the screen's own order.
  std::string language = "en";
  double moneyPigs = 0;
  double newNickCost = 0;

 private:
  void SetLanguage(const char* code);
  void SaveData();

  Platform& platform_;
  // The name typed when the panel opened: the field is emptied then, and the cloud manager reads the
  // name from its own input at confirmation.
  std::string newNickname_;

  engine::GameObject* languageText = nullptr;
  engine::GameObject* buttonText = nullptr;
  engine::GameObject* warningText = nullptr;
  engine::GameObject* changeNameText = nullptr;
  engine::GameObject* tomenuText = nullptr;
  engine::GameObject* changeNameBg = nullptr;
  engine::GameObject* confirmButton = nullptr;
  engine::GameObject* nameInput = nullptr;
  engine::GameObject* _snow = nullptr;
};

}  // namespace hv
