#pragma once
// The block screen (screen 8): counts a block down in tenths of a second, shows the minutes left and
// returns to the farm when it is over. Time away from the game counts: the start takes the seconds
// since "LastSession" off the block, and the screen stores "LastSession" every frame so that time
// spent here is not taken off again. It has no cloud manager and earns nothing.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

class Block : public engine::Component {
 public:
  Block(Platform& platform, const nlohmann::json& settings);

  // Reads the language ("en" unless "ru" or "ua") and "blockTime", takes the absence off, starts the
  // countdown, sets the texts and shows the snow in winter.
  void Start() override;
  // Stores "LastSession" = now.
  void Update() override;

  // The started minutes left for a block of `blockTime` tenths: (whole tenths + 600) / 600, so 61 at
  // 36000 and 1 from 599 down. Values beyond the 32-bit range are taken at its ends.
  static int32_t Minutes(double blockTime);

  std::string language;
  double blockTime = 0;  // remaining block, tenths of a second

 private:
  void OfflineTime();
  void BlockTime();
  void Language();
  void CheckWinter();

  Platform& platform_;
  engine::GameObject* buttonText = nullptr;   // the minutes left
  engine::GameObject* warningText = nullptr;  // why the player is blocked
  engine::GameObject* _snow = nullptr;
};

}  // namespace hv
