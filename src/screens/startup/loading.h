#pragma once
// The start-up screen: decides the season, starts the game-services sign-in and waits for the two
// answers its cloud manager brings in, the cloud record (through "dataIsLoaded") and the version
// check (through GetVersion). A loaded record leads to the farm, a missing one to the registration
// panel; an outdated build stops on the update panel. Beside the nickname, a player who already plays
// on another phone types that farm's transfer code on the game's own keyboard: a good code brings the
// farm's account and its cloud record here, as for a returning player; a bad one is said on the panel.
#include <memory>
#include <string>

#include "cloud/cloud_manager.h"
#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

class CodeKeyboard;

class Loading : public engine::Component, public VersionListener, public TransferListener {
 public:
  Loading(Platform& platform, const nlohmann::json& settings);
  ~Loading() override;

  // Winter decision, "isSaveLoading" = "load", texts, the loading routine, the sign-in.
  void Start() override;
  // Acts on "dataIsLoaded" once the version check has passed.
  void Update() override;

  // Operations bound to the screen's buttons.
  void Ru();
  void En();
  void Ua();
  void ToMenu();  // the screen's side of "Begin"; the cloud manager sends the name
  void OnFieldClick();
  void OnClickLoading();
  void OnErrorButtonClick();  // restarts this screen with a current build, else opens the store page
  // The code entry: open and close its panel; send the typed code (a code short of 12 characters is
  // not sent).
  void OpenCodeEntry();
  void CloseCodeEntry();
  void SubmitCode();

  // The version check's answer: current, or the update panel.
  void GetVersion(bool versionIsCurrent) override;
  // The transfer code's answer: the farm is being loaded, or the panel says why not.
  void OnTransferAnswer(const BackendError* error) override;

  // What the code entry says under the code, in the screen's language; kept, so that a language switch
  // says it again.
  enum class CodeMessage { kNone, kIncomplete, kChecking, kWrong, kTooMany, kNoConnection };
  static constexpr CodeMessage kCodeMessages[] = {CodeMessage::kNone,     CodeMessage::kIncomplete,
                                                  CodeMessage::kChecking, CodeMessage::kWrong,
                                                  CodeMessage::kTooMany,  CodeMessage::kNoConnection};
  void SetCodeMessage(CodeMessage message);

  // Winter: December to February, by the day count from 1 January 2020 with every fourth year leap.
  static bool IsWinter(LocalDateTime now);

  std::string language = "en";
  std::string dataIsLoaded;
  bool isCurrentVersion = false;

 private:
  void WinterCheck();
  void SetWinter();
  void StartLoad();
  void LoadingRoutine();
  void RegisterRoutine();
  void OnSignIn(bool success);
  void SetTexts();
  void SetStatus(const char* text);
  CodeKeyboard* Keyboard() const;

  Platform& platform_;
  // Lets the sign-in's answer find out whether this screen is still there.
  std::shared_ptr<Loading*> self_;

  // Screen elements, found by name at start; any may be missing from a layout.
  engine::GameObject* bg = nullptr;
  engine::GameObject* snakeLoading = nullptr;
  engine::GameObject* consoleTextGo = nullptr;
  engine::GameObject* errorObj = nullptr;
  engine::GameObject* languageText = nullptr;
  engine::GameObject* buttonText = nullptr;
  engine::GameObject* warningText = nullptr;
  engine::GameObject* consoleText = nullptr;
  engine::GameObject* errorText = nullptr;
  engine::GameObject* buttonErrorText = nullptr;
  engine::GameObject* nameField = nullptr;
  engine::GameObject* _winterBg = nullptr;
  engine::GameObject* _background = nullptr;
  engine::GameObject* transferText = nullptr;
  engine::GameObject* codeBg = nullptr;
  engine::GameObject* codeTitleText = nullptr;
  engine::GameObject* codeMessageText = nullptr;
  engine::GameObject* codeOkText = nullptr;
  engine::GameObject* codeOkButton = nullptr;
  CodeMessage codeMessage_ = CodeMessage::kNone;
};

}  // namespace hv
