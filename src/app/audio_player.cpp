#include "app/audio_player.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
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
  // The built-in loop takes a few hundred milliseconds to make: made beside the first frames instead
  // of before them.
#ifndef __EMSCRIPTEN__
  synthesis_ = std::async(std::launch::async, SynthesiseFarmLoopWav);
#endif
  // The browser build has no threads: the loop is made when the music first plays.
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
  if (music_) {
    StartLoaded();
    return;
  }
  waitingForLoop_ = true;
  Update();
}

void SdlAudioPlayer::Update() {
  if (!waitingForLoop_) return;
  if (wav_.empty()) {
    if (!synthesis_.valid()) {
      wav_ = SynthesiseFarmLoopWav();
    } else if (synthesis_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      wav_ = synthesis_.get();
    } else {
      return;  // still being made; a later frame starts it
    }
  }
  waitingForLoop_ = false;
  SDL_RWops* rw = SDL_RWFromConstMem(wav_.data(), static_cast<int>(wav_.size()));
  music_ = rw ? Mix_LoadMUS_RW(rw, /*freesrc=*/1) : nullptr;
  StartLoaded();
}

void SdlAudioPlayer::StartLoaded() {
  if (!music_ || Mix_PlayMusic(music_, -1) != 0) {
    log_.Write(std::string("audio: the music cannot play: ") + Mix_GetError());
    return;
  }
  ApplyVolume();
}

void SdlAudioPlayer::StopMusic() {
  playing_.clear();
  waitingForLoop_ = false;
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
