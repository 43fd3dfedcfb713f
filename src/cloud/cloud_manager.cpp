#include "cloud/cloud_manager.h"

#include <optional>

#include "base/utf16.h"
#include "engine/engine.h"
#include "state/scene_id.h"

namespace hv {

namespace {

std::string SettingName(const nlohmann::json& settings, const char* key) {
  if (settings.is_object()) {
    auto it = settings.find(key);
    if (it != settings.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// The text labels of a row, depth first in layout order.
void CollectLabels(engine::GameObject& object, std::vector<engine::GameObject*>& labels) {
  for (engine::GameObject* child : object.Children()) {
    if (child->kind == engine::ObjectKind::Label) labels.push_back(child);
    CollectLabels(*child, labels);
  }
}

}  // namespace

// What the answer handlers need, kept alive by the handlers themselves: the component may be gone
// (its screen was left) when an answer arrives; `owner` is then null.
struct CloudManager::Core : std::enable_shared_from_this<Core> {
  Core(Platform& p, engine::Engine& e) : platform(p), engine(e) {}

  Platform& platform;
  engine::Engine& engine;  // outlives every screen of the run; answers of ended runs are dropped
  CloudManager* owner = nullptr;
  CloudFields fields;

  // For renewing a lost session: logins sent and not yet answered, logins accepted so far, and the
  // play time of the last renewal.
  int loginsInFlight = 0;
  int loginsAccepted = 0;
  std::optional<double> lastRenewal;
  bool saving = false;  // the save routine runs
  // A transfer code is on its way or its farm not loaded yet: the session may be the code's account
  // already while the store still holds this phone's farm, which must not be uploaded over it.
  bool transferring = false;
  // Bumped when a transfer code moves the session to another account: player data asked for before
  // is the earlier account's and must not be taken for the code's.
  int account = 0;

  ErrorHandler OnErrorHandler() {
    return [self = shared_from_this(), acceptedBefore = loginsAccepted](const BackendError& error) {
      self->OnError(error, acceptedBefore);
    };
  }

  void OnError(const BackendError& error, int acceptedBefore) {
    platform.log.Write(error.Report());
    if (error.SessionLost()) RenewSession(acceptedBefore);
  }

  // A screen whose login failed (the service could not be reached when it started), or whose session
  // the service no longer knows, would otherwise fail every request until the player changes screen.
  // It logs in again, at most once every 30 s, unless a login is on its way or was accepted after the
  // failed request went out.
  void RenewSession(int acceptedBefore) {
    if (loginsInFlight > 0 || loginsAccepted != acceptedBefore) return;
    const double now = engine.Time();
    if (lastRenewal && now - *lastRenewal < kSessionRenewalSeconds) return;
    lastRenewal = now;
    Login();
  }

  void Login() {
    ++loginsInFlight;
    platform.backend.LoginWithCustomId(
        platform.deviceIdentity.Get(), /*createAccount=*/true, /*wantProfile=*/true,
        [self = shared_from_this()](const LoginAnswer& answer) {
          --self->loginsInFlight;
          ++self->loginsAccepted;
          self->OnSucces(answer);
        },
        [self = shared_from_this()](const BackendError& error) {
          --self->loginsInFlight;
          self->OnError(error, self->loginsAccepted);
        });
  }

  void OnSucces(const LoginAnswer& answer) {
    GetTitleData();
    LoadData();
    if (answer.profile) {
      fields.nameStatus = "true";
      platform.store.SetString("nameStatus", "true");
      fields.nickname = answer.profile->displayName;
    }
    // A renewed login carries on the one routine of the screen rather than starting a second.
    if (owner && !saving) {
      saving = true;
      owner->SaveDataRoutine();
    }
  }

  void LoadData() {
    platform.backend.GetUserData(
        [self = shared_from_this(), askedOf = account](const KeyValues& data) {
          if (askedOf == self->account) self->OnDataRecieved(data);
        },
        OnErrorHandler());
  }

  // The cloud load: only while the start-up screen waits, and only the first answer handled counts.
  void OnDataRecieved(const KeyValues& data) {
    PreferenceStore& store = platform.store;
    if (store.GetString("isSaveLoading") != "load") return;
    transferring = false;
    platform.log.Write("Recieved data!");
    bool loaded = false;
    if (auto entry = data.find(kRecordKey); entry != data.end()) {
      Result<CloudRecord> record = ParseCloudRecord(entry->second, platform.culture);
      if (!record.ok()) {
        // Half a record would mix two games; keep the store as it is and ask for registration.
        platform.log.Write(record.status().message());
      } else if (record->lvl > 1) {
        static_cast<CloudRecord&>(fields) = *record;
        WriteCloudRecord(*record, store);
        store.SetString("dataIsLoaded", "true");
        platform.log.Write("hohoho");
        loaded = true;
      }
    }
    if (!loaded) {
      platform.log.Write("hahahahi");
      store.SetString("dataIsLoaded", "non");
    }
    platform.log.Write("hehehe");
    store.SetString("isSaveLoading", "false");
  }

  void SaveData() {
    if (transferring) return;
    static_cast<CloudRecord&>(fields) = ReadCloudRecord(platform.store);
    Result<std::string> record = FormatCloudRecord(fields, platform.culture);
    if (!record.ok()) {
      platform.log.Write(record.status().message());
      return;
    }
    platform.backend.UpdateUserData(
        {{kRecordKey, *record}}, [self = shared_from_this()] { self->platform.log.Write("send"); },
        OnErrorHandler());
  }

  void SendLeaderboard(int score) {
    platform.backend.UpdatePlayerStatistic(
        kStatistic, score, [] {}, OnErrorHandler());
  }

  void GetLeaderBoard() {
    platform.backend.GetLeaderboard(
        kStatistic, 0, 100,
        [self = shared_from_this()](const std::vector<LeaderboardRow>& rows) {
          if (self->owner) self->owner->ShowRows(rows);
        },
        OnErrorHandler());
  }

  void GetTitleData() {
    platform.backend.GetTitleData(
        [self = shared_from_this()](const KeyValues& data) { self->OnTitleDataRecieved(data); },
        OnErrorHandler());
  }

  void OnTitleDataRecieved(const KeyValues& data) {
    // Only the start-up screen's controller listens; on any other screen the answer is ignored.
    auto* loading = dynamic_cast<VersionListener*>(engine.Controller());
    if (!loading) return;
    auto entry = data.find("Version");
    if (entry == data.end()) return;
    std::optional<int32_t> version = platform.culture.ParseInt(entry->second);
    if (!version) return;
    loading->GetVersion(*version <= kBuildVersion);
  }

  void MakeTransferCode() {
    platform.backend.MakeTransferCode(
        [self = shared_from_this()](const TransferCode& code) {
          if (auto* listener = dynamic_cast<TransferCodeListener*>(self->engine.Controller())) {
            listener->OnTransferCode(&code, nullptr);
          }
        },
        [self = shared_from_this(), acceptedBefore = loginsAccepted](const BackendError& error) {
          self->OnError(error, acceptedBefore);
          if (auto* listener = dynamic_cast<TransferCodeListener*>(self->engine.Controller())) {
            listener->OnTransferCode(nullptr, &error);
          }
        });
  }

  void LoginWithTransferCode(const std::string& code) {
    transferring = true;
    platform.backend.LoginWithTransferCode(
        platform.deviceIdentity.Get(), code,
        [self = shared_from_this()](const LoginAnswer& answer) { self->OnTransfer(answer); },
        [self = shared_from_this()](const BackendError& error) {
          // Refused, the session is still this phone's own account: saves may go on.
          self->transferring = false;
          self->platform.log.Write(error.Report());
          if (auto* listener = dynamic_cast<TransferListener*>(self->engine.Controller())) {
            listener->OnTransferAnswer(&error);
          }
        });
  }

  // The code's account is this phone's from now on: its record is loaded as for a returning player.
  void OnTransfer(const LoginAnswer& answer) {
    ++account;
    ++loginsAccepted;
    platform.store.SetString("isSaveLoading", "load");
    OnSucces(answer);
    if (auto* listener = dynamic_cast<TransferListener*>(engine.Controller()))
      listener->OnTransferAnswer(nullptr);
  }

  void SubmitName(const std::string& text) {
    if (Utf16Length(text) < 4) return;
    if (text.find(kCloudRecordSeparator) != std::string::npos) {
      // It would split the cloud record; the service refuses such a name as well.
      platform.log.Write("nickname not sent: it holds \";\"");
      return;
    }
    fields.nickname = text;
    platform.store.SetString("nickname", text);
    SaveData();
    platform.backend.UpdateDisplayName(
        text, [self = shared_from_this(), text](const std::string&) { self->OnDisplayNameUpdate(text); },
        OnErrorHandler());
  }

  // Switches screens whichever screen shows when the answer arrives. The accepted name is what the
  // player keeps: a login answer handled in between may have put the account's old name back.
  void OnDisplayNameUpdate(const std::string& accepted) {
    fields.nickname = accepted;
    SendLeaderboard(fields.lvl);
    platform.store.SetString("nickname", fields.nickname);
    SaveData();
    engine.LoadScene(static_cast<int>(fields.lvl < 2 ? SceneId::Education : SceneId::MainMenu));
  }
};

CloudManager::CloudManager(Platform& platform, const nlohmann::json& settings)
    : platform_(platform),
      rowTemplateName_(SettingName(settings, "rowTemplate")),
      nameInputName_(SettingName(settings, "nameInput")),
      rowsParentName_(SettingName(settings, "rowsParent")) {
  BindOperation("SaveData", [this] { SaveData(); });
  BindOperation("GetLeaderBoard", [this] { GetLeaderBoard(); });
  BindOperation("SubmitNameButton", [this] { SubmitNameButton(); });
  BindOperation("Login", [this] { Login(); });
  BindOperation("LoadData", [this] { LoadData(); });
}

CloudManager::~CloudManager() {
  if (core_) core_->owner = nullptr;
}

void CloudManager::Start() {
  if (!nameInputName_.empty()) nameInput = Find(nameInputName_);
  if (!rowsParentName_.empty()) rowsParent = Find(rowsParentName_);
  Login();
  LoadData();
}

void CloudManager::OnDestroy() {
  if (core_) core_->owner = nullptr;
}

void CloudManager::Update() {
  if (platform_.store.GetString("isSaveLoading") == "load") LoadData();
}

// The core needs the engine, which a component only knows once it is attached, so it is made on the
// first call rather than in the constructor.
CloudManager::Core& CloudManager::TheCore() {
  if (!core_) {
    core_ = std::make_shared<Core>(platform_, GetEngine());
    core_->owner = this;
  }
  return *core_;
}

void CloudManager::SaveData() { TheCore().SaveData(); }
void CloudManager::SendLeaderboard(int score) { TheCore().SendLeaderboard(score); }
void CloudManager::GetLeaderBoard() { TheCore().GetLeaderBoard(); }
void CloudManager::SubmitNameButton() { TheCore().SubmitName(nameInput ? nameInput->text : std::string()); }
void CloudManager::Login() { TheCore().Login(); }
void CloudManager::LoadData() { TheCore().LoadData(); }
void CloudManager::GetTitleData() { TheCore().GetTitleData(); }
void CloudManager::MakeTransferCode() { TheCore().MakeTransferCode(); }
void CloudManager::LoginWithTransferCode(const std::string& code) { TheCore().LoginWithTransferCode(code); }

const CloudFields& CloudManager::Fields() const {
  static const CloudFields kNone;
  return core_ ? core_->fields : kNone;
}

void CloudManager::SaveDataRoutine() {
  StartRoutine(15, [this] {
    SaveData();
    SaveDataRoutine();
  });
}

void CloudManager::ShowRows(const std::vector<LeaderboardRow>& rows) {
  engine::Engine& engine = GetEngine();
  if (!rowsParent && !rowsParentName_.empty()) rowsParent = Find(rowsParentName_);
  engine::GameObject* rowTemplate =
      rowTemplateName_.empty() ? nullptr : engine.FindTemplate(rowTemplateName_);
  if (!rowsParent || rowsParent->Destroyed() || !rowTemplate) return;
  std::vector<engine::GameObject*> old = rowsParent->Children();
  for (engine::GameObject* child : old) engine.Destroy(child);
  for (const LeaderboardRow& row : rows) {
    // Rows stand one under the other, first place on top.
    engine::Vec2 at = rowsParent->WorldPosition();
    at.y += rowTemplate->size.y * static_cast<float>(rowsParent->Children().size());
    engine::GameObject* copy = engine.Instantiate(*rowTemplate, at, rowsParent);
    if (!copy) return;
    std::vector<engine::GameObject*> labels;
    CollectLabels(*copy, labels);
    if (copy->kind == engine::ObjectKind::Label) labels.insert(labels.begin(), copy);
    const std::string texts[] = {std::to_string(row.position + 1), row.displayName,
                                 std::to_string(row.value)};
    for (size_t i = 0; i < labels.size() && i < 3; ++i) labels[i]->text = texts[i];
  }
}

CloudManager* FindCloudManager(const engine::Component& from) {
  engine::GameObject* object = from.GetEngine().Find("CloudManager");
  return object ? object->GetComponent<CloudManager>() : nullptr;
}

}  // namespace hv
