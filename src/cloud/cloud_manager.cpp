#include "cloud/cloud_manager.h"

#include "engine/engine.h"

namespace hv {

CloudManager::CloudManager(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {
  BindOperation("SaveData", [this] { SaveData(); });
  BindOperation("GetLeaderBoard", [this] { GetLeaderBoard(); });
  BindOperation("SubmitNameButton", [this] { SubmitNameButton(); });
}

void CloudManager::SaveData() {}
void CloudManager::SendLeaderboard(int /*score*/) {}
void CloudManager::GetLeaderBoard() {}
void CloudManager::SubmitNameButton() {}

CloudManager* FindCloudManager(const engine::Component& from) {
  engine::GameObject* object = from.GetEngine().Find("CloudManager");
  return object ? object->GetComponent<CloudManager>() : nullptr;
}

}  // namespace hv
