#pragma once
// The screen's link to the game backend: login, the cloud save record, the leaderboard and the
// version check. Every screen that talks to the backend carries one on an object named
// "CloudManager"; its controller finds it by that name. Every call returns at once.
//
// Answers that arrive after the object's screen was left are still handled (a display-name answer
// still switches screens), except that nothing of the gone screen is touched: a late login answer
// starts no save routine and a late leaderboard adds no rows. So the state the handlers need lives
// in a shared core that the handlers keep alive, not in the component.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_record.h"
#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

// This build's number; the title data's "Version" above it means a newer build was released.
inline constexpr int kBuildVersion = 66;

// A cloud manager whose request met a lost session logs in again at most this often (play time).
inline constexpr double kSessionRenewalSeconds = 30;

// The start-up screen's controller hears the version check through this.
class VersionListener {
 public:
  virtual ~VersionListener() = default;
  // True while the released version is not above this build's.
  virtual void GetVersion(bool versionIsCurrent) = 0;
};

// The start-up screen's controller hears the answer to a transfer code through this.
class TransferListener {
 public:
  virtual ~TransferListener() = default;
  // `error` is null when the code was accepted: the session is the code's account now and its cloud
  // record is being loaded as at the screen's start. Otherwise it says why the code was refused.
  virtual void OnTransferAnswer(const BackendError* error) = 0;
};

// The screen that shows the player a transfer code for another phone hears it through this.
class TransferCodeListener {
 public:
  virtual ~TransferCodeListener() = default;
  // Exactly one of the two is set: the new code, or why none was made.
  virtual void OnTransferCode(const TransferCode* code, const BackendError* error) = 0;
};

// The cloud manager's copies of the record's keys, named as the keys, and the name status.
struct CloudFields : CloudRecord {
  std::string nameStatus;
};

class CloudManager : public engine::Component {
 public:
  static constexpr const char* kStatistic = "Top Farmers";  // the farm level leaderboard
  static constexpr const char* kRecordKey = "data";         // the player data entry of the record

  // Settings: "nameInput" (text field), "rowTemplate" (template), "rowsParent" (object), all by name
  // and all optional.
  CloudManager(Platform& platform, const nlohmann::json& settings);
  ~CloudManager() override;

  // Logs in, then requests the player data at once.
  void Start() override;
  // Requests the player data again while the start-up screen waits for it ("isSaveLoading" "load").
  void Update() override;
  // From here on the handlers leave this object's screen alone.
  void OnDestroy() override;

  // Builds the cloud record from the store and uploads it.
  virtual void SaveData();
  // Posts the score (the farm level) to the leaderboard.
  virtual void SendLeaderboard(int score);
  // Fills the leaderboard list of the screen.
  virtual void GetLeaderBoard();
  // Sends the nickname typed into the screen's name field: 4 or more UTF-16 units and no ";".
  virtual void SubmitNameButton();

  // Sends the login request; the answer requests the title and player data and starts the saves.
  void Login();
  // Requests the player data; the answer is the cloud load while the start-up screen waits.
  void LoadData();
  // Requests the title data; the answer tells the start-up screen whether this build is current.
  void GetTitleData();
  // Asks for a transfer code of the logged-in account; the shown screen's controller hears the answer
  // when it is a TransferCodeListener.
  void MakeTransferCode();
  // Logs this device in to the account of a transfer code (12 characters of its alphabet). Accepted,
  // it is handled as a login and the account's cloud record is loaded as at the start-up screen's
  // start; no cloud save goes out from the request until that record has been handled, so this phone's
  // empty farm never overwrites the one being moved. The shown screen's controller hears the answer
  // when it is a TransferListener.
  void LoginWithTransferCode(const std::string& code);

  const CloudFields& Fields() const;

  struct Core;

 private:
  friend struct Core;
  Core& TheCore();
  void SaveDataRoutine();
  // Replaces the rows of the list with the answer's; nothing without a template or a container.
  void ShowRows(const std::vector<LeaderboardRow>& rows);

  Platform& platform_;
  std::shared_ptr<Core> core_;
  engine::GameObject* nameInput = nullptr;
  engine::GameObject* rowsParent = nullptr;
  std::string rowTemplateName_;
  std::string nameInputName_;
  std::string rowsParentName_;
};

// Finds the shown screen's cloud manager through a component of that screen; nullptr when the screen
// has none.
CloudManager* FindCloudManager(const engine::Component& from);

}  // namespace hv
