// Draws an SVG file into a square PNG of the given size: the web build's home-screen icons from the
// game's own art. Usage: svg_png IN.svg OUT.png SIZE
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: svg_png IN.svg OUT.png SIZE\n");
    return 2;
  }
  int size = std::atoi(argv[3]);
  if (size < 16 || size > 4096) {
    std::fprintf(stderr, "svg_png: size %s is not in 16..4096\n", argv[3]);
    return 2;
  }
  SDL_RWops* in = SDL_RWFromFile(argv[1], "rb");
  SDL_Surface* art = in ? IMG_LoadSizedSVG_RW(in, size * 4 / 5, size * 4 / 5) : nullptr;
  if (in) SDL_RWclose(in);
  if (!art) {
    std::fprintf(stderr, "svg_png: cannot read %s: %s\n", argv[1], IMG_GetError());
    return 1;
  }
  // The art centred on the game's dark brown, as the page's loading screen shows it.
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_FillRect(icon, nullptr, SDL_MapRGB(icon->format, 0x2b, 0x1d, 0x14));
  SDL_Rect at{(size - art->w) / 2, (size - art->h) / 2, art->w, art->h};
  SDL_BlitSurface(art, nullptr, icon, &at);
  int rc = IMG_SavePNG(icon, argv[2]);
  SDL_FreeSurface(icon);
  SDL_FreeSurface(art);
  if (rc != 0) {
    std::fprintf(stderr, "svg_png: cannot write %s: %s\n", argv[2], IMG_GetError());
    return 1;
  }
  return 0;
}
