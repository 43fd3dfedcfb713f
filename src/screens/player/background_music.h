#pragma once
// The music object: exactly one lives for the whole run. The first one created is tagged and kept
// across screen loads and starts the track; a copy that a later screen's layout brings along destroys
// itself at once, so the music plays on without a restart. Applies the saved volume when created.
#include <nlohmann/json.hpp>
#include <string>

#include "engine/component.h"
#include "platform/platform.h"

namespace hv {

// The object name of the music player, which the music and the volume components look up.
inline constexpr const char* kMusicPlayerName = "BackgroundMusic";
// Where the volume lives from run to run, 0 to 1; absent means 1.
inline constexpr const char* kMusicVolumeKey = "bg_volume";

class Backgroundmusic : public engine::Component {
 public:
  // Settings: "createdTag" (the tag of the one kept object), "track" (the music to loop).
  Backgroundmusic(Platform& platform, const nlohmann::json& settings);

  void Start() override;

  std::string createdTag;
  std::string track;
  AudioPlayer* audioSrc = nullptr;  // null when no object carries the music player's name
  float volume = 1;

 private:
  Platform& platform_;
};

}  // namespace hv
