#pragma once
// A frame's drawing, kept as a list of steps until the frame ends: a frame that draws exactly what
// the output shows already is left undrawn, and what lies wholly under a picture without see-through
// pixels is not drawn at all. Where the renderer can draw into a texture, the frame is kept in one
// (the canvas): a frame that differs from the last in a few places redraws only those places there,
// and the canvas is copied to the output, so what does not move is drawn once.
#include <SDL.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace hv::app {

struct TextureDeleter {
  void operator()(SDL_Texture* texture) const {
    if (texture) SDL_DestroyTexture(texture);
  }
};
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;

class DrawList {
 public:
  DrawList() = default;
  ~DrawList();
  DrawList(const DrawList&) = delete;
  DrawList& operator=(const DrawList&) = delete;

  // Starts a new frame's list (the last one drawn is kept for comparison).
  void Begin() { ops_.clear(); }
  // Limits what follows to `rect`, or lifts the limit (nullptr).
  void Clip(const SDL_Rect* rect);
  void Clear(SDL_Color color);
  void Fill(const SDL_Rect& rect, SDL_Color color, SDL_BlendMode blend);
  // `serial` tells textures apart even at a reused address; `texture` must live until the frame ends.
  // A `tint` other than white multiplies the picture's colours and see-through.
  // `angle` turns it clockwise about its centre, in degrees.
  void Copy(SDL_Texture* texture, uint64_t serial, bool opaque, const SDL_Rect& dest,
            SDL_Color tint = {255, 255, 255, 255}, double angle = 0);
  // Draws the list into an output of `outputW` x `outputH` pixels, unless it draws exactly what the
  // output shows already and `redraw` is false. True when the output was drawn and wants presenting.
  bool Flush(SDL_Renderer* renderer, int outputW, int outputH, bool redraw);
  // Draws every frame whole onto the output, as without a canvas (for checks).
  void SetWholeFrames(bool whole) { whole_ = whole; }
  // The output keeps what was drawn on it from frame to frame (a software renderer's window
  // surface): parts are redrawn on it directly, with no canvas in between.
  void SetOutputKeepsPixels(bool keeps) { outputKeeps_ = keeps; }
  // The parts of the output the last Flush drew; empty when it drew the whole output.
  const std::vector<SDL_Rect>& Updated() const { return updated_; }

 private:
  struct Op {
    enum class Kind : uint8_t { Clip, NoClip, Clear, Fill, Copy };
    Kind kind = Kind::Clip;
    SDL_BlendMode blend = SDL_BLENDMODE_NONE;
    SDL_Color color{};
    SDL_Rect rect{};
    uint64_t serial = 0;
    double angle = 0;
    SDL_Texture* texture = nullptr;  // valid in the current frame only
    bool opaque = false;
    bool operator==(const Op& o) const;
  };
  struct Placed {
    SDL_Rect area{};  // where the op's fill or picture shows, inside the clip in force
    bool draws = false;
  };
  static std::vector<Placed> Place(const std::vector<Op>& ops, const SDL_Rect& output);
  // Draws the ops into the current target, only inside `area` when given (with the ops' own clips).
  void Draw(SDL_Renderer* renderer, const SDL_Rect& output, const SDL_Rect* area) const;
  // The places where this frame differs from the shown one; false when it is simpler to draw it all.
  bool Changes(const SDL_Rect& output, std::vector<SDL_Rect>& areas) const;

  std::vector<Op> ops_;    // this frame's drawing
  std::vector<Op> shown_;  // what the output shows
  TexturePtr canvas_;      // what the output shows, to redraw in parts
  int canvasW_ = 0, canvasH_ = 0;
  SDL_Renderer* canvasOf_ = nullptr;
  bool whole_ = false;
  bool outputKeeps_ = false;
  bool outputDrawn_ = false;  // the output holds the shown frame (it keeps its pixels)
  std::vector<SDL_Rect> updated_;
};

}  // namespace hv::app
