#include "app/frame_pacer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

void FrameTimes::Ran(double seconds, int count, bool wasDrawn, double readySeconds) {
  frames += count;
  drawn += wasDrawn;
  if (last_ >= 0) {
    const double gap = seconds - last_;
    longestGapSeconds = std::max(longestGapSeconds, gap);
    longestOwnGapSeconds =
        std::max(longestOwnGapSeconds, gap - std::clamp(readySeconds - lastReady_, 0.0, gap));
  }
  last_ = seconds;
  lastReady_ = readySeconds;
}

std::string FrameTimes::Text() const {
  auto ms = [](double s) { return std::to_string(static_cast<int64_t>(s * 1000 + 0.5)); };
  return "frames " + std::to_string(frames) + "\ndrawn " + std::to_string(drawn) + "\nlongest_gap_ms " +
         ms(longestGapSeconds) + "\nlongest_gap_less_core_waits_ms " + ms(longestOwnGapSeconds) + "\n";
}

RunQueueWait::RunQueueWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}

RunQueueWait::~RunQueueWait() {
  if (fd_ >= 0) ::close(fd_);
}

double RunQueueWait::Seconds() const {
  // "time on a core, time ready without one, slices", in nanoseconds.
  char text[96];
  const ssize_t n = fd_ >= 0 ? ::pread(fd_, text, sizeof text - 1, 0) : -1;
  if (n <= 0) return 0;
  text[n] = '\0';
  unsigned long long running = 0, ready = 0;
  return std::sscanf(text, "%llu %llu", &running, &ready) == 2 ? static_cast<double>(ready) / 1e9 : 0;
}

}  // namespace hv::app
