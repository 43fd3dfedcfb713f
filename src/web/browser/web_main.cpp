// haverloo in the browser: the window's front end on the page's canvas, played frame by frame from
// the browser's animation callback, with the browser's own services.
#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/app_keyboard.h"
#include "app/audio_player.h"
#include "app/window.h"
#include "platform/clock.h"
#include "platform/culture.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "screens/game.h"
#include "web/browser/bridge.h"
#include "web/browser/server_backend.h"
#include "web/kept_device_identity.h"
#include "web/kept_notifications.h"
#include "web/write_behind_store.h"

namespace hv::web {
namespace {

class NewTabStorePage : public StorePage {
 public:
  NewTabStorePage(Log& log, std::string url) : log_(log), url_(std::move(url)) {}
  void Open() override {
    bool plain = url_.rfind("https://", 0) == 0 || url_.rfind("http://", 0) == 0;
    for (unsigned char c : url_) plain = plain && c > ' ' && c != 0x7f;
    if (!plain) {
      log_.Write("store page: not an http(s) address, not opened: " + url_);
      return;
    }
    OpenInNewTab(url_);
  }

 private:
  Log& log_;
  std::string url_;
};

double Seconds() { return emscripten_get_now() / 1000.0; }

// Everything one visit of the page plays with; made once and never ended (the page ends it).
struct WebGame {
  std::unique_ptr<Log> log = MakeFileLog("", /*alsoStderr=*/true);
  IndexedDbSink sink;
  WriteBehindStore store{LoadedPreferences(), sink, *log};
  KeptDeviceIdentity device{LoadedDeviceId(), SecureRandomBytes, KeepDeviceId, *log};
  std::unique_ptr<Clock> clock = MakeSystemClock();
  Culture culture = Culture::ForName(BrowserLanguage());
  std::unique_ptr<BackendService> backend = MakeServerBackend(PageOrigin(), *log);
  RecordingSignIn signIn;
  KeptNotificationScheduler notifications{KeepReminders};
  NewTabStorePage storePage{*log, HAVERLOO_STORE_PAGE_URL};
  app::AppKeyboard keyboard;
  std::unique_ptr<app::AppWindow> window;
  std::unique_ptr<app::SdlAudioPlayer> audio;
  std::unique_ptr<GameSession> session;

  double last = 0;
  bool paused = false;
  bool started = false;
  bool textInput = false, numberPad = false;
  int cssWidth = 0, cssHeight = 0;
  double pixelRatio = 0;
};

WebGame* game = nullptr;

// The canvas follows the page: its CSS size (the whole viewport) in window units, its pixels at the
// screen's density; the window letterboxes the game's portrait canvas inside.
void FollowPageSize(WebGame& g) {
  int w = 0, h = 0;
  CanvasSize(&w, &h);
  double ratio = emscripten_get_device_pixel_ratio();
  if (w == g.cssWidth && h == g.cssHeight && ratio == g.pixelRatio) return;
  g.cssWidth = w;
  g.cssHeight = h;
  g.pixelRatio = ratio;
  SDL_SetWindowSize(g.window->Handle(), w, h);
  emscripten_set_canvas_element_size("#canvas", static_cast<int>(std::lround(w * ratio)),
                                     static_cast<int>(std::lround(h * ratio)));
}

// The system keyboard is shown while a text field has the focus; a number pad field gets the game's
// own pad, so the system's stays hidden.
void FollowTextInput(WebGame& g) {
  bool on = g.window->FocusedField() != nullptr && SDL_IsTextInputActive();
  bool pad = on && g.window->NumberPadOpen();
  if (on == g.textInput && pad == g.numberPad) return;
  g.textInput = on;
  g.numberPad = pad;
  SetTextInput(on, pad);
}

void Frame(void*) {
  WebGame& g = *game;
  if (g.paused) return;
  FollowPageSize(g);
  g.window->HandleEvents();
  double now = Seconds();
  // A stall (a busy phone) is not played back as one giant frame.
  double delta = std::clamp(now - g.last, 0.0, 0.25);
  g.last = now;
  g.store.Tick(now);
  g.session->Engine().Frame(delta);
  g.audio->Update();
  g.window->AfterFrame();
  FollowTextInput(g);
  g.window->Render();
  if (!g.started) {
    g.started = true;
    ReportStarted();
  }
}

void PushKey(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  SDL_PushEvent(&e);
}

}  // namespace
}  // namespace hv::web

// Text typed into the page's text field, handed on as the system's text input.
extern "C" EMSCRIPTEN_KEEPALIVE void hv_web_text(const char* text) {
  if (!text) return;
  std::string rest = text;
  while (!rest.empty()) {
    // Whole characters, as many as an event holds.
    size_t n = std::min(rest.size(), sizeof(SDL_TextInputEvent::text) - 1);
    while (n < rest.size() && n > 0 && (static_cast<unsigned char>(rest[n]) & 0xc0) == 0x80) --n;
    if (n == 0) break;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::copy_n(rest.data(), n, e.text.text);
    SDL_PushEvent(&e);
    rest.erase(0, n);
  }
}

// 8: delete the last character; 13: done typing.
extern "C" EMSCRIPTEN_KEEPALIVE void hv_web_key(int key) {
  if (key == 8) hv::web::PushKey(SDLK_BACKSPACE);
  if (key == 13) hv::web::PushKey(SDLK_RETURN);
}

// The page was hidden (another tab, the phone's home screen, the tab closing) or shown again. The
// browser stops the frames of a hidden page and may end it without another word: what the game
// stored is handed to the database now.
extern "C" EMSCRIPTEN_KEEPALIVE void hv_web_visibility(int hidden) {
  hv::web::WebGame* g = hv::web::game;
  if (!g || !g->session) return;
  if (hidden && !g->paused) {
    g->paused = true;
    g->session->Engine().SetPaused(true);
    g->store.Flush();
  } else if (!hidden && g->paused) {
    g->paused = false;
    g->last = hv::web::Seconds();
    g->session->Engine().SetPaused(false);
  }
}

// What the screen shows, for tests and tools driving the page as a player would: every shown object's
// name, text and place on the page in CSS pixels, as JSON (the caller frees it). Only what a player
// sees is in it.
extern "C" EMSCRIPTEN_KEEPALIVE char* hv_web_probe() {
  hv::web::WebGame* g = hv::web::game;
  nlohmann::json shown = nlohmann::json::array();
  if (g && g->session) {
    hv::engine::Engine& engine = g->session->Engine();
    std::vector<hv::engine::GameObject*> stack;
    for (auto* root : engine.Roots()) stack.push_back(root);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      hv::engine::GameObject* o = stack.back();
      stack.pop_back();
      if (!o->ActiveSelf() || o->Destroyed()) continue;
      hv::engine::Vec2 at = o->WorldPosition();
      SDL_FPoint a = g->window->WindowPoint(at.x, at.y);
      SDL_FPoint b = g->window->WindowPoint(at.x + o->size.x, at.y + o->size.y);
      shown.push_back({{"name", o->name},
                       {"text", o->text},
                       {"x", a.x},
                       {"y", a.y},
                       {"w", b.x - a.x},
                       {"h", b.y - a.y},
                       {"interactable", o->interactable}});
      const auto& children = o->Children();
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
  }
  // The game's own number pad, drawn over the screen while an amount is typed.
  if (g && g->window && g->window->NumberPadOpen()) {
    for (const auto& key : hv::app::NumberPadKeys(g->culture.DecimalSeparator())) {
      SDL_FPoint a = g->window->WindowPoint(key.rect.x, key.rect.y);
      SDL_FPoint b = g->window->WindowPoint(key.rect.x + key.rect.w, key.rect.y + key.rect.h);
      shown.push_back({{"name", "numberPad:" + key.label},
                       {"text", key.label},
                       {"x", a.x},
                       {"y", a.y},
                       {"w", b.x - a.x},
                       {"h", b.y - a.y},
                       {"interactable", true}});
    }
  }
  nlohmann::json answer = {{"scene", g && g->session ? g->session->Engine().CurrentScene() : -1},
                           {"numberPad", g && g->window && g->window->NumberPadOpen()},
                           {"objects", shown}};
  std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  char* out = static_cast<char*>(malloc(text.size() + 1));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

extern "C" EMSCRIPTEN_KEEPALIVE void hv_web_flush() {
  if (hv::web::game) hv::web::game->store.Flush();
}

int main() {
  using namespace hv;
  using namespace hv::web;
  // Touches reach the game as finger events; the mouse events SDL would make of them as well are
  // not made, so a tap counts once. Keys come from the page's own text field (bridge.h), not SDL's.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_EMSCRIPTEN_KEYBOARD_ELEMENT, "#canvas");
  game = new WebGame();
  WebGame& g = *game;
  app::WindowSettings settings;
  CanvasSize(&settings.width, &settings.height);
  settings.artDir = HAVERLOO_ASSETS_DIR "/art";
  g.window = std::make_unique<app::AppWindow>(settings, *g.log);
  if (!g.window->Ok()) {
    g.log->Write("web: the game cannot draw on this page");
    return 1;
  }
  // The browser lets a page play sound only once the player has touched it: the music starts at the
  // first tap.
  g.audio = std::make_unique<app::SdlAudioPlayer>(*g.log, HAVERLOO_ASSETS_DIR "/music");
  g.session =
      std::make_unique<GameSession>(Platform{g.store, *g.clock, g.culture, g.device, *g.log, *g.backend,
                                             g.signIn, g.notifications, g.storePage, g.keyboard, *g.audio},
                                    0);
  g.signIn.post = g.session->Engine().Poster();
  g.window->Attach(&g.session->Engine(), &g.keyboard, &g.culture);
  g.window->onPause = [](bool paused) { hv_web_visibility(paused); };
  FollowPageSize(g);
  g.last = Seconds();
  // Before the first frame, as in a phone game: the first screen starts in it.
  g.session->Engine().Frame(0);
  emscripten_set_main_loop_arg(Frame, nullptr, 0, 1);
  return 0;
}
