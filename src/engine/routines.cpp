#include "engine/routines.h"

namespace hv::engine {

namespace {
// Play time accumulates frame by frame in doubles; a routine due at exactly a frame's time must not
// slip to the next frame because of rounding in the sums.
constexpr double kDueTolerance = 1e-7;

// Spreads due times, which come in runs, over the table.
uint64_t Mix(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return key;
}
}  // namespace

size_t RoutineScheduler::IndexTable::Home(uint64_t key) const {
  return static_cast<size_t>(Mix(key)) & (cells_.size() - 1);
}

uint32_t RoutineScheduler::IndexTable::Find(uint64_t key) const {
  if (cells_.empty()) return kNone;
  for (size_t i = Home(key);; i = (i + 1) & (cells_.size() - 1)) {
    if (cells_[i].second == kNone) return kNone;
    if (cells_[i].first == key) return cells_[i].second;
  }
}

void RoutineScheduler::IndexTable::Set(uint64_t key, uint32_t value) {
  if (value != kNone && (used_ + 1) * 4 > cells_.size() * 3) Grow();
  if (cells_.empty()) return;
  for (size_t i = Home(key);; i = (i + 1) & (cells_.size() - 1)) {
    if (cells_[i].second == kNone) {
      if (value != kNone) {
        cells_[i] = {key, value};
        ++used_;
      }
      return;
    }
    if (cells_[i].first == key) {
      if (value == kNone) {
        Erase(i);
      } else {
        cells_[i].second = value;
      }
      return;
    }
  }
}

// Backward-shift deletion keeps every probe chain unbroken without tombstones.
void RoutineScheduler::IndexTable::Erase(size_t cell) {
  const size_t mask = cells_.size() - 1;
  size_t hole = cell;
  for (size_t i = (cell + 1) & mask; cells_[i].second != kNone; i = (i + 1) & mask) {
    const size_t home = Home(cells_[i].first);
    // The entry may move into the hole when its home does not lie cyclically in (hole, i].
    const bool homeBetween = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (!homeBetween) {
      cells_[hole] = cells_[i];
      hole = i;
    }
  }
  cells_[hole] = {0, kNone};
  --used_;
}

void RoutineScheduler::IndexTable::Grow() {
  std::vector<std::pair<uint64_t, uint32_t>> old = std::move(cells_);
  cells_.assign(old.empty() ? 64 : old.size() * 2, {0, kNone});
  used_ = 0;
  for (const auto& [key, value] : old) {
    if (value != kNone) Set(key, value);
  }
}

void RoutineScheduler::IndexTable::Clear() {
  for (auto& cell : cells_) cell = {0, kNone};
  used_ = 0;
}

void RoutineScheduler::HeapPush(uint32_t bucket) {
  const HeapEntry entry{buckets_[bucket].due, bucket};
  auto pos = static_cast<uint32_t>(heap_.size());
  heap_.push_back(entry);
  while (pos > 0) {
    const uint32_t parent = (pos - 1) / kArity;
    if (!(entry.due < heap_[parent].due)) break;
    heap_[pos] = heap_[parent];
    pos = parent;
  }
  heap_[pos] = entry;
}

void RoutineScheduler::HeapPop() {
  const HeapEntry last = heap_.back();
  heap_.pop_back();
  if (heap_.empty()) return;
  const auto size = static_cast<uint32_t>(heap_.size());
  uint32_t pos = 0;
  while (true) {
    const uint32_t first = kArity * pos + 1;
    if (first >= size) break;
    uint32_t best = first;
    const uint32_t end = first + kArity < size ? first + kArity : size;
    for (uint32_t child = first + 1; child < end; ++child) {
      if (heap_[child].due < heap_[best].due) best = child;
    }
    if (!(heap_[best].due < last.due)) break;
    heap_[pos] = heap_[best];
    pos = best;
  }
  heap_[pos] = last;
}

// Inlined into its callers: it runs for every routine, and a call costs as much as its body.
[[gnu::always_inline]] inline void RoutineScheduler::AddToBucket(uint32_t slot) {
  Slot& s = slots_[slot];
  const uint64_t key = DueKey(s.due);
  uint32_t bucket = cachedBucket_ != kNone && cachedDueKey_ == key ? cachedBucket_ : bucketOfDue_.Find(key);
  if (bucket == kNone) {
    if (!freeBuckets_.empty()) {
      bucket = freeBuckets_.back();
      freeBuckets_.pop_back();
    } else {
      bucket = static_cast<uint32_t>(buckets_.size());
      buckets_.emplace_back();
    }
    buckets_[bucket] = Bucket{s.due, kNone, kNone};
    bucketOfDue_.Set(key, bucket);
    HeapPush(bucket);
  }
  cachedDueKey_ = key;
  cachedBucket_ = bucket;
  // Appending keeps each bucket in start order: a routine only ever joins after every older one.
  Bucket& b = buckets_[bucket];
  s.bucket = bucket;
  s.prev = b.last;
  s.next = kNone;
  if (b.last != kNone) {
    slots_[b.last].next = slot;
  } else {
    b.first = slot;
  }
  b.last = slot;
}

// Inlined into its callers: it runs for every routine, and a call costs as much as its body.
[[gnu::always_inline]] inline void RoutineScheduler::LinkOwner(uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.owner == nullptr) return;
  const uint32_t head = s.owner->first;
  s.ownerPrev = kNone;
  s.ownerNext = head;
  if (head != kNone) slots_[head].ownerPrev = slot;
  s.owner->first = slot;
}

// Inlined into its callers: it runs for every routine, and a call costs as much as its body.
[[gnu::always_inline]] inline void RoutineScheduler::UnlinkOwner(uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.owner == nullptr) return;
  if (s.ownerPrev != kNone) {
    slots_[s.ownerPrev].ownerNext = s.ownerNext;
  } else {
    s.owner->first = s.ownerNext;
  }
  if (s.ownerNext != kNone) slots_[s.ownerNext].ownerPrev = s.ownerPrev;
  s.ownerPrev = s.ownerNext = kNone;
}

// Inlined into its callers: it runs for every routine, and a call costs as much as its body.
[[gnu::always_inline]] inline void RoutineScheduler::Release(uint32_t slot) {
  Slot& s = slots_[slot];
  // A routine set aside during a pass stays in that list; the pass skips it by its generation.
  if (s.bucket != kStartedInPass) {
    Bucket& b = buckets_[s.bucket];
    if (s.prev != kNone) {
      slots_[s.prev].next = s.next;
    } else {
      b.first = s.next;
    }
    if (s.next != kNone) {
      slots_[s.next].prev = s.prev;
    } else {
      b.last = s.prev;
    }
  }
  UnlinkOwner(slot);
  s.owner = nullptr;
  s.bucket = kNone;
  s.prev = s.next = kNone;
  ++s.generation;
  if (s.generation == 0) s.generation = 1;  // ids are never 0
  freeSlots_.push_back(slot);
  --live_;
}

RoutineId RoutineScheduler::Start(RoutineOwner* owner, double now, double seconds, RoutineStep&& step) {
  if (!(seconds >= 0)) seconds = 0;  // a negative or NaN wait is no wait; NaN would break the order
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[slot];
  s.step = std::move(step);
  s.due = now + seconds + 0.0;  // adding +0 makes -0 into +0: one due time, one bucket
  s.owner = owner;
  LinkOwner(slot);
  ++live_;
  if (running_ && s.due <= runningUntil_) {
    s.bucket = kStartedInPass;
    startedInPass_.emplace_back(slot, s.generation);
  } else {
    AddToBucket(slot);
  }
  return MakeId(slot, s.generation);
}

void RoutineScheduler::Stop(RoutineId id) {
  const auto slot = static_cast<uint32_t>(id & 0xffffffffu);
  const auto generation = static_cast<uint32_t>(id >> 32);
  if (slot >= slots_.size()) return;
  Slot& s = slots_[slot];
  if (s.bucket == kNone || s.generation != generation) return;
  Release(slot);
  s.step.Reset();
}

void RoutineScheduler::StopOwnedBy(RoutineOwner* owner) {
  if (owner == nullptr) return;
  uint32_t slot = owner->first;
  while (slot != kNone) {
    const uint32_t next = slots_[slot].ownerNext;
    Release(slot);
    slots_[slot].step.Reset();
    slot = next;
  }
}

void RoutineScheduler::Clear() {
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.bucket == kNone) continue;
    if (s.owner != nullptr) s.owner->first = kNone;
    s.owner = nullptr;
    s.step.Reset();
    s.bucket = kNone;
    s.prev = s.next = kNone;
    s.ownerPrev = s.ownerNext = kNone;
    ++s.generation;
    if (s.generation == 0) s.generation = 1;
    freeSlots_.push_back(i);
  }
  for (const HeapEntry& entry : heap_) freeBuckets_.push_back(entry.bucket);
  heap_.clear();
  bucketOfDue_.Clear();
  cachedBucket_ = kNone;
  startedInPass_.clear();
  live_ = 0;
}

void RoutineScheduler::RunDue(double now) {
  running_ = true;
  runningUntil_ = now + kDueTolerance;
  while (!heap_.empty() && heap_.front().due <= runningUntil_) {
    const uint32_t bucket = heap_.front().bucket;
    const uint32_t slot = buckets_[bucket].first;
    if (slot == kNone) {
      // Every routine of this due time has run or was stopped: the bucket goes.
      HeapPop();
      bucketOfDue_.Set(DueKey(buckets_[bucket].due), kNone);
      if (cachedBucket_ == bucket) cachedBucket_ = kNone;
      freeBuckets_.push_back(bucket);
      continue;
    }
    // The step leaves its slot before it runs: it may start routines that reuse the slot or grow the
    // array under it.
    RoutineStep step = std::move(slots_[slot].step);
    Release(slot);
    step();
  }
  running_ = false;
  // Routines started by this pass's steps join their buckets now, so they run from the next pass on.
  for (const auto& [slot, generation] : startedInPass_) {
    Slot& s = slots_[slot];
    if (s.bucket != kStartedInPass || s.generation != generation) continue;  // stopped meanwhile
    AddToBucket(slot);
  }
  startedInPass_.clear();
}

}  // namespace hv::engine
