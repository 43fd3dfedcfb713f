/*
 * Converts points between window coordinates and canvas units by way of output pixels, using the
 * scale and offsets that Fit works out.
 */
#include "app/letterbox.h"

#include <algorithm>
#include <cmath>

namespace hv::app {

Letterbox Letterbox::Fit(int windowW, int windowH, int outputW, int outputH) {
  Letterbox box;
  box.windowW = std::max(1, windowW);
  box.windowH = std::max(1, windowH);
  box.outputW = outputW;
  box.outputH = outputH;
  // The tighter side decides: a 1920 x 1080 output gives min(1.778, 0.5625) = 0.5625, a canvas
  // 607.5 pixels wide and an offsetX of floor(656.25) = 656.
  box.scale = std::min(outputW / kCanvasWidth, outputH / kCanvasHeight);
  if (!(box.scale > 0)) box.scale = 0.01f;
  box.offsetX = std::floor((outputW - kCanvasWidth * box.scale) / 2);
  box.offsetY = std::floor((outputH - kCanvasHeight * box.scale) / 2);
  return box;
}

Letterbox Letterbox::Of(SDL_Window* window, SDL_Renderer* renderer) {
  int winW = 1, winH = 1, outW = 0, outH = 0;
  if (window) SDL_GetWindowSize(window, &winW, &winH);
  if (renderer) SDL_GetRendererOutputSize(renderer, &outW, &outH);
  return Fit(winW, winH, outW, outH);
}

SDL_FPoint Letterbox::ToCanvas(float windowX, float windowY) const {
  const float px = windowX * outputW / windowW, py = windowY * outputH / windowH;
  return {(px - offsetX) / scale, (py - offsetY) / scale};
}

SDL_FPoint Letterbox::ToWindow(float canvasX, float canvasY) const {
  // Fit keeps a zero output size as it is, so the divisors are raised to 1 here.
  const float outW = static_cast<float>(std::max(1, outputW)),
              outH = static_cast<float>(std::max(1, outputH));
  return {(offsetX + canvasX * scale) * windowW / outW, (offsetY + canvasY * scale) * windowH / outH};
}

}  // namespace hv::app
