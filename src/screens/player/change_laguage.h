#pragma once
// The settings screen (screen 6): the game's language, stored at once, and a change of nickname for
// 100 golden piglets, confirmed on a panel and sent through the screen's cloud manager. A panel gives
// the player a transfer code that brings this farm to another phone.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cloud/cloud_manager.h"
#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

class ChangeLaguage : public engine::Component, public TransferCodeListener {
 public:
  static constexpr double kNewNickCost = 100;

  ChangeLaguage(Platform& platform, const nlohmann::json& settings);

  // Reads the balance and the language, shows the winter look and applies (and stores) the language;
  // no stored or unknown language becomes English.
  void Start() override;
  // Keeps the shown code's time left up to date.
  void Update() override;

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
  // "Move to another phone": opens the code panel with the code made on this visit, or asks for one.
  void OpenTransfer();
  // Asks for a new code, which replaces the one shown.
  void NewTransferCode();
  void CloseTransfer();
  void OnTransferCode(const TransferCode* code, const BackendError* error) override;

  // What the code panel says under the code, in the screen's language; kept, so that a language switch
  // says it again. The time left of a valid code counts on from its answer.
  enum class CodeStatus { kNone, kMaking, kValid, kExpired, kTooMany, kFailed };
  static constexpr CodeStatus kCodeStatuses[] = {CodeStatus::kNone,    CodeStatus::kMaking,
                                                 CodeStatus::kValid,   CodeStatus::kExpired,
                                                 CodeStatus::kTooMany, CodeStatus::kFailed};
  void ShowCodeStatus(CodeStatus status);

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
  // The code made on this visit, shown and never stored, and the wall clock its validity counts from
  // (the phone may sleep with the panel open).
  std::optional<TransferCode> code_;
  LocalDateTime codeAnsweredAt_;
  CodeStatus codeStatus_ = CodeStatus::kNone;

  engine::GameObject* languageText = nullptr;
  engine::GameObject* buttonText = nullptr;
  engine::GameObject* warningText = nullptr;
  engine::GameObject* changeNameText = nullptr;
  engine::GameObject* tomenuText = nullptr;
  engine::GameObject* changeNameBg = nullptr;
  engine::GameObject* confirmButton = nullptr;
  engine::GameObject* nameInput = nullptr;
  engine::GameObject* _snow = nullptr;
  engine::GameObject* moveText = nullptr;
  engine::GameObject* transferBg = nullptr;
  engine::GameObject* transferTitleText = nullptr;
  engine::GameObject* transferCodeText = nullptr;
  engine::GameObject* transferValidText = nullptr;
  engine::GameObject* transferHintText = nullptr;
  engine::GameObject* newCodeText = nullptr;
  engine::GameObject* NewCodeButton = nullptr;
};

}  // namespace hv
