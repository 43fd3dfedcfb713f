#include "engine/routines.h"

namespace hv::engine {

namespace {
// Play time accumulates frame by frame in doubles; a routine due at exactly a frame's time must not
// slip to the next frame because of rounding in the sums.
constexpr double kDueTolerance = 1e-7;
}  // namespace

RoutineId RoutineScheduler::Start(uint64_t owner, double now, double seconds, std::function<void()> step) {
  if (!(seconds >= 0)) seconds = 0;  // a negative or NaN wait is no wait; NaN would break the order
  RoutineId id = nextSeq_++;
  Key key{now + seconds, id};
  queue_.emplace(key, Entry{id, owner, pass_, std::move(step)});
  byId_.emplace(id, key);
  if (owner != 0) byOwner_[owner].insert(id);
  return id;
}

void RoutineScheduler::Forget(const Entry& entry) {
  byId_.erase(entry.id);
  if (entry.owner != 0) {
    auto it = byOwner_.find(entry.owner);
    if (it != byOwner_.end()) {
      it->second.erase(entry.id);
      if (it->second.empty()) byOwner_.erase(it);
    }
  }
}

void RoutineScheduler::Stop(RoutineId id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  auto q = queue_.find(it->second);
  if (q != queue_.end()) {
    Entry entry = std::move(q->second);
    queue_.erase(q);
    Forget(entry);
  } else {
    byId_.erase(it);
  }
}

void RoutineScheduler::StopOwnedBy(uint64_t owner) {
  auto it = byOwner_.find(owner);
  if (it == byOwner_.end()) return;
  std::unordered_set<RoutineId> ids = std::move(it->second);
  byOwner_.erase(it);
  for (RoutineId id : ids) {
    auto k = byId_.find(id);
    if (k == byId_.end()) continue;
    queue_.erase(k->second);
    byId_.erase(k);
  }
}

void RoutineScheduler::Clear() {
  queue_.clear();
  byId_.clear();
  byOwner_.clear();
}

void RoutineScheduler::RunDue(double now) {
  ++pass_;
  const uint64_t thisPass = pass_;
  // Routines started by the steps of this pass carry this pass's number; they are set aside and
  // go back into the queue afterwards, so they run from the next frame.
  std::vector<std::pair<Key, Entry>> startedNow;
  while (!queue_.empty()) {
    auto first = queue_.begin();
    if (first->first.due > now + kDueTolerance) break;
    if (first->second.pass == thisPass) {
      startedNow.emplace_back(first->first, std::move(first->second));
      queue_.erase(first);
      continue;
    }
    Entry entry = std::move(first->second);
    queue_.erase(first);
    Forget(entry);
    entry.step();
  }
  for (auto& [key, entry] : startedNow) {
    // Stopped while set aside: its id is no longer known.
    if (byId_.count(entry.id) == 0) continue;
    queue_.emplace(key, std::move(entry));
  }
}

}  // namespace hv::engine
