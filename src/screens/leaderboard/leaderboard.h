#pragma once
// The leaderboard screen: the top 100 farmers by level, as rows of place, name and level that the
// screen's cloud manager fills in when the board arrives.
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

class Leaderboard : public engine::Component {
 public:
  Leaderboard(Platform& platform, const nlohmann::json& settings);

  // Headers, the board request, the headers once more, the winter decoration.
  void Start() override;

  // Operations bound to the screen's controls.
  void ToPlayer();
  // Finds the list's content object "Content" and moves it to the world position 0, -100000.
  void Test();

  std::string language;

 private:
  void Language();
  void CheckWinter();

  Platform& platform_;
  engine::GameObject* placeText = nullptr;
  engine::GameObject* nameText = nullptr;
  engine::GameObject* ScoreText = nullptr;
  engine::GameObject* content = nullptr;
  engine::GameObject* _snow = nullptr;
};

}  // namespace hv
