#pragma once
// The game's frames run at 60 a second of real time, whatever the display's rate: the play time of
// every frame is the same sixtieth of a second, so timed routines, and with them the income, keep
// the same pace on a 144 Hz monitor as on a 60 Hz one. Drawing follows the frames that ran.
#include <cstdint>
#include <string>

namespace hv::app {

class FramePacer {
 public:
  static constexpr int kFramesPerSecond = 60;
  static constexpr double kFrameSeconds = 1.0 / kFramesPerSecond;
  // A stall longer than this many frames (a dragged window, a suspended machine) is not played back.
  static constexpr int64_t kMaxCatchUp = 15;

  // `ticksPerSecond` is the rate of the clock handed to Start and Due; `startTicks` is now.
  FramePacer(uint64_t ticksPerSecond, uint64_t startTicks);
  // The number of game frames due at `nowTicks`; they count as run once returned.
  int Due(uint64_t nowTicks);
  // The clock tick at which the next frame falls due.
  uint64_t NextDueTicks() const;
  // Game frames run so far (skipped ones not included).
  int64_t FramesRun() const { return run_; }

 private:
  uint64_t Slack() const { return ticksPerSecond_ / (4 * kFramesPerSecond); }
  uint64_t ticksPerSecond_;
  uint64_t start_;
  int64_t counted_ = 0;  // frames due so far, run or skipped
  int64_t run_ = 0;
};

// The timing of the frames that ran, for benchmarks: how many, how many were drawn, and the longest
// wait between two runs of frames (a player sees it as a stutter).
struct FrameTimes {
  int64_t frames = 0;
  int64_t drawn = 0;
  double longestGapSeconds = 0;
  // The longest gap less the time the loop's thread stood ready to run while other processes had
  // every core: what the game itself made the player wait, on a machine shared with other work.
  double longestOwnGapSeconds = 0;
  // Frames ran at `seconds` (real time); `drawn` when they changed what the window shows;
  // `readySeconds` is the loop thread's whole time ready without a core so far (RunQueueWait).
  void Ran(double seconds, int count, bool wasDrawn, double readySeconds = 0);
  std::string Text() const;

 private:
  double last_ = -1;
  double lastReady_ = 0;
};

// The calling thread's whole time ready to run but without a core, in seconds, as the kernel counts
// it (/proc/thread-self/schedstat); 0 where it does not.
class RunQueueWait {
 public:
  RunQueueWait();
  ~RunQueueWait();
  RunQueueWait(const RunQueueWait&) = delete;
  RunQueueWait& operator=(const RunQueueWait&) = delete;
  double Seconds() const;

 private:
  int fd_ = -1;
};

}  // namespace hv::app
