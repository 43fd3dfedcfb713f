#pragma once
// The game's window: a portrait, resizable window that shows the 1080 x 1920 canvas scaled to fit,
// and turns clicks, touches, typing and slider drags into the engine's presses and field changes.
// A tap presses the topmost shown button under it when it is released over the same button; panels
// and text fields above a button shield it. Text fields take the system's text input; a field whose
// style says "keyboard": "numberpad" gets the number pad drawn by the window instead.
#include <SDL.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_keyboard.h"
#include "app/letterbox.h"
#include "app/music_synth.h"
#include "app/number_pad.h"
#include "app/renderer.h"
#include "app/text.h"
#include "engine/engine.h"
#include "platform/culture.h"
#include "platform/log.h"
#include "platform/preference_store.h"

namespace hv::app {

struct WindowSettings {
  std::string title = "Haverloo";
  int width = 540;
  int height = 960;
  std::string artDir;
  // At most this many drawings a second while nothing is touched (an idle screen's counters and
  // flying coins); 0: every frame. Touches, presses and typing draw at once.
  int idleDrawsPerSecond = 0;
  // Where rasterised art is kept between starts (in the data folder); empty: nowhere.
  std::string rasterCacheDir = "";
};

// Why the window cannot be shown here ("" when it can): no display to open it on, and no SDL video
// driver asked for. With `headless` (a screenshot is all that is wanted) the window opens off-screen.
std::string NoDisplayReason(bool headless);

// The window's own log before the run's log exists: the lines wait (shown on the terminal too when
// `echo`), and go to the run's log once it is given.
class ForwardingLog : public Log {
 public:
  explicit ForwardingLog(bool echo) : echo_(echo) {}
  void Write(std::string_view line) override;
  void ForwardTo(Log& log);
  // Lines wait again (the run's log is going).
  void Detach();
  // The lines written before ForwardTo (at most the first hundred).
  std::vector<std::string> Early() const;

 private:
  bool echo_;
  mutable std::mutex mutex_;
  Log* target_ = nullptr;
  std::vector<std::string> early_;
};

class AppWindow {
 public:
  AppWindow(WindowSettings settings, Log& log);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // False when SDL, the window or the renderer could not start (the reason is in the log).
  bool Ok() const { return renderer_ != nullptr; }
  // The game to show and to send input to; the keyboard's requests open text input or the pad. The
  // store, when given, tells the window the game's language (for its own texts and the flags).
  void Attach(engine::Engine* engine, AppKeyboard* keyboard, const Culture* culture,
              const PreferenceStore* store = nullptr);
  // The language the shown screen plays in: the flag last pressed on it, else the saved one.
  std::string Language() const;
  // Called when the system sends the app to the background (true) and back.
  std::function<void(bool)> onPause;
  // Seconds for the window's own animations (tap pulse, caret); the real time unless set (tests).
  std::function<double()> animationClock;
  // Plays the window's short sounds (a tap, a purchase); unset: silent.
  std::function<void(Sound)> playSound;
  // The window's own message shown over the screen (why a tap did nothing), or "".
  const std::string& Message() const { return message_; }

  // Handles every waiting event; false once the window was closed.
  bool HandleEvents();
  // Opens what the game asked of the keyboard during the last frame.
  void AfterFrame();
  // Draws the shown screen, then, when a file is given, saves the frame to it as PNG, then shows it.
  // A frame that looks exactly like the one shown is left undrawn (the window keeps showing it).
  bool Render(const std::string& screenshotFile = "");
  // True when the last Render changed what the window shows.
  bool Drew() const { return drew_; }
  // Seconds until the window next wants to draw: 0 while the player plays or a redraw is owed, else
  // what is left of the idle drawing pace (the loop may sleep that long, waking for input).
  double IdleWait() const;
  // True once the player has touched, clicked or typed.
  bool Touched() const { return touched_; }
  // The current frame as PNG.
  bool SaveScreenshot(const std::string& file);

  SDL_Window* Handle() const { return window_; }
  Renderer& GetRenderer() { return *drawer_; }
  // A canvas point in the window's coordinates (for input made by tests).
  SDL_FPoint WindowPoint(float canvasX, float canvasY) const;
  // The topmost shown object that takes input at a canvas point, or nullptr.
  engine::GameObject* TargetAt(float canvasX, float canvasY) const;
  engine::GameObject* FocusedField() const;
  bool NumberPadOpen() const { return numberPad_; }

 private:
  struct Pointer {
    engine::GameObject* button = nullptr;
    uint64_t buttonId = 0;
    engine::GameObject* slider = nullptr;
    uint64_t sliderId = 0;
  };
  // A press the window looks back on after the frame that ran its operations.
  struct PendingPress {
    engine::GameObject* button = nullptr;
    uint64_t id = 0;
    std::string wallet;  // a priced button: the store key of the money it costs, and the amount before
    float walletBefore = 0;
    bool exchange = false;  // the premium shop's exchange: its panel closes when it went through
    std::string field, amountText;
  };
  void PressButton(engine::GameObject& button);
  void PressBack();
  void PointerDown(int64_t id, float x, float y);
  void PointerMove(int64_t id, float x, float y);
  void PointerUp(int64_t id, float x, float y);
  void Focus(engine::GameObject* field, bool numberPad);
  void Unfocus();
  void TypeText(const std::string& text);
  void Backspace();
  void PressNumberPadKey(const std::string& label);
  void SetField(std::string text);
  void Slide(engine::GameObject& slider, float x);
  // True while the object is still one of the shown screen's (it may have gone with its screen).
  bool Alive(const engine::GameObject* object, uint64_t id) const;
  double Now() const;

  WindowSettings settings_;
  Log& log_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<FontSet> fonts_;
  std::unique_ptr<Renderer> drawer_;
  engine::Engine* engine_ = nullptr;
  AppKeyboard* keyboard_ = nullptr;
  const Culture* culture_ = nullptr;
  const PreferenceStore* store_ = nullptr;
  // The language flag pressed last on the shown screen (its screen's objects may have gone).
  engine::GameObject* languageButton_ = nullptr;
  uint64_t languageButtonId_ = 0;
  std::string pressedLanguage_;
  std::optional<PendingPress> pending_;
  std::string message_;
  double messageUntil_ = 0;

  std::map<int64_t, Pointer> pointers_;  // the mouse is -1, each finger its own id
  engine::GameObject* focused_ = nullptr;
  uint64_t focusedId_ = 0;
  bool numberPad_ = false;
  NumberPad pad_;
  // Where the canvas sits in the window, measured once a frame and again when the window changes.
  Letterbox letterbox_;
  std::map<uint64_t, double> pulseStarts_;  // object id -> when its tap pulse began
  uint64_t startTicks_ = 0;
  bool redraw_ = true;
  double lastDraw_ = -1;
  double lastInput_ = -1;
  bool touched_ = false;
  bool drew_ = false;  // the next frame is drawn even when it looks like the last one
};

}  // namespace hv::app
