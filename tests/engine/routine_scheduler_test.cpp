// The routine scheduler against a plain model of it: random starts, stops, owner stops and passes,
// with steps that start and stop routines themselves, must run the same routines in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "engine/routines.h"

namespace hv::testing {
namespace {

using engine::RoutineId;
using engine::RoutineScheduler;

// The scheduler's rules written the slow, obvious way: a list scanned for the earliest due routine.
class ModelScheduler {
 public:
  int Start(uint64_t owner, double due, bool startedInPass) {
    routines_.push_back({next_, owner, due, startedInPass});
    return next_++;
  }
  void Stop(int handle) {
    std::erase_if(routines_, [&](const Entry& e) { return e.handle == handle; });
  }
  void StopOwnedBy(uint64_t owner) {
    std::erase_if(routines_, [&](const Entry& e) { return e.owner == owner; });
  }
  // The earliest routine due by `now` that was not started in this pass; -1 when none.
  int TakeDue(double now) {
    auto best = routines_.end();
    for (auto it = routines_.begin(); it != routines_.end(); ++it) {
      if (it->startedInPass || it->due > now + 1e-7) continue;
      if (best == routines_.end() || it->due < best->due) best = it;  // ties keep start order
    }
    if (best == routines_.end()) return -1;
    const int handle = best->handle;
    routines_.erase(best);
    return handle;
  }
  void EndPass() {
    for (auto& e : routines_) e.startedInPass = false;
  }
  size_t Count() const { return routines_.size(); }
  std::vector<int> Handles() const {
    std::vector<int> out;
    for (const auto& e : routines_) out.push_back(e.handle);
    return out;
  }

 private:
  struct Entry {
    int handle;
    uint64_t owner;
    double due;
    bool startedInPass;
  };
  std::vector<Entry> routines_;
  int next_ = 0;
};

// Random starts, stops, owner stops and passes on both schedulers. Waits are whole multiples of
// `waitUnit` (so that due times often meet exactly) and each pass moves the clock by `passStep`.
class ModelPlay {
 public:
  ModelPlay(uint32_t seed, double waitUnit, double passStep)
      : rng_(seed), waitUnit_(waitUnit), passStep_(passStep) {}

  void Play(int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const uint32_t action = rng_() % 10;
      if (action < 5) {
        StartBoth(false);
      } else if (action == 5) {
        StopRandom();
      } else if (action == 6) {
        const uint64_t owner = 1 + rng_() % 3;
        model_.StopOwnedBy(owner);
        real_.StopOwnedBy(OwnerOf(owner));
      } else {
        now_ += passStep_;
        ModelScheduler before = model_;
        ran_.clear();
        stoppedInPass_.clear();
        real_.RunDue(now_);
        // What was due before the pass, in due order, less what a step of this pass stopped first.
        std::vector<int> expected;
        for (int handle = before.TakeDue(now_); handle != -1; handle = before.TakeDue(now_)) {
          const bool stoppedEarlier =
              std::find(stoppedInPass_.begin(), stoppedInPass_.end(), handle) != stoppedInPass_.end() &&
              std::find(ran_.begin(), ran_.end(), handle) == ran_.end();
          if (!stoppedEarlier) expected.push_back(handle);
        }
        ASSERT_EQ(ran_, expected) << "round " << round;
        model_.EndPass();
      }
      ASSERT_EQ(real_.LiveCount(), model_.Count()) << "round " << round;
    }
  }

 private:
  void StartBoth(bool inPass) {
    const uint64_t owner = rng_() % 4;  // 0: no owner
    const double wait = static_cast<double>(rng_() % 8) * waitUnit_;
    // Due times lie on the scheduler's grid of 2^-24 s.
    const double due = std::round((now_ + wait) * 0x1p24) / 0x1p24;
    const int handle = model_.Start(owner, due, inPass);
    ids_.resize(static_cast<size_t>(handle) + 1);
    ids_[static_cast<size_t>(handle)] =
        real_.Start(OwnerOf(owner), now_, wait, [this, handle] { Ran(handle); });
  }
  // A running step sometimes starts another routine and sometimes stops a live one; both schedulers
  // hear of it at once.
  void Ran(int handle) {
    ran_.push_back(handle);
    model_.Stop(handle);
    if (rng_() % 3 == 0) StartBoth(true);
    if (rng_() % 4 == 0) StopRandom();
  }
  void StopRandom() {
    const std::vector<int> live = model_.Handles();
    if (live.empty()) return;
    const int handle = live[rng_() % live.size()];
    model_.Stop(handle);
    stoppedInPass_.push_back(handle);
    real_.Stop(ids_[static_cast<size_t>(handle)]);
  }

  engine::RoutineOwner* OwnerOf(uint64_t owner) { return owner == 0 ? nullptr : &owners_[owner]; }

  std::mt19937 rng_;
  double waitUnit_;
  double passStep_;
  engine::RoutineOwner owners_[4];
  ModelScheduler model_;
  RoutineScheduler real_;
  std::vector<RoutineId> ids_;
  std::vector<int> ran_;
  std::vector<int> stoppedInPass_;
  double now_ = 0;
};

class SchedulerAgainstModel : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SchedulerAgainstModel, RunsTheSameRoutinesInTheSameOrder) {
  ModelPlay(GetParam(), 0.05, 0.05).Play(400);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SchedulerAgainstModel, ::testing::Values(1u, 2u, 3u, 42u, 2026u));

// Routines waiting from a frame to days: their buckets sit on the wheel's upper levels and move down
// as it turns, and passes that cross many ticks at once skip the empty ones; the order must hold.
struct TimeScaleCase {
  const char* name;
  double waitUnit;
  double passStep;
};

class SchedulerAgainstModelAtTimeScale : public ::testing::TestWithParam<TimeScaleCase> {};

TEST_P(SchedulerAgainstModelAtTimeScale, RunsTheSameRoutinesInTheSameOrder) {
  for (uint32_t seed : {7u, 8u, 9u}) {
    SCOPED_TRACE(seed);
    ModelPlay(seed, GetParam().waitUnit, GetParam().passStep).Play(600);
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, SchedulerAgainstModelAtTimeScale,
                         ::testing::Values(TimeScaleCase{"frames_within_one_tick", 1.0 / 256, 1.0 / 512},
                                           TimeScaleCase{"passes_longer_than_waits", 0.3, 1.7},
                                           TimeScaleCase{"seconds_across_the_first_level", 2.5, 1.25},
                                           TimeScaleCase{"minutes_on_the_second_level", 40, 15},
                                           TimeScaleCase{"hours_moving_down_two_levels", 3000, 700},
                                           TimeScaleCase{"days_in_big_passes", 50000, 30000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two waits that end at one instant of play, begun in frames of 1/60 s: the double sums of frame time
// and wait come out a last bit apart, the later-begun one first, yet both must run in start order.
struct SameInstantCase {
  const char* name;
  int firstFrame;
  double firstWait;
  int secondFrame;
  double secondWait;
};

void PrintTo(const SameInstantCase& c, std::ostream* out) { *out << c.name; }

class WaitsEndingTogether : public ::testing::TestWithParam<SameInstantCase> {};

TEST_P(WaitsEndingTogether, RunInStartOrder) {
  const SameInstantCase& c = GetParam();
  const double first = c.firstFrame / 60.0;
  const double second = c.secondFrame / 60.0;
  ASSERT_LT(second + c.secondWait, first + c.firstWait) << "the case no longer shows the rounding";
  RoutineScheduler scheduler;
  std::vector<int> ran;
  scheduler.Start(nullptr, first, c.firstWait, [&ran] { ran.push_back(1); });
  scheduler.Start(nullptr, second, c.secondWait, [&ran] { ran.push_back(2); });
  scheduler.RunDue(second + c.secondWait);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WaitsEndingTogether,
    ::testing::Values(SameInstantCase{"coin_growth_and_shrink_at_2_s", 111, 0.2, 117, 0.1},
                      SameInstantCase{"coin_growth_and_shrink_past_32_s", 1924, 0.2, 1930, 0.1},
                      SameInstantCase{"coin_lifetime_and_growth_at_3_s", 183, 5, 471, 0.2},
                      SameInstantCase{"coin_lifetime_and_growth_at_59_s", 3545, 5, 3833, 0.2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoutineScheduler, AClockOfNaNNeverComesAndHoldsNothingBack) {
  RoutineScheduler scheduler;
  std::vector<int> ran;
  scheduler.Start(nullptr, std::nan(""), 0, [&ran] { ran.push_back(0); });
  scheduler.Start(nullptr, 0, 0.5, [&ran] { ran.push_back(1); });
  scheduler.Start(nullptr, 0, 1e6, [&ran] { ran.push_back(2); });
  scheduler.RunDue(1);
  scheduler.RunDue(2e6);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(scheduler.LiveCount(), 1u);
}

TEST(RoutineStep, LargeCapturesStillRunAndAreFreed) {
  RoutineScheduler scheduler;
  auto counter = std::make_shared<int>(0);
  struct Big {
    std::shared_ptr<int> counter;
    char padding[200];
    void operator()() const { ++*counter; }
  };
  engine::RoutineOwner owner;
  scheduler.Start(&owner, 0, 0, Big{counter, {}});
  scheduler.Start(&owner, 0, 5, Big{counter, {}});
  scheduler.RunDue(0);
  EXPECT_EQ(*counter, 1);
  scheduler.StopOwnedBy(&owner);
  EXPECT_EQ(counter.use_count(), 1) << "a stopped routine's captures are released";
}

TEST(RoutineOwner, OutlivesItsSchedulerAndServesTheNextOne) {
  engine::RoutineOwner owner;
  {
    RoutineScheduler first;
    first.Start(&owner, 0, 1, [] {});
    first.Start(&owner, 0, 2, [] {});
  }
  RoutineScheduler second;
  int ran = 0;
  second.Start(&owner, 0, 0, [&ran] { ++ran; });
  second.RunDue(0);
  EXPECT_EQ(ran, 1);
  second.Start(&owner, 0, 1, [] {});
  second.StopOwnedBy(&owner);
  EXPECT_EQ(second.LiveCount(), 0u);
}

}  // namespace
}  // namespace hv::testing
