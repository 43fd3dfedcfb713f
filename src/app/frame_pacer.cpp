#include "app/frame_pacer.h"

#include <algorithm>

namespace hv::app {

FramePacer::FramePacer(uint64_t ticksPerSecond, uint64_t startTicks)
    : ticksPerSecond_(std::max<uint64_t>(1, ticksPerSecond)), start_(startTicks) {}

int FramePacer::Due(uint64_t nowTicks) {
  if (nowTicks < start_) return 0;
  // Whole frames since the start, counted from the start so that rounding never drifts. A frame
  // may run a quarter of a frame early, so that a display refreshing at 60 Hz, whose refreshes
  // wobble around the frames' edges, gets one frame each time rather than none and then two.
  const uint64_t elapsed = nowTicks - start_ + Slack();
  const auto due = static_cast<int64_t>(elapsed / ticksPerSecond_ * kFramesPerSecond +
                                        elapsed % ticksPerSecond_ * kFramesPerSecond / ticksPerSecond_);
  int64_t n = due - counted_;
  if (n <= 0) return 0;
  counted_ = due;
  n = std::min(n, kMaxCatchUp);
  run_ += n;
  return static_cast<int>(n);
}

uint64_t FramePacer::NextDueTicks() const {
  // The first tick at which floor((elapsed + slack) * 60 / rate) reaches counted_ + 1.
  const auto next = static_cast<uint64_t>(counted_ + 1);
  const uint64_t whole = next / kFramesPerSecond, part = next % kFramesPerSecond;
  const uint64_t at =
      start_ + whole * ticksPerSecond_ + (part * ticksPerSecond_ + kFramesPerSecond - 1) / kFramesPerSecond;
  return at - Slack();
}

void FrameTimes::Ran(double seconds, int count, bool wasDrawn) {
  frames += count;
  drawn += wasDrawn;
  if (last_ >= 0) longestGapSeconds = std::max(longestGapSeconds, seconds - last_);
  last_ = seconds;
}

std::string FrameTimes::Text() const {
  return "frames " + std::to_string(frames) + "\ndrawn " + std::to_string(drawn) + "\nlongest_gap_ms " +
         std::to_string(static_cast<int64_t>(longestGapSeconds * 1000 + 0.5)) + "\n";
}

}  // namespace hv::app
