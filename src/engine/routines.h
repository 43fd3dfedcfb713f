#pragma once
// Timed routines: a step that waits a number of seconds of play time and then runs once.
// Starting, stopping and running one cost O(log n) in the number of live routines.
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace hv::engine {

using RoutineId = uint64_t;

class RoutineScheduler {
 public:
  // Schedules `step` for `now + seconds`, owned by `owner` (0 for none); a negative or NaN wait is 0.
  RoutineId Start(uint64_t owner, double now, double seconds, std::function<void()> step);
  // Ends one routine before it runs; unknown or finished ids are ignored.
  void Stop(RoutineId id);
  // Ends every routine of that owner.
  void StopOwnedBy(uint64_t owner);
  void Clear();
  // Runs, in due order, every routine due at `now` that was not started during this same pass.
  void RunDue(double now);
  size_t LiveCount() const { return byId_.size(); }

 private:
  struct Key {
    double due;
    uint64_t seq;
    friend bool operator<(const Key& a, const Key& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    }
  };
  struct Entry {
    RoutineId id;
    uint64_t owner;
    uint64_t pass;
    std::function<void()> step;
  };
  void Forget(const Entry& entry);

  std::map<Key, Entry> queue_;
  std::unordered_map<RoutineId, Key> byId_;
  std::unordered_map<uint64_t, std::unordered_set<RoutineId>> byOwner_;
  uint64_t nextSeq_ = 1;
  uint64_t pass_ = 0;  // increments at every RunDue; routines started inside a pass wait for the next
};

}  // namespace hv::engine
