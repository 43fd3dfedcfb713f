#include "screens/player/change_volume.h"

#include <cmath>

#include "base/numbers.h"
#include "engine/engine.h"
#include "screens/player/background_music.h"

namespace hv {

namespace {

std::string Setting(const nlohmann::json& settings, const char* key) {
  if (auto it = settings.find(key); it != settings.end() && it->is_string()) return it->get<std::string>();
  return {};
}

engine::GameObject* FindTagged(const engine::Engine& engine, const std::string& tag) {
  return tag.empty() ? nullptr : engine.FindWithTag(tag);
}

}  // namespace

std::optional<std::string> VolumeText(const std::string& language, float volume) {
  const char* caption = nullptr;
  if (language == "ru") caption = "Громкость: ";
  if (language == "en") caption = "Volume: ";
  if (language == "ua") caption = "Гучність: ";
  if (!caption) return std::nullopt;
  // Formed in 32-bit floats, then rounded to the nearest whole number with halves to even.
  const float percent = std::nearbyint(volume * 100.0f);
  // A stored NaN or a huge value shows at the range's end instead of converting out of range.
  return std::string(caption) + std::to_string(ClampToInteger<long long>(percent)) + "%";
}

ChangeVolume::ChangeVolume(Platform& platform, const nlohmann::json& settings)
    : saveVolumeKey(Setting(settings, "saveVolumeKey")),
      sliderTag(Setting(settings, "sliderTag")),
      textVolumeTag(Setting(settings, "textVolumeTag")),
      platform_(platform) {}

void ChangeVolume::Start() {
  audioSrc = Find(kMusicPlayerName) ? &platform_.audio : nullptr;
  PreferenceStore& store = platform_.store;
  if (!store.HasKey(saveVolumeKey)) {
    volume = 1;
    store.SetFloat(saveVolumeKey, 1);
    if (audioSrc) audioSrc->SetVolume(1);
    return;  // the slider keeps its own starting value
  }
  volume = store.GetFloat(saveVolumeKey);
  if (audioSrc) audioSrc->SetVolume(volume);
  slider = FindTagged(GetEngine(), sliderTag);
  if (slider) slider->value = volume;
}

void ChangeVolume::LateUpdate() {
  slider = FindTagged(GetEngine(), sliderTag);
  if (slider) {
    volume = slider->value;
    PreferenceStore& store = platform_.store;
    // Without a music player the stored value stands in for its volume, so a move is still kept once.
    const float current = audioSrc ? audioSrc->Volume() : store.GetFloat(saveVolumeKey);
    if (current != volume) store.SetFloat(saveVolumeKey, volume);
    volumeText = FindTagged(GetEngine(), textVolumeTag);
    if (volumeText) {
      if (auto text = VolumeText(store.GetString("language"), volume)) volumeText->text = *text;
    }
  }
  if (audioSrc) audioSrc->SetVolume(volume);
}

}  // namespace hv
