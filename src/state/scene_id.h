#pragma once
// The game's eleven screens, by number.
namespace hv {

enum class SceneId : int {
  Loading = 0,
  MainMenu = 1,
  Time = 2,
  Click = 3,
  Player = 4,
  Donate = 5,
  ChangeLaguage = 6,
  Captcha = 7,
  Block = 8,
  Leaderboard = 9,
  Education = 10,
};

}  // namespace hv
