/*
 * Decides at start whether this music object is the one to keep, then applies the saved volume.
 * The tag is the only link between screens: whichever object is found under it plays on, and a
 * newcomer without a rival takes the tag and starts the track.
 */
#include "screens/player/background_music.h"

#include "engine/engine.h"

namespace hv {

namespace {

std::string Setting(const nlohmann::json& settings, const char* key, std::string fallback) {
  if (auto it = settings.find(key); it != settings.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

}  // namespace

Backgroundmusic::Backgroundmusic(Platform& platform, const nlohmann::json& settings)
    : createdTag(Setting(settings, "createdTag", "Music")),  // an empty tag would match no kept object
      track(Setting(settings, "track", "farm")),
      platform_(platform) {}

void Backgroundmusic::Start() {
  engine::Engine& engine = GetEngine();
  engine::GameObject* kept = engine.FindWithTag(createdTag);
  if (kept && kept != &Object()) {
    // The copy a newly loaded screen brought along; the kept one plays on.
    engine.Destroy(&Object());
  } else {
    Object().tag = createdTag;
    engine.DontDestroyOnLoad(&Object());
    platform_.audio.PlayMusic(track);
  }
  // Reached by a discarded copy too, as Destroy does not end this method.
  audioSrc = Find(kMusicPlayerName) ? &platform_.audio : nullptr;
  if (!audioSrc) return;
  PreferenceStore& store = platform_.store;
  // Tests for the key, not the value, because a stored 0 is a real setting: silence.
  if (store.HasKey(kMusicVolumeKey)) {
    volume = store.GetFloat(kMusicVolumeKey);
    audioSrc->SetVolume(volume);
  } else {
    audioSrc->SetVolume(1);
    store.SetFloat(kMusicVolumeKey, audioSrc->Volume());
  }
}

}  // namespace hv
