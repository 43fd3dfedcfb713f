#pragma once
// A headless window (SDL_VIDEODRIVER=dummy) showing a run of the game on a memory store, with input
// pushed into SDL's queue as a player's would arrive.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_keyboard.h"
#include "app/audio_player.h"
#include "app/game_run.h"
#include "app/window.h"
#include "platform/log.h"
#include "platform/services.h"

namespace hv::testing {

using namespace hv::app;
using namespace hv::engine;

inline std::string ArtDir() { return std::string(HAVERLOO_ASSETS_DIR) + "/art"; }

// Pushes input for a window; positions are canvas points (1080 x 1920).
class InputPusher {
 public:
  explicit InputPusher(AppWindow& window) : window_(window) {}

  void Mouse(Uint32 type, float x, float y, Uint32 which = 0) {
    SDL_FPoint p = window_.WindowPoint(x, y);
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.windowID = SDL_GetWindowID(window_.Handle());
      e.motion.which = which;
      e.motion.state = SDL_BUTTON_LMASK;
      e.motion.x = static_cast<int>(p.x);
      e.motion.y = static_cast<int>(p.y);
    } else {
      e.button.windowID = SDL_GetWindowID(window_.Handle());
      e.button.which = which;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.clicks = 1;
      e.button.x = static_cast<int>(p.x);
      e.button.y = static_cast<int>(p.y);
    }
    SDL_PushEvent(&e);
  }
  void Click(float x, float y) {
    Mouse(SDL_MOUSEBUTTONDOWN, x, y);
    Mouse(SDL_MOUSEBUTTONUP, x, y);
  }
  void Finger(Uint32 type, float x, float y, SDL_FingerID finger = 1) {
    SDL_FPoint p = window_.WindowPoint(x, y);
    int w = 1, h = 1;
    SDL_GetWindowSize(window_.Handle(), &w, &h);
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = finger;
    e.tfinger.x = p.x / w;
    e.tfinger.y = p.y / h;
    e.tfinger.pressure = 1;
    e.tfinger.windowID = SDL_GetWindowID(window_.Handle());
    SDL_PushEvent(&e);
  }
  void Touch(float x, float y) {
    Finger(SDL_FINGERDOWN, x, y);
    Finger(SDL_FINGERUP, x, y);
  }
  void Text(const std::string& text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(window_.Handle());
    SDL_strlcpy(e.text.text, text.c_str(), sizeof e.text.text);
    SDL_PushEvent(&e);
  }
  void Key(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(window_.Handle());
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
  }

 private:
  AppWindow& window_;
};

// The game's screens in a window, started on `screen` after the store holds what `prepare` sets.
class GameWindow {
 public:
  GameWindow() : window(WindowSettings{"test", 540, 960, ArtDir()}, log), audio(log, "") {}

  void Start(int screen, const std::function<void(PreferenceStore&)>& prepare = nullptr,
             std::string culture = "en-US") {
    GameRunSettings settings;
    settings.culture = std::move(culture);
    settings.now = now;
    settings.firstScreen = screen;
    settings.logToStderr = false;
    settings.dataDir = dataDir;
    settings.desktopReminders = false;
    run = std::make_unique<GameRun>(settings, FrontEndServices{storePage, keyboard, audio});
    if (prepare) prepare(run->Store());
    window.Attach(&run->Engine(), &keyboard, &run->GetCulture(), &run->Store());
    // As the program wires it: the system's pause reaches the run.
    window.onPause = [this](bool paused) { run->SetPaused(paused); };
    Frames(1);
  }
  // Input, one frame of play, then drawing: the window's own loop.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      window.HandleEvents();
      audio.Update();
      run->Frame(1.0 / 60);
      window.AfterFrame();
      window.Render();
    }
  }
  engine::GameObject& Object(const std::string& name) {
    engine::GameObject* o = run->Engine().Find(name);
    if (!o) throw std::runtime_error("no object " + name);
    return *o;
  }
  // The centre of an object on the canvas.
  SDL_FPoint Centre(const std::string& name) {
    engine::GameObject& o = Object(name);
    engine::Vec2 p = o.WorldPosition();
    return {p.x + o.size.x / 2, p.y + o.size.y / 2};
  }

  // The wall clock at the start, set before Start.
  LocalDateTime now = MakeLocalDateTime(2026, 6, 15, 12, 0, 0);
  // A data folder for the run, set before Start; none keeps everything in memory.
  std::optional<std::string> dataDir;
  RecordingLog log;
  AppWindow window;
  AppKeyboard keyboard;
  SdlAudioPlayer audio;
  RecordingStorePage storePage;
  std::unique_ptr<GameRun> run;
};

}  // namespace hv::testing
