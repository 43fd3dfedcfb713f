#pragma once
// Draws the shown screen's objects on the 1080 x 1920 portrait canvas, scaled to fit the window and
// letterboxed: images and panels from our SVG art, labels laid out to fit their box, buttons, text
// fields and sliders. Every drawn piece is also listed (in canvas units) so that tests can check that
// text stays in its box and nothing is drawn off the canvas.
#include <SDL.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/draw_list.h"
#include "app/letterbox.h"
#include "app/raster_cache.h"
#include "app/text.h"
#include "engine/engine.h"
#include "platform/log.h"

namespace hv::app {

struct CanvasRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool Contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// One drawn piece, for checks.
struct DrawnPiece {
  const engine::GameObject* object = nullptr;  // nullptr for the number pad's pieces
  std::string what;                            // "image", "text", "button", ...
  CanvasRect rect;                             // where it was drawn
  CanvasRect box;                              // for text: the box it had to fit in
  bool fits = true;                            // for text: it fitted at a size not below the minimum
  SDL_Color tint{255, 255, 255, 255};          // for pictures: how they were dimmed or darkened
  double angle = 0;                            // for pictures: how far turned, in degrees
};

// How the window asks a piece of the screen to look this frame.
struct DrawState {
  double now = 0;             // seconds, for the window's own animations (the waiting spinner)
  uint64_t focusedField = 0;  // object id
  // The game's language: picks a field's placeholder and shows its flag as the chosen one.
  std::string language = "en";
  bool caretOn = false;
  // Object id -> scale of its tap pulse (1 = none).
  std::unordered_map<uint64_t, float> pulses;
  // Buttons held down by a pointer, and those whose price the player cannot pay (they stay pressable).
  std::unordered_set<uint64_t> pressed;
  std::unordered_set<uint64_t> unaffordable;
};

class Renderer {
 public:
  Renderer(SDL_Renderer* renderer, std::string artDir, FontSet& fonts, Log& log);
  Renderer(const Renderer&) = delete;
  // Where rasterised art is kept between starts; empty (the default) keeps none.
  void SetRasterCache(std::string folder) { rasterCache_ = RasterCache(std::move(folder)); }
  Renderer& operator=(const Renderer&) = delete;

  // Starts a frame with the canvas where `letterbox` puts it and clears it, the bars included.
  void BeginFrame(const Letterbox& letterbox);
  // The same with the canvas fitted into the renderer's output as it is now.
  void BeginFrame();
  // Draws every shown object, top-level objects first and each object below its children.
  void DrawScreen(const engine::Engine& engine, const DrawState& state);
  // Drawing primitives in canvas units, for the window's own overlays.
  void DrawImage(const std::string& file, CanvasRect rect, const engine::GameObject* object = nullptr,
                 const char* what = "image", SDL_Color tint = {255, 255, 255, 255}, double angle = 0);
  void DrawText(std::string_view text, CanvasRect box, float fontSize, const nlohmann::json& style,
                const engine::GameObject* object = nullptr, float k = 1);
  void FillRect(CanvasRect rect, SDL_Color color);
  // Sends the frame's drawing to the output, unless it draws exactly what the output shows already
  // (an idle screen) and `redraw` is false. True when the output was drawn and wants presenting.
  bool Flush(bool redraw = false);
  // The parts of the output the last Flush drew; empty when it drew all of it.
  const std::vector<SDL_Rect>& Updated() const { return list_.Updated(); }
  // True when the output keeps its pixels between frames, so that only the updated parts need
  // showing.
  bool OutputKeepsPixels() const { return outputKeeps_; }
  // Frees cached textures and text layouts unused for a while.
  void EndFrame();

  const std::vector<DrawnPiece>& Pieces() const { return pieces_; }
  // Pixels of the output per canvas unit, and where the canvas sits in the output.
  float Scale() const { return box_.scale; }
  SDL_FPoint Offset() const { return {box_.offsetX, box_.offsetY}; }

  // Lays out a label's text as it would be drawn (for checks of hidden labels too).
  TextBlock LayoutLabel(const engine::GameObject& label);

 private:
  struct Texture {
    TexturePtr texture;
    int w = 0, h = 0;
    int64_t lastUsed = 0;
    uint64_t serial = 0;  // tells textures apart in the drawing of a frame, even at a reused address
    bool opaque = false;  // no pixel lets what is under it show through
    // The average colours of the picture's rows along its top and bottom edges; transparent where
    // a row has gaps.
    SDL_Color topEdge{}, bottomEdge{};
  };
  // Everything that decides how a text is laid out and drawn.
  struct TextKey {
    std::string text;
    int boxW = 0, boxH = 0, size = 0, minSize = 0, outline = 0, align = 0;
    uint32_t color = 0, outlineColor = 0;
  };
  struct TextKeyView {
    std::string_view text;
    int boxW = 0, boxH = 0, size = 0, minSize = 0, outline = 0, align = 0;
    uint32_t color = 0, outlineColor = 0;
  };
  struct TextKeyLess {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::tie(a.boxW, a.boxH, a.size, a.minSize, a.outline, a.align, a.color, a.outlineColor) <
                 std::tie(b.boxW, b.boxH, b.size, b.minSize, b.outline, b.align, b.color, b.outlineColor) ||
             (std::tie(a.boxW, a.boxH, a.size, a.minSize, a.outline, a.align, a.color, a.outlineColor) ==
                  std::tie(b.boxW, b.boxH, b.size, b.minSize, b.outline, b.align, b.color, b.outlineColor) &&
              std::string_view(a.text) < std::string_view(b.text));
    }
  };
  struct LaidOutText {
    TextBlock block;
    MarkedText marked;  // the text without its colour tags, and where its colours change
    Texture texture;    // drawn when first needed
    bool drawn = false;
    int64_t lastUsed = 0;
  };
  void DrawObject(const engine::GameObject& object, float scale, float tx, float ty, const DrawState& state);
  Texture* ImageTexture(const std::string& file, int pixelW, int pixelH);
  const Texture* ScaledTexture(const Texture& art, int w, int h);
  LaidOutText& Text(const TextKeyView& key);
  void DrawTextTexture(LaidOutText& text, SDL_Color color, SDL_Color outlineColor, int outline, int align);
  SDL_Rect ToPixels(CanvasRect rect) const;
  void Clip(const SDL_Rect* rect);
  void ContinueIntoBars(const Texture& picture, CanvasRect rect);
  void Fill(const SDL_Rect& rect, SDL_Color color, SDL_BlendMode blend);
  void Copy(const Texture& texture, const SDL_Rect& dest, SDL_Color tint = {255, 255, 255, 255},
            double angle = 0);

  SDL_Renderer* renderer_;
  std::string artDir_;
  RasterCache rasterCache_{""};
  FontSet& fonts_;
  Log& log_;
  Letterbox box_;
  float artScale_ = 1;  // the tap pulse's scale of the object being drawn
  int64_t frame_ = 0;
  std::vector<DrawnPiece> pieces_;
  uint64_t serials_ = 0;
  DrawList list_;
  std::map<std::tuple<std::string, int, int>, Texture> images_;
  SDL_Rect canvas_{};          // the canvas in output pixels, this frame
  bool clipIsCanvas_ = false;  // drawing is clipped to the canvas itself (not to a panel in it)
  bool prescale_ = false;
  bool outputKeeps_ = false;                                  // pictures are kept at their shown size
  std::map<std::tuple<uint64_t, int, int>, Texture> scaled_;  // (picture, width, height)
  std::map<TextKey, LaidOutText, TextKeyLess> texts_;
  std::map<std::string, bool> missing_;  // art files reported missing once
};

// A label's text as it is drawn: a style with "bullets": true puts each "- " item that follows a run
// of spaces on a line of its own.
std::string LabelText(const engine::GameObject& label);

// The text size and colours a label's style asks for.
float StyleFontSize(const nlohmann::json& style, float fallback);

}  // namespace hv::app
