#pragma once
// The auto-tapper test (screen 7), reached by the 4999th tap of one stay on the farm: a red button
// with the warning not to press it. Left alone for 15 s, it returns to the farm and stores nothing;
// pressed 25 times, it stores a one-hour block and opens the block screen. It has no cloud manager
// and does not store "LastSession", so its seconds count as time away at the next farm start.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

class Captcha : public engine::Component {
 public:
  Captcha(Platform& platform, const nlohmann::json& settings);

  // Reads the language ("en" unless "ru" or "ua"), sets both texts, starts the 15-second return.
  void Start() override;

  // The red button: counts the press; the 25th stores "blockTime" = 36000 and opens the block screen;
  // presses after it do nothing.
  void OnClick();

  std::string language;
  int32_t clicks = 0;    // presses during this visit
  double blockTime = 0;  // the block this visit adds; never read from the store

 private:
  void Language();
  void CaptchaTime();

  Platform& platform_;
  bool blocked_ = false;  // the 25th press was handled; the screen is leaving
  engine::GameObject* buttonText = nullptr;
  engine::GameObject* warningText = nullptr;
};

}  // namespace hv
