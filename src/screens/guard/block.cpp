#include "screens/guard/block.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/engine.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"

namespace hv {

namespace {

struct BlockTexts {
  const char* language;
  const char* warningText;
};

constexpr BlockTexts kTexts[] = {
    {"ru", "Вы были временно заблокированы за подозрение в использовании автокликера."},
    {"en", "You have been temporarily blocked for suspicion of using an autoclicker."},
    {"ua", "Ви були тимчасово заблоковані за підозру у використанні Автокликер."},
};

// The letter after the minutes is the Cyrillic capital Em in every language.
constexpr const char* kMinuteLetter = "М";

constexpr double kStepSeconds = 0.1;
constexpr double kEndBelow = 10;
// Taken off once more when the block ends: the stored value ends below -10, well under the farm's
// block threshold of 9, however the last step fell.
constexpr double kEndMargin = 20;
constexpr int64_t kTenthsPerMinute = 600;

}  // namespace

Block::Block(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {}

int32_t Block::Minutes(double blockTime) {
  // A float-to-int conversion outside the 32-bit range is undefined; a damaged store must not crash.
  int64_t tenths = 0;
  if (std::isnan(blockTime)) {
    tenths = 0;
  } else if (blockTime >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    tenths = std::numeric_limits<int32_t>::max();
  } else if (blockTime <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    tenths = std::numeric_limits<int32_t>::min();
  } else {
    tenths = static_cast<int32_t>(blockTime);  // toward zero
  }
  return static_cast<int32_t>((tenths + kTenthsPerMinute) / kTenthsPerMinute);
}

void Block::Start() {
  buttonText = Find("buttonText");
  warningText = Find("warningText");
  _snow = Find("_snow");
  PreferenceStore& store = platform_.store;
  language = store.GetString("language");
  if (language != "ru" && language != "ua") language = "en";
  blockTime = store.GetFloat("blockTime");
  OfflineTime();
  StartRoutine(kStepSeconds, [this] { BlockTime(); });
  Language();
  CheckWinter();
}

void Block::Update() { WriteLastSession(platform_.store, platform_.clock); }

// The block runs out while the game is closed too.
void Block::OfflineTime() { OfflineTimeBlock(&blockTime, platform_.store, platform_.clock, platform_.log); }

void Block::BlockTime() {
  blockTime -= 1;
  Language();
  if (blockTime < kEndBelow) {
    blockTime -= kEndMargin;
    platform_.store.SetFloat("blockTime", static_cast<float>(blockTime));
    GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu));
    return;
  }
  StartRoutine(kStepSeconds, [this] { BlockTime(); });
  platform_.store.SetFloat("blockTime", static_cast<float>(blockTime));
}

void Block::Language() {
  if (buttonText) buttonText->text = std::to_string(Minutes(blockTime)) + kMinuteLetter;
  for (const BlockTexts& t : kTexts) {
    if (language != t.language) continue;
    if (warningText) warningText->text = t.warningText;
    return;
  }
}

void Block::CheckWinter() {
  engine::GameObject* const winter[] = {_snow};
  hv::CheckWinter(platform_.store, winter);
}

}  // namespace hv
