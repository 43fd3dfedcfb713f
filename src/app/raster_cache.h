#pragma once
// Pictures rasterised from the art, kept in a folder so that a later start of the game skips the
// rasteriser, which costs most of the first frame. Each file holds one picture at one size with a
// digest of the art it was made from: changed art is rasterised again. The cache is a convenience
// only: a file that is missing, damaged or of other art reads as absent, and failing to write one
// changes nothing for the player.
#include <SDL.h>

#include <string>
#include <string_view>

namespace hv::app {

class RasterCache {
 public:
  // An empty folder keeps nothing.
  explicit RasterCache(std::string folder) : folder_(std::move(folder)) {}

  // The picture of `art` named `name` asked for at w x h pixels (it may be smaller, as the rasteriser
  // keeps proportions), as an RGBA surface the caller frees; null when there is none that matches.
  SDL_Surface* Load(std::string_view name, std::string_view art, int w, int h) const;
  // Keeps the picture of `art` made for w x h for a later Load; written whole or not at all.
  void Store(std::string_view name, std::string_view art, int w, int h, SDL_Surface* picture) const;

 private:
  std::string PathOf(std::string_view name, int w, int h) const;
  std::string folder_;
};

}  // namespace hv::app
