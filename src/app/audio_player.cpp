#include "app/audio_player.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cmath>
#include <filesystem>

#include "app/music_synth.h"

namespace hv::app {

SdlAudioPlayer::SdlAudioPlayer(Log& log, std::string musicDir) : log_(log), musicDir_(std::move(musicDir)) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log_.Write(std::string("audio: no sound device, playing silently: ") + SDL_GetError());
    return;
  }
  if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) != 0) {
    log_.Write(std::string("audio: no sound device, playing silently: ") + Mix_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  open_ = true;
}

SdlAudioPlayer::~SdlAudioPlayer() {
  StopMusic();
  if (open_) Mix_HaltChannel(-1);
  for (Mix_Chunk* chunk : sounds_) {
    if (chunk) Mix_FreeChunk(chunk);
  }
  if (open_) {
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void SdlAudioPlayer::PlayMusic(const std::string& track) {
  std::string name = track.empty() ? "farm" : track;
  if (playing_ == name) return;
  StopMusic();
  playing_ = name;
  if (!open_) return;
  // A track file of that name, when there is one; the built-in loop otherwise. Only a plain file name
  // is looked up, never a path.
  if (name.find('/') == std::string::npos && name.find("..") == std::string::npos) {
    for (const char* ext : {".ogg", ".wav"}) {
      std::string path = musicDir_ + "/" + name + ext;
      std::error_code ec;
      if (std::filesystem::is_regular_file(path, ec)) {
        music_ = Mix_LoadMUS(path.c_str());
        if (music_) break;
      }
    }
  }
  if (!music_) {
    if (wav_.empty()) wav_ = SynthesiseFarmLoopWav();
    SDL_RWops* rw = SDL_RWFromConstMem(wav_.data(), static_cast<int>(wav_.size()));
    music_ = rw ? Mix_LoadMUS_RW(rw, /*freesrc=*/1) : nullptr;
  }
  if (!music_ || Mix_PlayMusic(music_, -1) != 0) {
    log_.Write(std::string("audio: the music cannot play: ") + Mix_GetError());
    return;
  }
  ApplyVolume();
}

void SdlAudioPlayer::StopMusic() {
  playing_.clear();
  if (!music_) return;
  Mix_HaltMusic();
  Mix_FreeMusic(music_);
  music_ = nullptr;
}

void SdlAudioPlayer::SetVolume(float volume) {
  if (!(volume >= 0.0f)) volume = 0.0f;
  if (volume > 1.0f) volume = 1.0f;
  if (volume == volume_) return;
  volume_ = volume;
  ApplyVolume();
}

bool SdlAudioPlayer::PlaySound(Sound sound) {
  if (!open_ || volume_ <= 0.0f) return false;
  Mix_Chunk*& chunk = sounds_[sound == Sound::Tap ? 0 : 1];
  if (!chunk) {
    // SDL_mixer decodes the samples into a buffer of its own.
    const std::vector<uint8_t> wav = SynthesiseSoundWav(sound);
    SDL_RWops* rw = SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
    chunk = rw ? Mix_LoadWAV_RW(rw, /*freesrc=*/1) : nullptr;
    if (!chunk) {
      log_.Write(std::string("audio: a sound cannot play: ") + Mix_GetError());
      return false;
    }
  }
  Mix_VolumeChunk(chunk, static_cast<int>(std::lround(volume_ * MIX_MAX_VOLUME)));
  return Mix_PlayChannel(-1, chunk, 0) >= 0;
}

void SdlAudioPlayer::ApplyVolume() {
  if (open_) Mix_VolumeMusic(static_cast<int>(std::lround(volume_ * MIX_MAX_VOLUME)));
}

}  // namespace hv::app
