#pragma once
// The screen's link to the game backend: login, the cloud save record, the leaderboard and the
// version check. Every screen that talks to the backend carries one on an object named
// "CloudManager"; its controller finds it by that name. Every call returns at once.
#include <string>

#include "engine/component.h"
#include "platform/platform.h"

namespace hv {

class CloudManager : public engine::Component {
 public:
  CloudManager(Platform& platform, const nlohmann::json& settings);

  // Builds the cloud record from the store and uploads it.
  virtual void SaveData();
  // Posts the score (the farm level) to the leaderboard.
  virtual void SendLeaderboard(int score);
  // Fills the leaderboard list of the screen.
  virtual void GetLeaderBoard();
  // Sends the nickname typed into the screen's name field.
  virtual void SubmitNameButton();

 protected:
  Platform& platform_;
};

// Finds the shown screen's cloud manager through a component of that screen; nullptr when the screen
// has none.
CloudManager* FindCloudManager(const engine::Component& from);

}  // namespace hv
