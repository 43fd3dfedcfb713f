#pragma once
// Links a volume slider and its percentage label to the music player: the slider starts at the saved
// volume, a move is stored once in the frame it is first seen, and the player follows the slider.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

class ChangeVolume : public engine::Component {
 public:
  // Settings: "saveVolumeKey" (store key of the volume; "bg_volume" makes it survive a restart),
  // "sliderTag", "textVolumeTag".
  ChangeVolume(Platform& platform, const nlohmann::json& settings);

  // Applies the saved volume (storing 1 when there is none) and sets the slider to it.
  void Start() override;
  // Reads the slider, stores a change, shows the percentage, then sets the player's volume.
  void LateUpdate() override;

  AudioPlayer* audioSrc = nullptr;
  engine::GameObject* slider = nullptr;
  engine::GameObject* volumeText = nullptr;
  std::string saveVolumeKey;
  std::string sliderTag;
  std::string textVolumeTag;
  float volume = 1;

 private:
  Platform& platform_;
};

// The label's text: caption, volume x 100 (in 32-bit floats) rounded halves to even, "%"; nullopt for a
// language other than "ru", "en" and "ua", which leaves the label as it is.
std::optional<std::string> VolumeText(const std::string& language, float volume);

}  // namespace hv
