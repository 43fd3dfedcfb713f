/*
 * Runs the game's SDL window: turns mouse, touch and keyboard events into presses, slider moves
 * and field edits on the engine's objects, and draws the screen with its overlays. HandleEvents
 * passes input to the engine, AfterFrame settles what the engine's frame made of it, such as
 * whether a priced press was paid, and Render draws the result. The engine may destroy objects at
 * any press or frame, so a remembered object is kept as a pointer with its id and checked with
 * Alive before use. The pointers held down, the running pulses and the time of the last input
 * together decide whether Render draws at full pace or at the idle one.
 */
#include "app/window.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/feedback.h"

namespace hv::app {

namespace {

constexpr double kPulseSeconds = 0.18;
// The share of its size a button loses at the middle of its pulse: it shrinks to 0.92 and grows
// back.
constexpr float kPulseDepth = 0.08f;
constexpr int64_t kMousePointer = -1;
constexpr size_t kDefaultMaxLength = 64;  // characters a field takes unless its style says otherwise
constexpr size_t kNumberPadMaxLength = 15;
constexpr double kMessageSeconds = 3.0;

// Counts characters, not bytes. A maxLength that is not an unsigned integer is ignored, and a
// larger one is cut to 1000.
size_t FieldMaxLength(const engine::GameObject& field, bool numberPad) {
  auto it = field.style.find("maxLength");
  if (it != field.style.end() && it->is_number_unsigned()) return std::min<size_t>(it->get<size_t>(), 1000);
  return numberPad ? kNumberPadMaxLength : kDefaultMaxLength;
}

// A missing key and a value that is not a string both give "", so callers can treat either as not
// set.
std::string StyleText(const nlohmann::json& style, const char* key) {
  auto it = style.find(key);
  return it != style.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool WantsNumberPad(const engine::GameObject& field) {
  auto it = field.style.find("keyboard");
  return it != field.style.end() && it->is_string() && it->get<std::string>() == "numberpad";
}

// A panel does nothing when tapped, but it counts here so that it stops the tap from reaching what
// lies beneath it.
bool TakesInput(const engine::GameObject& o) {
  using engine::ObjectKind;
  return o.kind == ObjectKind::Button || o.kind == ObjectKind::TextField || o.kind == ObjectKind::Slider ||
         o.kind == ObjectKind::Panel;
}

// Shown objects in drawing order.
void Shown(engine::GameObject* o, std::vector<engine::GameObject*>& out) {
  // An inactive object hides its whole subtree. Parents come before their children, so reading the
  // list backwards meets the topmost object first.
  if (!o->ActiveSelf() || o->Destroyed()) return;
  out.push_back(o);
  for (engine::GameObject* c : o->Children()) Shown(c, out);
}

// `wanted` may point to an object that has gone, so it is compared and never read through. The id
// tells the remembered object from a newer one created at the same address.
bool Contains(const engine::GameObject* o, const engine::GameObject* wanted, uint64_t id) {
  if (o == wanted) return o->Id() == id && !o->Destroyed();
  for (const engine::GameObject* c : o->Children()) {
    if (Contains(c, wanted, id)) return true;
  }
  return false;
}

// True when the renderer is OpenGL drawn by the processor (no graphics card). A renderer the user
// chose (SDL_RENDER_DRIVER) is kept; the web build's renderer is the browser's.
bool DrawsInSoftware(SDL_Renderer* renderer) {
#ifdef __EMSCRIPTEN__
  (void)renderer;
  return false;
#else
  if (SDL_GetHint(SDL_HINT_RENDER_DRIVER)) return false;
  SDL_RendererInfo info{};
  // The prefix takes in SDL's OpenGL ES renderers as well as the desktop one.
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::string_view(info.name).rfind("opengl", 0) != 0)
    return false;
  using GetString = const unsigned char* (*)(unsigned int);
  // Looked up through SDL, so the program needs no link to OpenGL of its own. The query depends on
  // the context that the renderer has created.
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* name = getString ? getString(kGlRenderer) : nullptr;
  if (!name) return false;
  const std::string_view gl(reinterpret_cast<const char*>(name));
  // Names under which software rasterisers report themselves.
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (gl.find(soft) != std::string_view::npos) return true;
  }
  return false;
#endif
}

// Text typed into a field: no control characters (line breaks included).
std::string Printable(const char* text) {
  // Bytes from 0x80 up pass through, which keeps multi-byte UTF-8 characters whole.
  std::string out;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f) out.push_back(*p);
  }
  return out;
}

}  // namespace

// Returns "" when a window can be tried, otherwise the message for the player. Has to run before
// SDL's video starts, because the headless case works by setting the variable from which SDL picks
// its driver.
std::string NoDisplayReason(bool headless) {
#ifdef __EMSCRIPTEN__
  (void)headless;
  return "";
#else
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // A driver that was chosen explicitly is left for SDL to accept or refuse.
  if (driver && *driver) return "";
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 && *x11) || (wayland && *wayland)) return "";
  if (headless) {
    // Nothing to show on: the screenshot is drawn off-screen.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return "";
  }
  return "there is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
         "  Play on a desktop, or run headless and save what the window shows:\n"
         "    haverloo --screenshot FILE [--after SECONDS]   (SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)";
#endif
}

// The lock is held while the target writes, so a target must not write back into this log: the
// mutex is not recursive and the call would block forever.
void ForwardingLog::Write(std::string_view line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (target_) {
    target_->Write(line);
    return;
  }
  // Keeps the first 100 lines for ForwardTo; the echo to the terminal goes on past that number.
  if (early_.size() < 100) early_.emplace_back(line);
  if (echo_) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Replaying and switching happen under one lock, so a line from another thread can neither get
// lost between the two nor overtake the early ones.
void ForwardingLog::ForwardTo(Log& log) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The run's log may show on the terminal itself; the early lines were shown already then.
  for (const std::string& line : early_) log.Write(line);
  target_ = &log;
}

// The target is a plain pointer, so this must be called before the log it points to is destroyed.
void ForwardingLog::Detach() {
  std::lock_guard<std::mutex> hold(mutex_);
  target_ = nullptr;
}

std::vector<std::string> ForwardingLog::Early() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return early_;
}

// A failed step is logged and ends the construction early, leaving the later members unset. That
// is why other methods test renderer_ before they use it.
AppWindow::AppWindow(WindowSettings settings, Log& log) : settings_(std::move(settings)), log_(log) {
  // Linear filtering; SDL reads this hint when a texture is created, so it has to be set before
  // any picture is loaded.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  SDL_SetHint(SDL_HINT_APP_NAME, "Haverloo");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    log_.Write(std::string("window: SDL cannot start: ") + SDL_GetError());
    return;
  }
  if (TTF_Init() != 0) log_.Write(std::string("window: SDL_ttf cannot start: ") + TTF_GetError());
  IMG_Init(IMG_INIT_PNG);
  window_ =
      SDL_CreateWindow(settings_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       settings_.width, settings_.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) {
    log_.Write(std::string("window: cannot open a window: ") + SDL_GetError());
    return;
  }
  SDL_SetWindowMinimumSize(window_, 180, 320);
  // The pig as the window's icon.
  if (SDL_RWops* rw = SDL_RWFromFile((settings_.artDir + "/pig.svg").c_str(), "rb")) {
    if (SDL_Surface* icon = IMG_LoadSizedSVG_RW(rw, 64, 64)) {
      // SDL keeps its own copy of the icon, so the surface can be freed at once.
      SDL_SetWindowIcon(window_, icon);
      SDL_FreeSurface(icon);
    }
    // The image loader does not close the stream it is given.
    SDL_RWclose(rw);
  }
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (renderer_ && DrawsInSoftware(renderer_)) {
    // OpenGL without a graphics card (Mesa's software rasteriser) redraws and sends the whole
    // window every frame; SDL's own software renderer on the window's plain surface sends only the
    // parts that changed, for a fraction of the cost.
    SDL_DestroyRenderer(renderer_);
    // Cleared so that the fallback below creates the software renderer.
    renderer_ = nullptr;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    log_.Write("window: OpenGL draws in software here; drawing with SDL's software renderer");
  }
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) {
    log_.Write(std::string("window: no renderer: ") + SDL_GetError());
    return;
  }
  // Text input is on only while a text field has the focus.
  SDL_StopTextInput();
  // The drawer keeps a reference to the font set, so the fonts are made first and must outlive it.
  fonts_ = std::make_unique<FontSet>(FindFontFile(log_));
  drawer_ = std::make_unique<Renderer>(renderer_, settings_.artDir, *fonts_, log_);
  drawer_->SetRasterCache(settings_.rasterCacheDir);
  letterbox_ = Letterbox::Of(window_, renderer_);
  startTicks_ = SDL_GetTicks64();
}

AppWindow::~AppWindow() {
  // The order matters: the drawer's textures belong to the renderer and its fonts to SDL_ttf, so
  // both go before those are shut down, and the renderer goes before its window.
  drawer_.reset();
  fonts_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (TTF_WasInit()) TTF_Quit();
  IMG_Quit();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void AppWindow::Attach(engine::Engine* engine, AppKeyboard* keyboard, const Culture* culture,
                       const PreferenceStore* store) {
  // None of these objects is owned, so they must stay valid until the next Attach. Focus and held
  // pointers are dropped because they refer to objects of the engine attached before.
  engine_ = engine;
  store_ = store;
  keyboard_ = keyboard;
  culture_ = culture;
  pad_.SetDecimalSeparator(culture_ ? culture_->DecimalSeparator() : ".");
  Unfocus();
  pointers_.clear();
}

std::string AppWindow::Language() const {
  // The last language button pressed decides for as long as it exists, even if the store does not
  // hold the new choice; after that the saved value counts.
  if (Alive(languageButton_, languageButtonId_)) return pressedLanguage_;
  std::string saved = store_ ? store_->GetString("language") : "";
  // The screens fall back to English for any other saved value.
  return saved == "ru" || saved == "ua" ? saved : "en";
}

// Seconds since the window was set up, unless animationClock supplies a time of its own. Pulses,
// messages, the caret and the drawing pace all use this clock.
double AppWindow::Now() const {
  if (animationClock) return animationClock();
  return static_cast<double>(SDL_GetTicks64() - startTicks_) / 1000.0;
}

SDL_FPoint AppWindow::WindowPoint(float canvasX, float canvasY) const {
  return letterbox_.ToWindow(canvasX, canvasY);
}

// Walks the engine's whole tree, hidden objects included: an object that is merely inactive still
// counts as alive.
bool AppWindow::Alive(const engine::GameObject* object, uint64_t id) const {
  if (!object || !engine_) return false;
  for (const engine::GameObject* root : engine_->Roots()) {
    if (Contains(root, object, id)) return true;
  }
  return false;
}

engine::GameObject* AppWindow::TargetAt(float x, float y) const {
  if (!engine_) return nullptr;
  std::vector<engine::GameObject*> shown;
  for (engine::GameObject* root : engine_->Roots()) Shown(root, shown);
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    engine::GameObject* o = *it;
    if (!TakesInput(*o)) continue;
    engine::Vec2 p = o->WorldPosition();
    // The left and top edges belong to the object and the right and bottom ones do not, so
    // neighbours that touch never both claim a point. A target that is not interactable is
    // returned too and so covers what is under it.
    if (x >= p.x && y >= p.y && x < p.x + o->size.x && y < p.y + o->size.y) return o;
  }
  return nullptr;
}

engine::GameObject* AppWindow::FocusedField() const {
  return Alive(focused_, focusedId_) ? focused_ : nullptr;
}

// Returns false once the window was asked to close, after handling the rest of the queue.
bool AppWindow::HandleEvents() {
  bool open = true;
  if (renderer_) letterbox_ = Letterbox::Of(window_, renderer_);
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // All of these keep drawing at full pace for a while, but mere movement, releases and text do
    // not count as a first touch.
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_FINGERDOWN ||
        e.type == SDL_FINGERUP || e.type == SDL_KEYDOWN || e.type == SDL_TEXTINPUT ||
        e.type == SDL_MOUSEMOTION || e.type == SDL_FINGERMOTION) {
      lastInput_ = Now();
      touched_ =
          touched_ || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_FINGERDOWN || e.type == SDL_KEYDOWN;
    }
    switch (e.type) {
      case SDL_QUIT:
        open = false;
        break;
      case SDL_WINDOWEVENT:
        // The system may have lost what the window showed, or the window changed its size.
        redraw_ = true;
        if (renderer_) letterbox_ = Letterbox::Of(window_, renderer_);
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        redraw_ = true;
        break;
      case SDL_APP_WILLENTERBACKGROUND:
        if (onPause) onPause(true);
        break;
      case SDL_APP_DIDENTERFOREGROUND:
        if (onPause) onPause(false);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        // A touch arrives as a finger event too; its copy as a mouse event is left out.
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
        SDL_FPoint p = letterbox_.ToCanvas(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
        if (e.type == SDL_MOUSEBUTTONDOWN) {
          PointerDown(kMousePointer, p.x, p.y);
        } else {
          PointerUp(kMousePointer, p.x, p.y);
        }
        break;
      }
      case SDL_MOUSEMOTION: {
        // Movement matters while the left button is held, since it can drag a slider.
        if (e.motion.which == SDL_TOUCH_MOUSEID || !(e.motion.state & SDL_BUTTON_LMASK)) break;
        SDL_FPoint p = letterbox_.ToCanvas(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
        PointerMove(kMousePointer, p.x, p.y);
        break;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        // SDL gives finger positions as fractions of the window: 0.5 across a window 400 wide is
        // 200, which is then mapped to the canvas.
        SDL_FPoint p =
            letterbox_.ToCanvas(e.tfinger.x * letterbox_.windowW, e.tfinger.y * letterbox_.windowH);
        // Finger ids are non-negative; keep them apart from the mouse.
        int64_t id = static_cast<int64_t>(e.tfinger.fingerId & 0x3fffffffffffffff);
        if (e.type == SDL_FINGERDOWN) PointerDown(id, p.x, p.y);
        if (e.type == SDL_FINGERMOTION) PointerMove(id, p.x, p.y);
        if (e.type == SDL_FINGERUP) PointerUp(id, p.x, p.y);
        break;
      }
      case SDL_TEXTINPUT:
        TypeText(Printable(e.text.text));
        break;
      case SDL_KEYDOWN:
        // Escape, and the phone's back key, work as the shown screen's back button (an open panel's
        // close button first).
        if (!FocusedField() && (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_AC_BACK)) {
          PressBack();
          break;
        }
        // Without a focused field the remaining keys do nothing.
        if (!FocusedField()) break;
        if (e.key.keysym.sym == SDLK_BACKSPACE) Backspace();
        if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER ||
            e.key.keysym.sym == SDLK_ESCAPE) {
          Unfocus();
        }
        break;
      default:
        break;
    }
  }
  return open;
}

void AppWindow::PointerDown(int64_t id, float x, float y) {
  if (!engine_) return;
  // While the pad is open it takes the whole press. No pointer is recorded, so the matching
  // release finds nothing to press.
  if (numberPad_) {
    if (NumberPadPanel().Contains(x, y)) {
      if (const NumberPadKey* key = pad_.KeyAt(x, y)) PressNumberPadKey(key->label);
      return;
    }
    // A tap beside the pad closes it and does nothing else.
    Unfocus();
    return;
  }
  engine::GameObject* target = TargetAt(x, y);
  // Recorded even when nothing was hit, so that Render sees a finger on the screen and keeps its
  // full pace until PointerUp removes the entry.
  Pointer& pointer = pointers_[id];
  pointer = Pointer{};
  if (!target) {
    Unfocus();
    return;
  }
  using engine::ObjectKind;
  // A tap on anything but a text field ends the editing, even when the target itself cannot be
  // used.
  if (target->kind != ObjectKind::TextField) Unfocus();
  if (!target->interactable) return;
  switch (target->kind) {
    case ObjectKind::Button:
      pointer.button = target;
      pointer.buttonId = target->Id();
      pulseStarts_[target->Id()] = Now();
      break;
    case ObjectKind::TextField:
      // A tap on the field that already has the focus leaves text input running undisturbed.
      if (target != FocusedField()) Focus(target, WantsNumberPad(*target));
      break;
    case ObjectKind::Slider:
      pointer.slider = target;
      pointer.sliderId = target->Id();
      // The knob jumps to the finger at once, without waiting for a movement.
      Slide(*target, x);
      break;
    default:
      break;
  }
}

void AppWindow::PointerMove(int64_t id, float x, float /*y*/) {
  auto it = pointers_.find(id);
  if (it == pointers_.end()) return;
  // The height is ignored, so a slider goes on following a finger that has strayed above or below
  // it.
  if (Alive(it->second.slider, it->second.sliderId)) Slide(*it->second.slider, x);
}

void AppWindow::PointerUp(int64_t id, float x, float y) {
  auto it = pointers_.find(id);
  if (it == pointers_.end()) return;
  // Copied and erased before the press, which may replace the screen; the pointer is no longer
  // counted as held whatever the press does.
  Pointer pointer = it->second;
  pointers_.erase(it);
  if (!engine_ || !Alive(pointer.button, pointer.buttonId)) return;
  // A press counts when the pointer is let go over the button it went down on.
  if (TargetAt(x, y) != pointer.button) return;
  PressButton(*pointer.button);
}

void AppWindow::PressButton(engine::GameObject& button) {
  // The id and the language are read now, because the press may destroy the button.
  const uint64_t id = button.Id();
  const std::string language = StyleText(button.style, "language");
  PendingPress pending;
  pending.button = &button;
  pending.id = id;
  // A button with a price pays from the wallet its style names, or from "pigs" when it names none.
  // An empty wallet marks a press without a price.
  pending.wallet = StyleText(button.style, "price").empty() ? "" : StyleText(button.style, "wallet");
  if (!StyleText(button.style, "price").empty() && pending.wallet.empty()) pending.wallet = "pigs";
  // The balance has to be read before the press, as AfterFrame tells a purchase by its having
  // dropped.
  if (store_ && !pending.wallet.empty()) pending.walletBefore = store_->GetFloat(pending.wallet);
  // An exchange button watches the balance named in its refusal instead. The typed amount is kept
  // too, because the field may have changed by the time a message is needed.
  if (auto it = button.style.find("refusal"); it != button.style.end() && it->is_object()) {
    pending.exchange = true;
    pending.field = StyleText(*it, "field");
    pending.wallet = StyleText(*it, "balance");
    if (store_ && !pending.wallet.empty()) pending.walletBefore = store_->GetFloat(pending.wallet);
    if (engine::GameObject* field = engine_->Find(pending.field)) pending.amountText = field->text;
  }
  if (Status pressed = engine_->Press(button); !pressed.ok()) {
    log_.Write("input: " + pressed.message());
    return;
  }
  // A priced press sounds when the frame has shown whether it bought anything.
  if (pending.wallet.empty() && playSound) playSound(Sound::Tap);
  if (!pending.wallet.empty()) pending_ = std::move(pending);
  // Remembered only if the button outlived its own press, since Language compares against the live
  // object.
  if (!language.empty() && Alive(&button, id)) {
    languageButton_ = &button;
    languageButtonId_ = id;
    pressedLanguage_ = language;
  }
}

// A back button that is not interactable is passed over for the next one beneath. The press goes
// through PressButton, so it sounds and settles like a tap.
void AppWindow::PressBack() {
  if (!engine_) return;
  std::vector<engine::GameObject*> shown;
  for (engine::GameObject* root : engine_->Roots()) Shown(root, shown);
  // The topmost: an open panel is drawn over the screen's own back button.
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    engine::GameObject* o = *it;
    if (o->kind == engine::ObjectKind::Button && o->interactable && StyleText(o->style, "key") == "back") {
      PressButton(*o);
      return;
    }
  }
}

// The knob is as wide as the slider is high, and its centre travels between the two ends less half
// a knob each. A slider at x = 100, 400 wide and 40 high, with values 0 to 10, has left = 120 and
// width = 360, so a touch at 300 gives t = 0.5 and the value 5.
void AppWindow::Slide(engine::GameObject& slider, float x) {
  float knob = slider.size.y;
  float left = slider.WorldPosition().x + knob / 2, width = slider.size.x - knob;
  float t = width > 0 ? std::clamp((x - left) / width, 0.0f, 1.0f) : 0.0f;
  float value = slider.minValue + t * (slider.maxValue - slider.minValue);
  // Dragging on past an end keeps giving the same value, which is not sent again.
  if (value == slider.value) return;
  if (Status slid = engine_->SetSliderValue(slider, value); !slid.ok())
    log_.Write("input: " + slid.message());
}

// The number pad is chosen by the caller, since the game's keyboard request may ask for another
// kind than the field's style does.
void AppWindow::Focus(engine::GameObject* field, bool numberPad) {
  Unfocus();
  focused_ = field;
  focusedId_ = field->Id();
  numberPad_ = numberPad;
  // The system's text input; with the number pad it lets a desktop keyboard type digits as well.
  SDL_Rect area{0, 0, 1, 1};
  SDL_SetTextInputRect(&area);
  SDL_StartTextInput();
}

// May be called with nothing focused; text input is stopped only if a field or the pad was using
// it.
void AppWindow::Unfocus() {
  if (focused_ || numberPad_) SDL_StopTextInput();
  focused_ = nullptr;
  focusedId_ = 0;
  numberPad_ = false;
}

// The one way edited text reaches the engine. The focus is checked again because the field may
// have gone since the edit began.
void AppWindow::SetField(std::string text) {
  engine::GameObject* field = FocusedField();
  if (!field || !engine_) {
    Unfocus();
    return;
  }
  if (Status set = engine_->SetFieldText(*field, std::move(text)); !set.ok())
    log_.Write("input: " + set.message());
}

void AppWindow::TypeText(const std::string& typed) {
  engine::GameObject* field = FocusedField();
  if (!field || typed.empty()) return;
  std::string text = field->text;
  if (numberPad_) {
    // The pad's field takes digits and the decimal separator only.
    for (char c : typed) {
      if (c >= '0' && c <= '9') PressNumberPadKey(std::string(1, c));
      // Either key gives the separator of the game's culture, whichever one the keyboard has.
      if (c == '.' || c == ',') PressNumberPadKey(pad_.DecimalSeparator());
    }
    return;
  }
  size_t limit = FieldMaxLength(*field, false);
  size_t i = 0;
  // Adds whole characters until the limit is reached, so a long input is cut between characters
  // and not inside one.
  while (i < typed.size() && Utf8Length(text) < limit) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(typed[i]);
    if (c >= 0xf0)
      n = 4;
    else if (c >= 0xe0)
      n = 3;
    else if (c >= 0xc0)
      n = 2;
    text += typed.substr(i, n);
    i += n;
  }
  if (text != field->text) SetField(std::move(text));
}

void AppWindow::Backspace() {
  engine::GameObject* field = FocusedField();
  if (!field || field->text.empty()) return;
  std::string text = field->text;
  PopUtf8(text);
  SetField(std::move(text));
}

// The pad works out the edit and this method applies it: close, remove a character or replace the
// text. A key with no effect leaves all three unset.
void AppWindow::PressNumberPadKey(const std::string& label) {
  engine::GameObject* field = FocusedField();
  if (!field) {
    Unfocus();
    return;
  }
  NumberPad::Edit edit = pad_.Press(label, field->text, FieldMaxLength(*field, true), Now());
  if (edit.close) {
    Unfocus();
  } else if (edit.backspace) {
    Backspace();
  } else if (edit.text) {
    SetField(std::move(*edit.text));
  }
}

// Meant to run after the engine's frame; before it, the store would not show yet what a press has
// cost.
void AppWindow::AfterFrame() {
  if (focused_ && !FocusedField()) Unfocus();  // its screen has gone
  if (pending_ && engine_) {
    // Taken out first, so that each press is settled once.
    const PendingPress pending = std::move(*pending_);
    pending_.reset();
    // What was paid shows in the store once the frame has run the press's operations.
    const bool paid = store_ && store_->GetFloat(pending.wallet) < pending.walletBefore;
    if (playSound) playSound(paid ? Sound::Purchase : Sound::Tap);
    if (pending.exchange && !paid) {
      // The game exchanges nothing it cannot read or that exceeds the balance, and says nothing.
      message_ =
          ExchangeRefusal(pending.amountText, pending.walletBefore, pad_.DecimalSeparator(), Language());
      messageUntil_ = Now() + kMessageSeconds;
    }
  }
  if (!message_.empty() && Now() >= messageUntil_) message_.clear();
  if (!keyboard_ || !engine_) return;
  // A request is taken even when no field can be found for it, and it then has no effect.
  auto request = keyboard_->Take();
  if (!request) return;
  const bool pad = request->kind == KeyboardKind::NumberPad;
  engine::GameObject* field = FocusedField();
  if (!field) {
    // The game names no field: the one the request is meant for is the shown field of that kind.
    std::vector<engine::GameObject*> shown;
    for (engine::GameObject* root : engine_->Roots()) Shown(root, shown);
    engine::GameObject* any = nullptr;
    for (engine::GameObject* o : shown) {
      if (o->kind != engine::ObjectKind::TextField || !o->interactable) continue;
      if (!any) any = o;
      // The first field in drawing order whose style wants the requested kind is chosen; failing
      // that, the first usable field of any kind.
      if (WantsNumberPad(*o) == pad && !field) field = o;
    }
    if (!field) field = any;
  }
  if (field) Focus(field, pad);
}

// Seconds the caller may wait before the next draw is due; 0 means draw now. With 10 draws a
// second, a last draw at 5.00 and a clock at 5.03, it is 0.07. A rate of 0 or less turns the
// pacing off.
double AppWindow::IdleWait() const {
  if (settings_.idleDrawsPerSecond <= 0 || redraw_) return 0;
  const double now = Now();
  if (!pointers_.empty() || !pulseStarts_.empty() || now - lastInput_ < 0.5) return 0;
  return std::max(0.0, lastDraw_ + 1.0 / settings_.idleDrawsPerSecond - now);
}

// False means that there is no renderer or that the screenshot could not be saved. A frame skipped
// by the idle pace is a success, and drew_ tells the two apart.
bool AppWindow::Render(const std::string& screenshotFile) {
  if (!renderer_) return false;
  const double now = Now();
  // An idle screen is drawn at the pace its animations need, not at every frame; a player's touch
  // is answered at once, and the pace stays full while they play.
  const bool playing = !pointers_.empty() || !pulseStarts_.empty() || now - lastInput_ < 0.5;
  if (settings_.idleDrawsPerSecond > 0 && !redraw_ && screenshotFile.empty() && !playing &&
      now - lastDraw_ < 1.0 / settings_.idleDrawsPerSecond - 0.002) {
    drew_ = false;
    return true;
  }
  lastDraw_ = now;
  DrawState state;
  for (auto it = pulseStarts_.begin(); it != pulseStarts_.end();) {
    double t = now - it->second;
    if (t >= kPulseSeconds) {
      // Finished pulses are removed here and nowhere else in these methods; while one remains, the
      // window does not count as idle.
      it = pulseStarts_.erase(it);
      continue;
    }
    // In steps of 1/50, so that the pulse's few sizes of a button's texts are laid out once.
    const float scale = 1.0f - kPulseDepth * static_cast<float>(std::sin(M_PI * t / kPulseSeconds));
    // Halfway through, the scale is 0.92, or 46 steps; at a quarter of the time it is about 0.943,
    // which rounds to 47 steps, or 0.94. A whole pulse uses five sizes at most.
    state.pulses[it->first] = std::round(scale * 50) / 50;
    ++it;
  }
  state.now = now;
  state.language = Language();
  for (const auto& [pointerId, pointer] : pointers_) {
    // A button stays drawn as pressed until its pointer is let go, even if the pointer has slid
    // off it.
    if (Alive(pointer.button, pointer.buttonId)) state.pressed.insert(pointer.buttonId);
  }
  if (store_ && engine_) {
    std::vector<engine::GameObject*> shown;
    for (engine::GameObject* root : engine_->Roots()) Shown(root, shown);
    for (const engine::GameObject* o : shown) {
      const std::string price = o->kind == engine::ObjectKind::Button ? StyleText(o->style, "price") : "";
      if (price.empty()) continue;
      std::string wallet = StyleText(o->style, "wallet");
      if (wallet.empty()) wallet = "pigs";
      // The style holds the name of the store value with the price, not a number. A wallet that
      // holds exactly the price can pay it.
      if (store_->GetFloat(price) > store_->GetFloat(wallet)) state.unaffordable.insert(o->Id());
    }
  }
  if (engine::GameObject* field = FocusedField()) {
    state.focusedField = field->Id();
    // The caret shows for the first 0.6 of each second.
    state.caretOn = std::fmod(now, 1.0) < 0.6;
  }
  // Later drawing covers earlier: the screen, then the number pad, then the message on top of
  // both.
  drawer_->BeginFrame(letterbox_);
  if (engine_) drawer_->DrawScreen(*engine_, state);
  if (numberPad_) {
    if (engine::GameObject* field = FocusedField()) pad_.Draw(*drawer_, field->text, now);
  }
  if (!message_.empty()) {
    // Centred on the canvas, which is 1080 wide: 90 + 900 leaves 90 on the right as well.
    const CanvasRect box{90, 1480, 900, 160};
    drawer_->DrawImage("message_panel.svg", box, nullptr, "message");
    const nlohmann::json style = {{"color", "#ffffff"}, {"outline", 0}};
    drawer_->DrawText(message_, {box.x + 30, box.y + 15, box.w - 60, box.h - 30}, 42, style);
  }
  // A frame that shows what the window shows already is neither drawn nor presented: an idle farm
  // changes a few times a second, not sixty.
  const bool drawn = drawer_->Flush(redraw_ || !screenshotFile.empty());
  redraw_ = false;
  bool saved = true;
  // Has to come before presenting, after which the output's pixels can no longer be relied on.
  if (!screenshotFile.empty()) saved = SaveScreenshot(screenshotFile);
  drawer_->EndFrame();
  if (drawn && drawer_->OutputKeepsPixels() && !drawer_->Updated().empty() && screenshotFile.empty()) {
    // Only the changed parts go to the screen.
    const std::vector<SDL_Rect>& parts = drawer_->Updated();
    // Queued drawing must reach the window's surface before parts of that surface are shown.
    SDL_RenderFlush(renderer_);
    // If the partial update fails, the whole frame is presented instead.
    if (SDL_UpdateWindowSurfaceRects(window_, parts.data(), static_cast<int>(parts.size())) != 0)
      SDL_RenderPresent(renderer_);
  } else if (drawn) {
    SDL_RenderPresent(renderer_);
  }
  drew_ = drawn;
  return saved;
}

bool AppWindow::SaveScreenshot(const std::string& file) {
  int w = 0, h = 0;
  // The output's size in pixels, which on a high-density display is larger than the window's own
  // size.
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!shot) return false;
  bool ok =
      SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, shot->pixels, shot->pitch) == 0 &&
      IMG_SavePNG(shot, file.c_str()) == 0;
  if (!ok) log_.Write("screenshot: cannot save " + file + ": " + SDL_GetError());
  SDL_FreeSurface(shot);
  return ok;
}

}  // namespace hv::app
