#pragma once
// The music player on SDL_mixer: the one background track, looping, at a volume from 0 to 1 that
// changes live. Without a sound device the player logs that once and stays silent; the game goes on.
#include <future>
#include <string>
#include <vector>

#include "app/music_synth.h"
#include "platform/log.h"
#include "platform/services.h"

struct _Mix_Music;
struct Mix_Chunk;

namespace hv::app {

class SdlAudioPlayer : public AudioPlayer {
 public:
  // Opens the sound device; `musicDir` may hold "<track>.wav" or "<track>.ogg" files that stand in for
  // the built-in track.
  SdlAudioPlayer(Log& log, std::string musicDir);
  ~SdlAudioPlayer() override;
  SdlAudioPlayer(const SdlAudioPlayer&) = delete;
  SdlAudioPlayer& operator=(const SdlAudioPlayer&) = delete;

  // Starts the track, looping; asking again for the track already playing leaves it playing on. The
  // built-in loop starts as soon as it is made (see Update), never holding up a frame.
  void PlayMusic(const std::string& track) override;
  // Once a frame: starts the built-in loop that PlayMusic asked for once it has been made.
  void Update();
  void StopMusic() override;
  float Volume() const override { return volume_; }
  // Clamped to 0..1 (NaN counts as 0).
  void SetVolume(float volume) override;

  // A short sound over the music, at the music's volume; nothing at volume 0 or without a device.
  // True when it was started.
  bool PlaySound(Sound sound);

  bool HasDevice() const { return open_; }
  bool Playing() const { return !playing_.empty(); }
  const std::string& Track() const { return playing_; }

 private:
  void ApplyVolume();
  void StartLoaded();

  Log& log_;
  std::string musicDir_;
  bool open_ = false;
  float volume_ = 1.0f;
  std::string playing_;
  std::vector<uint8_t> wav_;  // the built-in track's bytes, which SDL_mixer reads while it plays
  std::future<std::vector<uint8_t>> synthesis_;  // the built-in track being made, from the start
  bool waitingForLoop_ = false;                  // asked for before it was made
  _Mix_Music* music_ = nullptr;
  Mix_Chunk* sounds_[2] = {nullptr, nullptr};  // tap, purchase: made when first played
};

}  // namespace hv::app
