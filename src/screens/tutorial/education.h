#pragma once
// The tutorial screen (screen 10): it stands in for the farm during level 1 and walks a new player
// through earning 100 pig coins, buying the per-tap upgrade, earning 100 more, buying the passive
// upgrade and moving up to level 2. A hint panel follows the stage kept under "educationStage".
#include <cstdint>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"
#include "state/level_up.h"

namespace hv {

// The level-up's fields (lvl, the flags, the upgrade levels, the balances, the incomes and the bonus)
// are the tutorial's own, in 64 bits, as on the farm.
class Education : public engine::Component, public LevelFields {
 public:
  Education(Platform& platform, const nlohmann::json& settings);

  // Reads the keys, shows the level-up button when both shops are complete, starts the passive
  // income, repairs a level below 1, moves a stage 4 or 7 on (or 4 back to 3) by what the shops
  // reported, shows the buttons and the panel of the resulting stage and sets the texts.
  void Start() override;
  // Both labels, the stored fields, then the 100-pig-coin goals of stages 2 and 6.
  void Update() override;

  // Operations bound to the screen's buttons.
  void ButtonClick();           // the pig: pigsPerClick + 1, without premium factor or flying coin
  void educationButtonClick();  // the hint panel's button: advances the tutorial by its stage
  void ToClick();
  void ToTime();
  void ToPlayer();
  void NewLvl();  // leaves level 1 with three days of premium and loads the farm; nothing unless both
                  // shops are complete

  // The other fields, named as the saved keys they mirror.
  int32_t educationStage = 0;
  double maxProfit = 0;
  double premiumTime = 0;  // only set by the level-up: the tutorial never reads it
  std::string language;

 private:
  void IdleFarm();
  void Language();
  // Shows the overlay and starts a 4-second timer of its own that hides it again.
  void ShowBgNon();
  void SaveData();

  Platform& platform_;

  // Screen elements, found by name at start; any may be missing from a layout.
  engine::GameObject* pigsText = nullptr;
  engine::GameObject* moneyPigsText = nullptr;
  engine::GameObject* playerText = nullptr;
  engine::GameObject* donateText = nullptr;
  engine::GameObject* clickText = nullptr;
  engine::GameObject* timeText = nullptr;
  engine::GameObject* lvlUpText = nullptr;
  engine::GameObject* educationText = nullptr;
  engine::GameObject* educationbg = nullptr;
  engine::GameObject* bgNon = nullptr;
  engine::GameObject* clickButton = nullptr;
  engine::GameObject* timeButton = nullptr;
  engine::GameObject* lvlUpButton = nullptr;  // the object named "NewlvlButton"
};

}  // namespace hv
