#pragma once
// Where the 1080 x 1920 portrait canvas sits in the window: scaled to fit the output and centred,
// with bars beside or above it. Window coordinates and output pixels differ on high-density screens,
// so both sizes are kept.
#include <SDL.h>

namespace hv::app {

inline constexpr float kCanvasWidth = 1080;
inline constexpr float kCanvasHeight = 1920;

struct Letterbox {
  float scale = 0.5f;              // output pixels per canvas unit
  float offsetX = 0, offsetY = 0;  // where the canvas starts in the output, in whole pixels
  int outputW = 0, outputH = 0;
  int windowW = 1, windowH = 1;

  // The canvas fitted into an output of `outputW` x `outputH` pixels shown in a window of
  // `windowW` x `windowH` coordinates. A zero-sized output gets a tiny positive scale.
  static Letterbox Fit(int windowW, int windowH, int outputW, int outputH);
  // The letterbox of a renderer's output in its window.
  static Letterbox Of(SDL_Window* window, SDL_Renderer* renderer);

  // A point in window coordinates on the canvas, and back.
  SDL_FPoint ToCanvas(float windowX, float windowY) const;
  SDL_FPoint ToWindow(float canvasX, float canvasY) const;
};

}  // namespace hv::app
