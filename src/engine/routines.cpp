#include "engine/routines.h"

#include <bit>
#include <cmath>
#include <limits>

namespace hv::engine {

namespace {
// Play time accumulates frame by frame in doubles; a routine due at exactly a frame's time must not
// slip to the next frame because of rounding in the sums.
constexpr double kDueTolerance = 1e-7;
constexpr double kNever = std::numeric_limits<double>::infinity();

// Play time is a sum of frame times and a due time is that sum plus a wait, so two waits that end at
// one instant of play (0.2 s begun six frames before 0.1 s) can come out a last bit apart, one way or
// the other depending on how far play has got: which of them ran first changed as the game ran on.
// Due times are rounded to a grid of 2^-24 s, coarse enough that such sums meet on one point (and run
// in start order) and fine enough that no routine slips to a later frame. From 2^29 s on, every double
// is on the grid already.
constexpr double kGridPerSecond = 0x1p24;
constexpr double kGridEnd = 0x1p29;
static_assert(0.5 / kGridPerSecond < kDueTolerance);

double OnGrid(double due) {
  if (!(std::fabs(due) < kGridEnd)) return due;                        // NaN and infinity too
  return std::nearbyint(due * kGridPerSecond) / kGridPerSecond + 0.0;  // + 0: -0 becomes +0
}
}  // namespace

RoutineScheduler::RoutineScheduler() = default;

// A due time times 64 is exact, and so is its floor: every routine of one tick is due before any of
// the next. Times before play began fall in tick 0; times past the wheel's end (infinity) in its last.
uint64_t RoutineScheduler::TickOf(double due) {
  const double ticks = due * kTicksPerSecond;
  if (!(ticks >= 1)) return 0;
  if (!(ticks < static_cast<double>(kLastTick))) return kLastTick;
  return static_cast<uint64_t>(ticks);
}

uint32_t RoutineScheduler::ListOf(uint64_t tick) const {
  if (tick <= tick_) return static_cast<uint32_t>(tick_ & ((1u << kFirstLevelBits) - 1));
  const uint64_t differ = tick ^ tick_;
  if (differ < (1u << kFirstLevelBits)) return static_cast<uint32_t>(tick & ((1u << kFirstLevelBits) - 1));
  const auto level = static_cast<uint32_t>((std::bit_width(differ) - kFirstLevelBits - 1) / kLevelBits);
  const uint32_t shift = kFirstLevelBits + level * kLevelBits;
  return (1u << kFirstLevelBits) + (level << kLevelBits) +
         static_cast<uint32_t>((tick >> shift) & ((1u << kLevelBits) - 1));
}

void RoutineScheduler::Hang(uint32_t bucket, uint32_t list) {
  Bucket& b = buckets_[bucket];
  List& l = lists_[list];
  b.list = list;
  uint32_t after = l.last;
  // On the first level a bucket goes after every bucket due no later; buckets mostly come in due
  // order, so the walk rarely takes a step. Above it, lists are in the order their buckets came.
  if (list < (1u << kFirstLevelBits)) {
    while (after != kNone && buckets_[after].due > b.due) after = buckets_[after].prev;
  }
  b.prev = after;
  if (after == kNone) {
    b.next = l.first;
    l.first = bucket;
  } else {
    b.next = buckets_[after].next;
    buckets_[after].next = bucket;
  }
  if (b.next == kNone) {
    l.last = bucket;
  } else {
    buckets_[b.next].prev = bucket;
  }
  occupied_[list / 64] |= uint64_t{1} << (list % 64);
}

template <typename Node>
[[gnu::always_inline]] inline void RoutineScheduler::Unlink(std::vector<Node>& nodes, const Node& node,
                                                            uint32_t& first, uint32_t& last) {
  if (node.prev != kNone) {
    nodes[node.prev].next = node.next;
  } else {
    first = node.next;
  }
  if (node.next != kNone) {
    nodes[node.next].prev = node.prev;
  } else {
    last = node.prev;
  }
}

void RoutineScheduler::Unhang(uint32_t bucket) {
  Bucket& b = buckets_[bucket];
  List& l = lists_[b.list];
  Unlink(buckets_, b, l.first, l.last);
  if (l.first == kNone) occupied_[b.list / 64] &= ~(uint64_t{1} << (b.list % 64));
  b.prev = b.next = b.list = kNone;
}

void RoutineScheduler::FreeBucket(uint32_t bucket) {
  Unhang(bucket);
  if (cachedBucket_ == bucket) cachedBucket_ = kNone;
  freeBuckets_.push_back(bucket);
}

uint32_t RoutineScheduler::BucketFor(double due) {
  if (std::isnan(due)) due = kNever;  // a NaN clock never comes
  const uint32_t list = ListOf(TickOf(due));
  // The youngest bucket of this due time, if any, is the last one due no later than it on the first
  // level, and the last of the list above it: a younger bucket of another due time after it means a
  // new bucket, so that the older routines of that other time keep running first among equals.
  uint32_t found = lists_[list].last;
  if (list < (1u << kFirstLevelBits)) {
    while (found != kNone && buckets_[found].due > due) found = buckets_[found].prev;
  }
  if (found == kNone || buckets_[found].due != due) {
    if (!freeBuckets_.empty()) {
      found = freeBuckets_.back();
      freeBuckets_.pop_back();
    } else {
      found = static_cast<uint32_t>(buckets_.size());
      buckets_.emplace_back();
    }
    buckets_[found] = Bucket{due, kNone, kNone, kNone, kNone, kNone};
    Hang(found, list);
  }
  cachedDue_ = due;
  cachedBucket_ = found;
  return found;
}

bool RoutineScheduler::Advance(uint64_t target) {
  // The next tick of the first level that holds a bucket, within the 256 ticks the wheel stands in.
  const auto here = static_cast<uint32_t>(tick_ & ((1u << kFirstLevelBits) - 1));
  for (uint32_t word = here / 64; word < (1u << kFirstLevelBits) / 64; ++word) {
    uint64_t bits = occupied_[word];
    if (word == here / 64) bits &= here % 64 == 63 ? 0 : ~uint64_t{0} << (here % 64 + 1);
    if (bits == 0) continue;
    const uint64_t tick =
        (tick_ & ~uint64_t{(1u << kFirstLevelBits) - 1}) | (word * 64 + std::countr_zero(bits));
    if (tick > target) return Idle(target);
    tick_ = tick;
    return true;
  }
  // Failing that, the next list of the lowest level above that holds buckets: the wheel moves to the
  // first tick it covers and its buckets move down to where they now belong.
  for (uint32_t level = 0; level + 1 < kLevels; ++level) {
    const uint32_t shift = kFirstLevelBits + level * kLevelBits;
    const auto digit = static_cast<uint32_t>((tick_ >> shift) & ((1u << kLevelBits) - 1));
    const uint32_t word = (1u << kFirstLevelBits) / 64 + level;
    const uint64_t bits = occupied_[word] & (digit == 63 ? 0 : ~uint64_t{0} << (digit + 1));
    if (bits == 0) continue;
    const auto next = static_cast<uint32_t>(std::countr_zero(bits));
    const uint64_t above = ~((uint64_t{1} << (shift + kLevelBits)) - 1);
    const uint64_t tick = (tick_ & above) | (uint64_t{next} << shift);
    if (tick > target) return Idle(target);
    tick_ = tick;
    const uint32_t list = word * 64 + next;
    uint32_t bucket = lists_[list].first;
    lists_[list] = List{};
    occupied_[word] &= ~(uint64_t{1} << next);
    while (bucket != kNone) {
      const uint32_t following = buckets_[bucket].next;
      Hang(bucket, ListOf(TickOf(buckets_[bucket].due)));
      bucket = following;
    }
    return true;
  }
  return Idle(target);
}

// Inlined into its callers: it runs for every routine, and a call costs as much as its body.
[[gnu::always_inline]] inline void RoutineScheduler::AddToBucket(uint32_t slot, double due) {
  const uint32_t bucket = cachedBucket_ != kNone && cachedDue_ == due ? cachedBucket_ : BucketFor(due);
  // Appending keeps each bucket in start order: a routine only ever joins after every older one.
  Links& s = links_[slot];
  Bucket& b = buckets_[bucket];
  s.bucket = bucket;
  s.prev = b.last;
  s.next = kNone;
  if (b.last != kNone) {
    links_[b.last].next = slot;
  } else {
    b.first = slot;
  }
  b.last = slot;
}

// Inlined into its callers: it runs for every routine, and a call costs as much as its body.
[[gnu::always_inline]] inline void RoutineScheduler::LinkOwner(uint32_t slot) {
  Links& s = links_[slot];
  if (s.owner == nullptr) return;
  const uint32_t head = s.owner->first;
  s.ownerPrev = kNone;
  s.ownerNext = head;
  if (head != kNone) links_[head].ownerPrev = slot;
  s.owner->first = slot;
}

// Inlined into its callers: it runs for every routine, and a call costs as much as its body.
[[gnu::always_inline]] inline void RoutineScheduler::UnlinkOwner(uint32_t slot) {
  Links& s = links_[slot];
  if (s.owner == nullptr) return;
  if (s.ownerPrev != kNone) {
    links_[s.ownerPrev].ownerNext = s.ownerNext;
  } else {
    s.owner->first = s.ownerNext;
  }
  if (s.ownerNext != kNone) links_[s.ownerNext].ownerPrev = s.ownerPrev;
  s.ownerPrev = s.ownerNext = kNone;
}

// Inlined into its callers: it runs for every routine, and a call costs as much as its body.
[[gnu::always_inline]] inline void RoutineScheduler::Release(uint32_t slot) {
  Links& s = links_[slot];
  // A routine set aside during a pass stays in that list; the pass skips it by its generation.
  if (s.bucket != kStartedInPass) {
    Bucket& b = buckets_[s.bucket];
    Unlink(links_, s, b.first, b.last);
    if (b.first == kNone) FreeBucket(s.bucket);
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
    slot = static_cast<uint32_t>(links_.size());
    links_.emplace_back();
    steps_.emplace_back();
  }
  steps_[slot] = std::move(step);
  const double due = OnGrid(now + seconds);
  Links& s = links_[slot];
  s.owner = owner;
  LinkOwner(slot);
  ++live_;
  if (running_ && due <= runningUntil_) {
    s.bucket = kStartedInPass;
    startedInPass_.push_back({slot, s.generation, due});
  } else {
    AddToBucket(slot, due);
  }
  return MakeId(slot, s.generation);
}

void RoutineScheduler::Stop(RoutineId id) {
  const auto slot = static_cast<uint32_t>(id & 0xffffffffu);
  const auto generation = static_cast<uint32_t>(id >> 32);
  if (slot >= links_.size()) return;
  Links& s = links_[slot];
  if (s.bucket == kNone || s.generation != generation) return;
  Release(slot);
  steps_[slot].Reset();
}

void RoutineScheduler::StopOwnedBy(RoutineOwner* owner) {
  if (owner == nullptr) return;
  uint32_t slot = owner->first;
  while (slot != kNone) {
    const uint32_t next = links_[slot].ownerNext;
    Release(slot);
    steps_[slot].Reset();
    slot = next;
  }
}

void RoutineScheduler::Clear() {
  for (uint32_t i = 0; i < links_.size(); ++i) {
    Links& s = links_[i];
    if (s.bucket == kNone) continue;
    if (s.owner != nullptr) s.owner->first = kNone;
    s.owner = nullptr;
    steps_[i].Reset();
    s.bucket = kNone;
    s.prev = s.next = kNone;
    s.ownerPrev = s.ownerNext = kNone;
    ++s.generation;
    if (s.generation == 0) s.generation = 1;
    freeSlots_.push_back(i);
  }
  for (List& list : lists_) {
    for (uint32_t bucket = list.first; bucket != kNone; bucket = buckets_[bucket].next) {
      freeBuckets_.push_back(bucket);
    }
    list = List{};
  }
  for (uint64_t& word : occupied_) word = 0;
  cachedBucket_ = kNone;
  startedInPass_.clear();
  live_ = 0;
}

void RoutineScheduler::RunDue(double now) {
  running_ = true;
  runningUntil_ = now + kDueTolerance;
  const uint64_t target = TickOf(runningUntil_);
  while (true) {
    // The list the wheel stands on is in due order: its first bucket is the next to run, if any is.
    const uint32_t bucket = lists_[tick_ & ((1u << kFirstLevelBits) - 1)].first;
    if (bucket != kNone) {
      if (!(buckets_[bucket].due <= runningUntil_)) break;  // and nothing after it is due either
      // The step leaves its slot before it runs: it may start routines that reuse the slot or grow
      // the arrays under it. A bucket empties as its last routine leaves, and goes.
      const uint32_t slot = buckets_[bucket].first;
      RoutineStep step = std::move(steps_[slot]);
      Release(slot);
      step();
      continue;
    }
    if (tick_ >= target || !Advance(target)) break;
  }
  running_ = false;
  // Routines started by this pass's steps join their buckets now, so they run from the next pass on.
  for (const SetAside& aside : startedInPass_) {
    const Links& s = links_[aside.slot];
    if (s.bucket != kStartedInPass || s.generation != aside.generation) continue;  // stopped meanwhile
    AddToBucket(aside.slot, aside.due);
  }
  startedInPass_.clear();
}

}  // namespace hv::engine
