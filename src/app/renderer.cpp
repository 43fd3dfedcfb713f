#include "app/renderer.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace hv::app {

namespace {

constexpr SDL_Color kLetterbox = {34, 26, 22, 255};
constexpr SDL_Color kWhite = {255, 255, 255, 255};
constexpr SDL_Color kOutline = {92, 52, 30, 255};
constexpr SDL_Color kFieldText = {70, 44, 30, 255};
constexpr int64_t kKeepFrames = 120;
// Pictures are costly to rasterise and few: they stay for half a minute unused (a coin that flies
// every few seconds finds its sizes ready).
constexpr int64_t kKeepPictureFrames = 1800;
constexpr double kSpinSteps = 12;

SDL_Color ParseColor(const nlohmann::json& style, const char* key, SDL_Color fallback) {
  auto it = style.find(key);
  if (it == style.end() || !it->is_string()) return fallback;
  std::string s = it->get<std::string>();
  if (s.size() != 7 && s.size() != 9) return fallback;
  if (s[0] != '#') return fallback;
  auto hex = [&](size_t i) { return static_cast<Uint8>(std::stoi(s.substr(i, 2), nullptr, 16)); };
  for (size_t i = 1; i < s.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return fallback;
  }
  return SDL_Color{hex(1), hex(3), hex(5), s.size() == 9 ? hex(7) : Uint8{255}};
}

float StyleNumber(const nlohmann::json& style, const char* key, float fallback) {
  auto it = style.find(key);
  if (it == style.end() || !it->is_number()) return fallback;
  float v = it->get<float>();
  return std::isfinite(v) ? v : fallback;
}

std::string StyleString(const nlohmann::json& style, const char* key, std::string fallback) {
  auto it = style.find(key);
  if (it == style.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// -1 left, 0 centre, 1 right.
int StyleAlign(const nlohmann::json& style, int fallback) {
  std::string align = StyleString(style, "align", "");
  if (align == "left") return -1;
  if (align == "right") return 1;
  if (align == "center" || align == "centre") return 0;
  return fallback;
}

uint32_t PackColor(SDL_Color c) {
  return static_cast<uint32_t>(c.r) << 24 | static_cast<uint32_t>(c.g) << 16 |
         static_cast<uint32_t>(c.b) << 8 | c.a;
}

// True when no pixel of the surface lets anything under it show through.
bool Opaque(SDL_Surface* surface) {
  const SDL_PixelFormat* format = surface->format;
  if (SDL_ISPIXELFORMAT_INDEXED(format->format)) return false;
  if (!SDL_ISPIXELFORMAT_ALPHA(format->format) || format->Amask == 0) return true;
  if (format->BytesPerPixel != 4) return false;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  bool opaque = true;
  for (int y = 0; y < surface->h && opaque; ++y) {
    const auto* row =
        reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < surface->w; ++x) {
      if ((row[x] & format->Amask) != format->Amask) {
        opaque = false;
        break;
      }
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  return opaque;
}

// Art is scaled to its box keeping its proportions, so where the scaled art's width or height does not
// come to whole pixels its last column or row is only partly covered, and a background would let the
// bars' colour show through a line at the canvas's edge. Such an edge of a 32-bit picture takes the
// pixels next to it, when those are all solid (art with soft edges of its own is left as it is).
void CoverShortEdges(SDL_Surface* surface) {
  const SDL_PixelFormat* format = surface->format;
  if (format->BytesPerPixel != 4 || format->Amask == 0 || surface->w < 3 || surface->h < 3) return;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  auto pixel = [&](int x, int y) -> Uint32& {
    return reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch)[x];
  };
  const Uint32 solid = format->Amask;
  auto cover = [&](int count, auto edgeAt, auto nextAt) {
    bool short_ = false;
    for (int i = 0; i < count; ++i) {
      if ((nextAt(i) & solid) != solid) return;
      short_ = short_ || (edgeAt(i) & solid) != solid;
    }
    if (!short_) return;
    for (int i = 0; i < count; ++i) edgeAt(i) = nextAt(i);
  };
  const int w = surface->w, h = surface->h;
  cover(
      h, [&](int y) -> Uint32& { return pixel(w - 1, y); },
      [&](int y) -> Uint32& { return pixel(w - 2, y); });
  cover(
      h, [&](int y) -> Uint32& { return pixel(0, y); }, [&](int y) -> Uint32& { return pixel(1, y); });
  cover(
      w, [&](int x) -> Uint32& { return pixel(x, h - 1); },
      [&](int x) -> Uint32& { return pixel(x, h - 2); });
  cover(
      w, [&](int x) -> Uint32& { return pixel(x, 0); }, [&](int x) -> Uint32& { return pixel(x, 1); });
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

// The average colour of one row of a 32-bit picture, its alpha the row's average, when the row covers
// its whole width (a column or so at its ends may be left empty where the art was rasterised a pixel
// narrower than asked): what a background, or a veil over it, continues with past its edge.
// Transparent (alpha 0) for a row with gaps.
SDL_Color RowColour(SDL_Surface* surface, int y) {
  const SDL_PixelFormat* format = surface->format;
  if (format->BytesPerPixel != 4 || surface->w <= 0 || y < 0 || y >= surface->h) return {};
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return {};
  const auto* row =
      reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) + y * surface->pitch);
  uint64_t r = 0, g = 0, b = 0, alpha = 0, covered = 0, solid = 0;
  for (int x = 0; x < surface->w; ++x) {
    Uint8 pr = 0, pg = 0, pb = 0, pa = 0;
    SDL_GetRGBA(row[x], format, &pr, &pg, &pb, &pa);
    if (pa == 0) continue;
    r += static_cast<uint64_t>(pr) * pa;
    g += static_cast<uint64_t>(pg) * pa;
    b += static_cast<uint64_t>(pb) * pa;
    alpha += pa;
    ++covered;
    if (pa == 255) ++solid;
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  const auto width = static_cast<uint64_t>(surface->w);
  if (covered == 0 || covered + 2 < width) return {};
  const auto a = static_cast<Uint8>(solid + 2 >= width ? 255 : alpha / covered);
  return {static_cast<Uint8>(r / alpha), static_cast<Uint8>(g / alpha), static_cast<Uint8>(b / alpha), a};
}

template <typename Cache>
void Evict(Cache& cache, int64_t before) {
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->second.lastUsed < before) {
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::string LabelText(const engine::GameObject& label) {
  auto it = label.style.find("bullets");
  if (it == label.style.end() || !it->is_boolean() || !it->get<bool>()) return label.text;
  // A list written on one line, its items lined up by runs of spaces ("- one      - two"): each item
  // starts a line of its own, whatever the box's width.
  std::string out;
  const std::string& text = label.text;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      size_t run = text.find_first_not_of(' ', i);
      if (run == std::string::npos) run = text.size();
      if (run - i >= 2 && text.compare(run, 2, "- ") == 0 && !out.empty()) {
        out.push_back('\n');
      } else {
        out.append(text, i, run - i);
      }
      i = run;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

float StyleFontSize(const nlohmann::json& style, float fallback) {
  float size = StyleNumber(style, "fontSize", fallback);
  return size > 0 ? size : fallback;
}

Renderer::Renderer(SDL_Renderer* renderer, std::string artDir, FontSet& fonts, Log& log)
    : renderer_(renderer), artDir_(std::move(artDir)), fonts_(fonts), log_(log) {
  SDL_RendererInfo info{};
  if (renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0) {
    prescale_ = (info.flags & SDL_RENDERER_SOFTWARE) && (info.flags & SDL_RENDERER_TARGETTEXTURE);
    // A software renderer draws on the window's own surface, which keeps its pixels.
    outputKeeps_ = (info.flags & SDL_RENDERER_SOFTWARE) && SDL_RenderGetWindow(renderer_) != nullptr;
    list_.SetOutputKeepsPixels(outputKeeps_);
  }
}

void Renderer::Clip(const SDL_Rect* rect) {
  list_.Clip(rect);
  clipIsCanvas_ = rect && SDL_RectEquals(rect, &canvas_);
}

void Renderer::Fill(const SDL_Rect& rect, SDL_Color color, SDL_BlendMode blend) {
  list_.Fill(rect, color, blend);
}

void Renderer::Copy(const Texture& texture, const SDL_Rect& dest, SDL_Color tint, double angle) {
  list_.Copy(texture.texture.get(), texture.serial, texture.opaque, dest, tint, angle);
}

bool Renderer::Flush(bool redraw) { return list_.Flush(renderer_, box_.outputW, box_.outputH, redraw); }

void Renderer::BeginFrame() { BeginFrame(Letterbox::Of(SDL_RenderGetWindow(renderer_), renderer_)); }

void Renderer::BeginFrame(const Letterbox& letterbox) {
  ++frame_;
  pieces_.clear();
  list_.Begin();
  box_ = letterbox;
  canvas_ = ToPixels({0, 0, kCanvasWidth, kCanvasHeight});
  Clip(nullptr);
  list_.Clear(kLetterbox);
  // Nothing of the screen is drawn into the bars.
  Clip(&canvas_);
  Fill(canvas_, {120, 170, 90, 255}, SDL_BLENDMODE_NONE);
}

void Renderer::EndFrame() {
  // The frame's drawing refers to this frame's textures only, and those stay.
  Evict(images_, frame_ - kKeepPictureFrames);
  Evict(scaled_, frame_ - kKeepPictureFrames);
  Evict(texts_, frame_ - kKeepFrames);
}

SDL_Rect Renderer::ToPixels(CanvasRect r) const {
  int x0 = static_cast<int>(std::lround(box_.offsetX + r.x * box_.scale));
  int y0 = static_cast<int>(std::lround(box_.offsetY + r.y * box_.scale));
  int x1 = static_cast<int>(std::lround(box_.offsetX + (r.x + r.w) * box_.scale));
  int y1 = static_cast<int>(std::lround(box_.offsetY + (r.y + r.h) * box_.scale));
  return SDL_Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void Renderer::DrawScreen(const engine::Engine& engine, const DrawState& state) {
  for (const engine::GameObject* root : engine.Roots()) DrawObject(*root, 1, 0, 0, state);
}

// `scale`, `tx`, `ty` map the layout's canvas positions to where they are drawn (a tap pulse scales an
// object and everything on it around its centre).
void Renderer::DrawObject(const engine::GameObject& object, float scale, float tx, float ty,
                          const DrawState& state) {
  if (!object.ActiveSelf() || object.Destroyed()) return;
  engine::Vec2 world = object.WorldPosition();
  if (auto it = state.pulses.find(object.Id()); it != state.pulses.end() && it->second != 1) {
    float cx = world.x + object.size.x / 2, cy = world.y + object.size.y / 2;
    // p' = s*(c + (p - c)*k) + t
    float k = it->second;
    tx += scale * cx * (1 - k);
    ty += scale * cy * (1 - k);
    scale *= k;
  }
  // Pictures keep the texture of their size without the pulse; the output scales it.
  const float artScale = artScale_;
  artScale_ = scale;
  CanvasRect rect{world.x * scale + tx, world.y * scale + ty, object.size.x * scale, object.size.y * scale};
  using engine::ObjectKind;
  const nlohmann::json& style = object.style;
  switch (object.kind) {
    case ObjectKind::Image:
      if (object.image.empty()) break;
      if (auto spin = style.find("spin"); spin != style.end() && spin->is_boolean() && spin->get<bool>()) {
        // A waiting spinner turns in twelve steps a second: it looks alive without a redraw every frame.
        const double step = std::floor(state.now * kSpinSteps);
        DrawImage(object.image, rect, &object, "image", kWhite, std::fmod(step * 30.0, 360.0));
      } else {
        DrawImage(object.image, rect, &object, "image");
      }
      break;
    case ObjectKind::Panel:
      if (!object.image.empty()) {
        DrawImage(object.image, rect, &object, "panel");
      } else if (style.contains("color")) {
        FillRect(rect, ParseColor(style, "color", kWhite));
        pieces_.push_back({&object, "panel", rect, rect, true});
      }
      break;
    case ObjectKind::Button: {
      if (StyleString(style, "art", "") == "none") {
        // A tap area over other objects: it shows nothing of its own.
        pieces_.push_back({&object, "button", rect, rect, true});
      } else {
        // A button that cannot be used now is dimmed in its own shape; one whose price the player
        // cannot pay looks greyed yet stays pressable; a held one looks pushed in.
        SDL_Color tint = kWhite;
        if (!object.interactable) {
          tint = {150, 150, 150, 140};
        } else if (state.pressed.count(object.Id())) {
          tint = {200, 200, 200, 255};
        } else if (state.unaffordable.count(object.Id())) {
          tint = {165, 165, 165, 255};
        }
        std::string image = object.image.empty() ? std::string("button.svg") : object.image;
        DrawImage(image, rect, &object, "button", tint);
      }
      if (!state.language.empty() && StyleString(style, "language", "") == state.language) {
        // The chosen language's flag, in a frame that stands out.
        const float grow = 14 * scale;
        DrawImage("flag_selected.svg", {rect.x - grow, rect.y - grow, rect.w + 2 * grow, rect.h + 2 * grow},
                  &object, "selection");
      }
      if (!object.text.empty()) {
        CanvasRect inner{rect.x + 12 * scale, rect.y + 8 * scale, rect.w - 24 * scale, rect.h - 16 * scale};
        DrawText(object.text, inner, StyleFontSize(style, 40) * scale, style, &object, scale);
      }
      break;
    }
    case ObjectKind::Label:
      if (!object.text.empty())
        DrawText(LabelText(object), rect, StyleFontSize(style, 36) * scale, style, &object, scale);
      break;
    case ObjectKind::TextField: {
      DrawImage(StyleString(style, "image", object.image.empty() ? "text_field.svg" : object.image), rect,
                &object, "field");
      float pad = 24 * scale;
      CanvasRect inner{rect.x + pad, rect.y + 6 * scale, rect.w - 2 * pad, rect.h - 12 * scale};
      nlohmann::json textStyle = {{"align", StyleString(style, "align", "left")},
                                  {"color", StyleString(style, "color", "#462c1e")},
                                  {"outline", 0},
                                  {"minFontSize", StyleNumber(style, "minFontSize", 14)}};
      float size = StyleFontSize(style, 44) * scale;
      bool focused = state.focusedField == object.Id();
      // A placeholder may be given per language: {"ru": "…", "en": "…", "ua": "…"}.
      std::string placeholder = StyleString(style, "placeholder", "");
      if (auto it = style.find("placeholder"); it != style.end() && it->is_object()) {
        placeholder = StyleString(*it, state.language.c_str(), StyleString(*it, "en", ""));
      }
      if (!object.text.empty()) {
        DrawText(object.text, inner, size, textStyle, &object, scale);
      } else if (!placeholder.empty() && !focused) {
        textStyle["color"] = "#9a8478";
        DrawText(placeholder, inner, size, textStyle, &object, scale);
      }
      if (focused && state.caretOn) {
        float textRight = inner.x;
        if (!pieces_.empty() && pieces_.back().object == &object && pieces_.back().what == "text") {
          textRight = pieces_.back().rect.x + pieces_.back().rect.w;
        }
        FillRect({std::min(textRight + 2 * scale, inner.x + inner.w - 4 * scale), inner.y + inner.h * 0.15f,
                  4 * scale, inner.h * 0.7f},
                 kFieldText);
      }
      break;
    }
    case ObjectKind::Slider: {
      float range = object.maxValue - object.minValue;
      float t = range > 0 ? std::clamp((object.value - object.minValue) / range, 0.0f, 1.0f) : 0.0f;
      float knob = rect.h;
      CanvasRect track{rect.x + knob / 2, rect.y + rect.h * 0.3f, rect.w - knob, rect.h * 0.4f};
      DrawImage("slider_track.svg", track, &object, "slider");
      SDL_Rect full = ToPixels(track);
      SDL_Rect clip = full;
      clip.w = static_cast<int>(std::lround(full.w * t));
      const SDL_Rect& canvas = canvas_;
      SDL_Rect both;
      if (clip.w > 0 && SDL_IntersectRect(&clip, &canvas, &both)) {
        Clip(&both);
        DrawImage("slider_fill.svg", track, &object, "slider");
        Clip(&canvas);
      }
      DrawImage("slider_knob.svg", {track.x + track.w * t - knob / 2, rect.y, knob, knob}, &object, "slider");
      break;
    }
    case ObjectKind::Object:
      break;
  }
  for (const engine::GameObject* child : object.Children()) DrawObject(*child, scale, tx, ty, state);
  artScale_ = artScale;
}

Renderer::Texture* Renderer::ImageTexture(const std::string& file, int pixelW, int pixelH) {
  // Sizes are rounded up to a few pixels, so a growing coin reuses its pictures.
  pixelW = std::clamp((pixelW + 7) / 8 * 8, 8, 4096);
  pixelH = std::clamp((pixelH + 7) / 8 * 8, 8, 4096);
  auto key = std::make_tuple(file, pixelW, pixelH);
  if (auto it = images_.find(key); it != images_.end()) {
    it->second.lastUsed = frame_;
    return it->second.texture ? &it->second : nullptr;
  }
  Texture& t = images_[key];
  t.lastUsed = frame_;
  // Art is named by plain file names inside the art folder.
  if (file.find('/') != std::string::npos || file.find("..") != std::string::npos) return nullptr;
  std::string path = artDir_ + "/" + file;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (!missing_[file]) log_.Write("art: no file " + file);
    missing_[file] = true;
    return nullptr;
  }
  SDL_Surface* surface = nullptr;
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".svg") == 0) {
    // Rasterising is slow: a picture made at an earlier start is taken from the cache.
    std::ifstream in(path, std::ios::binary);
    const std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    surface = rasterCache_.Load(file, art, pixelW, pixelH);
    if (!surface && !art.empty()) {
      SDL_RWops* rw = SDL_RWFromConstMem(art.data(), static_cast<int>(art.size()));
      if (rw) {
        surface = IMG_LoadSizedSVG_RW(rw, pixelW, pixelH);
        SDL_RWclose(rw);
      }
      rasterCache_.Store(file, art, pixelW, pixelH, surface);
    }
    if (surface) CoverShortEdges(surface);
  } else {
    surface = IMG_Load(path.c_str());
  }
  if (!surface) {
    if (!missing_[file]) log_.Write("art: cannot read " + file + ": " + IMG_GetError());
    missing_[file] = true;
    return nullptr;
  }
  t.texture.reset(SDL_CreateTextureFromSurface(renderer_, surface));
  t.serial = ++serials_;
  t.w = surface->w;
  t.h = surface->h;
  t.opaque = Opaque(surface);
  // A couple of rows in: the very edge row of a rasterised picture may be smoothed apart.
  const int inset = std::min(2, surface->h - 1);
  t.topEdge = RowColour(surface, inset);
  t.bottomEdge = RowColour(surface, surface->h - 1 - inset);
  SDL_FreeSurface(surface);
  // Blending a picture without a see-through pixel gives the picture itself; copying it is cheaper.
  if (t.texture)
    SDL_SetTextureBlendMode(t.texture.get(), t.opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  return t.texture ? &t : nullptr;
}

void Renderer::DrawImage(const std::string& file, CanvasRect rect, const engine::GameObject* object,
                         const char* what, SDL_Color tint, double angle) {
  if (rect.w <= 0 || rect.h <= 0) return;
  pieces_.push_back({object, what, rect, rect, true, tint, angle});
  SDL_Rect dest = ToPixels(rect);
  if (dest.w <= 0 || dest.h <= 0) return;
  const Texture* t = artScale_ == 1 ? ImageTexture(file, dest.w, dest.h)
                                    : ImageTexture(file, static_cast<int>(std::lround(dest.w / artScale_)),
                                                   static_cast<int>(std::lround(dest.h / artScale_)));
  if (!t) {
    // Missing art still shows where a button or panel is.
    if (std::string_view(what) == "button" || std::string_view(what) == "field") {
      Fill(dest, {250, 214, 120, 230}, SDL_BLENDMODE_BLEND);
    }
    return;
  }
  if (prescale_ && t->opaque && (t->w != dest.w || t->h != dest.h)) {
    if (const Texture* scaled = ScaledTexture(*t, dest.w, dest.h)) t = scaled;
  }
  Copy(*t, dest, tint, angle);
  if (angle == 0 && tint.a == 255) ContinueIntoBars(*t, rect);
}

// A tall phone shows bars above and below the canvas; a screen's background continues into them in
// the colours of its top and bottom edges, so that the game fills the screen. The screen's objects
// stay inside the canvas, where the layouts place them; wide screens keep their side bars.
void Renderer::ContinueIntoBars(const Texture& picture, CanvasRect rect) {
  if (!clipIsCanvas_ || box_.offsetY <= 0) return;
  if (rect.x > 0 || rect.x + rect.w < kCanvasWidth) return;
  const bool top = rect.y <= 0, bottom = rect.y + rect.h >= kCanvasHeight;
  if (!top && !bottom) return;
  const SDL_Rect& canvas = canvas_;
  Clip(nullptr);
  // A solid edge overlaps the canvas by a row, covering the picture's own smoothed edge row, so no
  // seam shows; a veil over the background (snow, a dimming cover) is laid over the bars' colour.
  auto fill = [this](SDL_Rect bar, SDL_Color c, int overlapY) {
    if (c.a == 255) {
      bar.h += 1;
      bar.y += overlapY;
    }
    Fill(bar, c, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  };
  if (top && picture.topEdge.a > 0) fill({canvas.x, 0, canvas.w, canvas.y}, picture.topEdge, 0);
  if (bottom && picture.bottomEdge.a > 0) {
    const int below = canvas.y + canvas.h;
    fill({canvas.x, below, canvas.w, box_.outputH - below}, picture.bottomEdge, -1);
  }
  Clip(&canvas);
}

// The software renderer scales a picture every time it is drawn; drawing it once at the size it is
// shown at, the same way, leaves a plain copy for every frame after.
const Renderer::Texture* Renderer::ScaledTexture(const Texture& art, int w, int h) {
  auto key = std::make_tuple(art.serial, w, h);
  if (auto it = scaled_.find(key); it != scaled_.end()) {
    it->second.lastUsed = frame_;
    return it->second.texture ? &it->second : nullptr;
  }
  Texture& t = scaled_[key];
  t.lastUsed = frame_;
  TexturePtr target(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h));
  if (!target) return nullptr;
  SDL_Texture* previous = SDL_GetRenderTarget(renderer_);
  SDL_BlendMode artBlend = SDL_BLENDMODE_BLEND;
  SDL_GetTextureBlendMode(art.texture.get(), &artBlend);
  bool ok = SDL_SetRenderTarget(renderer_, target.get()) == 0;
  if (ok) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 0);
    SDL_RenderClear(renderer_);
    SDL_SetTextureBlendMode(art.texture.get(), SDL_BLENDMODE_NONE);
    SDL_Rect all{0, 0, w, h};
    ok = SDL_RenderCopy(renderer_, art.texture.get(), nullptr, &all) == 0;
    SDL_SetTextureBlendMode(art.texture.get(), artBlend);
    if (ok && art.opaque) {
      // Scaling keeps an opaque picture opaque only when the scaler says so: look.
      if (SDL_Surface* pixels = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888)) {
        if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels->pixels,
                                 pixels->pitch) == 0)
          t.opaque = Opaque(pixels);
        SDL_FreeSurface(pixels);
      }
    }
  }
  SDL_SetRenderTarget(renderer_, previous);
  if (!ok) return nullptr;
  SDL_SetTextureBlendMode(target.get(), t.opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  t.texture = std::move(target);
  t.w = w;
  t.h = h;
  t.serial = ++serials_;
  t.topEdge = art.topEdge;
  t.bottomEdge = art.bottomEdge;
  return &t;
}

void Renderer::FillRect(CanvasRect rect, SDL_Color color) {
  Fill(ToPixels(rect), color, SDL_BLENDMODE_BLEND);
}

TextBlock Renderer::LayoutLabel(const engine::GameObject& label) {
  float size = StyleFontSize(label.style, 36);
  int outline = static_cast<int>(std::lround(StyleNumber(label.style, "outline", 3) * box_.scale));
  float minSize = StyleNumber(label.style, "minFontSize", std::max(14.0f, size * 0.4f));
  const std::string text = LabelText(label);
  const std::string plain = HasColourTags(text) ? ReadColourTags(text).plain : text;
  return LayoutText(fonts_, plain, static_cast<int>(label.size.x * box_.scale),
                    static_cast<int>(label.size.y * box_.scale),
                    static_cast<int>(std::lround(size * box_.scale)),
                    static_cast<int>(std::lround(minSize * box_.scale)), outline);
}

void Renderer::DrawText(std::string_view text, CanvasRect box, float fontSize, const nlohmann::json& style,
                        const engine::GameObject* object, float k) {
  if (text.empty() || box.w <= 0 || box.h <= 0) return;
  // `box` and `fontSize` are canvas units already scaled by `k` (a tap pulse); text is laid out in pixels.
  float minSize = StyleNumber(style, "minFontSize", std::max(14.0f, fontSize / k * 0.4f)) * k;
  int outline = static_cast<int>(std::lround(StyleNumber(style, "outline", 3) * k * box_.scale));
  SDL_Rect px = ToPixels(box);
  int align = StyleAlign(style, 0);
  SDL_Color color = ParseColor(style, "color", kWhite);
  SDL_Color outlineColor = ParseColor(style, "outlineColor", kOutline);
  LaidOutText& laidOut = Text({text, px.w, px.h, static_cast<int>(std::lround(fontSize * box_.scale)),
                               static_cast<int>(std::lround(minSize * box_.scale)), outline, align,
                               PackColor(color), PackColor(outlineColor)});
  const TextBlock& block = laidOut.block;
  if (!laidOut.drawn) DrawTextTexture(laidOut, color, outlineColor, outline, align);
  int x = align < 0 ? px.x : align > 0 ? px.x + px.w - block.width : px.x + (px.w - block.width) / 2;
  int y = px.y + (px.h - block.height) / 2;
  if (block.fits) {
    x = std::clamp(x, px.x, std::max(px.x, px.x + px.w - block.width));
    y = std::clamp(y, px.y, std::max(px.y, px.y + px.h - block.height));
  }
  CanvasRect drawn{(x - box_.offsetX) / box_.scale, (y - box_.offsetY) / box_.scale, block.width / box_.scale,
                   block.height / box_.scale};
  pieces_.push_back({object, "text", drawn, box, block.fits});
  const Texture& t = laidOut.texture;
  if (!t.texture) return;
  // Text never spills out of its box, whatever the layout.
  const SDL_Rect& canvas = canvas_;
  SDL_Rect clip;
  if (!SDL_IntersectRect(&px, &canvas, &clip)) return;
  Clip(&clip);
  Copy(t, {x, y, t.w, t.h});
  Clip(&canvas);
}

// A text is laid out once for its box, size and style, and drawn once; the entry goes when the text
// has not been shown for a while (a counting coin label leaves one behind every tenth of a second).
Renderer::LaidOutText& Renderer::Text(const TextKeyView& key) {
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    TextKey owned{std::string(key.text), key.boxW,  key.boxH,  key.size,        key.minSize,
                  key.outline,           key.align, key.color, key.outlineColor};
    it = texts_.emplace(std::move(owned), LaidOutText{}).first;
    LaidOutText& laidOut = it->second;
    if (HasColourTags(key.text)) {
      laidOut.marked = ReadColourTags(key.text);
      laidOut.block =
          LayoutText(fonts_, laidOut.marked.plain, key.boxW, key.boxH, key.size, key.minSize, key.outline);
    } else {
      laidOut.block = LayoutText(fonts_, key.text, key.boxW, key.boxH, key.size, key.minSize, key.outline);
    }
  }
  it->second.lastUsed = frame_;
  return it->second;
}

void Renderer::DrawTextTexture(LaidOutText& text, SDL_Color color, SDL_Color outlineColor, int outline,
                               int align) {
  text.drawn = true;
  const TextBlock& block = text.block;
  Texture& t = text.texture;
  if (block.lines.empty() || block.width <= 0 || block.height <= 0) return;
  TTF_Font* font = fonts_.Get(block.pixelSize);
  TTF_Font* outlined = outline > 0 ? fonts_.Get(block.pixelSize, outline) : nullptr;
  if (!font) return;
  SDL_Surface* canvas =
      SDL_CreateRGBSurfaceWithFormat(0, block.width, block.height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!canvas) return;
  SDL_FillRect(canvas, nullptr, 0);
  const MarkedText& marked = text.marked;
  size_t cursor = 0;  // where the next line starts in the text without its tags
  int y = 0;
  for (const auto& line : block.lines) {
    if (!line.empty()) {
      int lineW = fonts_.LineWidth(line, block.pixelSize, outline);
      int x = align < 0 ? 0 : align > 0 ? block.width - lineW : (block.width - lineW) / 2;
      if (outlined) {
        if (SDL_Surface* o = TTF_RenderUTF8_Blended(outlined, line.c_str(), outlineColor)) {
          SDL_Rect at{x, y, o->w, o->h};
          SDL_BlitSurface(o, nullptr, canvas, &at);
          SDL_FreeSurface(o);
        }
      }
      // The line in pieces of one colour each; a text without tags is one piece.
      size_t start = marked.colours.empty() ? 0 : marked.plain.find(line, cursor);
      if (start == std::string::npos) start = cursor;
      cursor = start + line.size();
      size_t done = 0;
      int penX = x + outline;
      while (done < line.size()) {
        SDL_Color pieceColour = color;
        size_t end = line.size();
        for (const MarkedText::Colour& c : marked.colours) {
          if (c.begin <= start + done) {
            pieceColour = c.set
                              ? SDL_Color{static_cast<Uint8>(c.rgba >> 24), static_cast<Uint8>(c.rgba >> 16),
                                          static_cast<Uint8>(c.rgba >> 8), static_cast<Uint8>(c.rgba)}
                              : color;
          } else {
            end = std::min(end, c.begin - start);
            break;
          }
        }
        const std::string piece = line.substr(done, end - done);
        if (SDL_Surface* s = TTF_RenderUTF8_Blended(font, piece.c_str(), pieceColour)) {
          SDL_Rect at{penX, y + outline, s->w, s->h};
          SDL_BlitSurface(s, nullptr, canvas, &at);
          SDL_FreeSurface(s);
        }
        penX += fonts_.LineWidth(piece, block.pixelSize, 0);
        done = end;
      }
    }
    y += block.lineSkip;
  }
  t.texture.reset(SDL_CreateTextureFromSurface(renderer_, canvas));
  t.serial = ++serials_;
  t.w = canvas->w;
  t.h = canvas->h;
  SDL_FreeSurface(canvas);
  if (t.texture) SDL_SetTextureBlendMode(t.texture.get(), SDL_BLENDMODE_BLEND);
}

}  // namespace hv::app
