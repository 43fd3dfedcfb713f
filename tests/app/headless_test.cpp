// Every test of the window runs headless: no display and no sound card are needed. A driver chosen
// in the environment is kept.
#include <cstdlib>

namespace {

const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", /*overwrite=*/0);
  setenv("SDL_AUDIODRIVER", "dummy", /*overwrite=*/0);
  return true;
}();

}  // namespace

// Fontconfig, the sound and video drivers keep caches for the life of the process; they are not leaks
// of the game.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libSDL2\nleak:libdbus\nleak:libX11\nleak:libasound\n";
}
