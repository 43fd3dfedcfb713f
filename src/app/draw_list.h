#pragma once
// A frame's drawing, kept as a list of steps until the frame ends: a frame that draws exactly what
// the output shows already is left undrawn, and what lies wholly under a picture without see-through
// pixels is not drawn at all.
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
  std::vector<Op> ops_;    // this frame's drawing
  std::vector<Op> shown_;  // what the output shows
};

}  // namespace hv::app
