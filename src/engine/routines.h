#pragma once
// Timed routines: a step that waits a number of seconds of play time and then runs once.
// Starting, stopping and running one cost O(1) in the number of live routines, and none of them
// allocates once the scheduler has grown to the largest number of routines alive at once: routines
// live in a slot array (an id carries its slot and the slot's generation), grouped by due time, and
// each owner's routines form a list through their slots that starts in the owner.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace hv::engine {

using RoutineId = uint64_t;

// A routine's step: any callable taking nothing. Captures up to kInlineBytes are kept in place, so the
// steps the game starts (a pointer or two, a shared step) never touch the heap.
class RoutineStep {
 public:
  static constexpr size_t kInlineBytes = 64;

  RoutineStep() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RoutineStep>>>
  RoutineStep(F&& f) {  // NOLINT: implicit, so that a lambda passes as a step
    using Fn = std::decay_t<F>;
    constexpr bool kFits = sizeof(Fn) <= kInlineBytes && alignof(Fn) <= alignof(std::max_align_t);
    if constexpr (kFits && std::is_trivially_copyable_v<Fn> && std::is_trivially_destructible_v<Fn>) {
      new (buffer_) Fn(std::forward<F>(f));
      ops_ = &kTrivialOps<Fn>;
    } else if constexpr (kFits && std::is_nothrow_move_constructible_v<Fn>) {
      new (buffer_) Fn(std::forward<F>(f));
      ops_ = &kInlineOps<Fn>;
    } else {
      new (buffer_) Fn*(new Fn(std::forward<F>(f)));
      ops_ = &kHeapOps<Fn>;
    }
  }
  RoutineStep(RoutineStep&& other) noexcept { MoveFrom(other); }
  RoutineStep& operator=(RoutineStep&& other) noexcept {
    if (this != &other) {
      Reset();
      MoveFrom(other);
    }
    return *this;
  }
  RoutineStep(const RoutineStep&) = delete;
  RoutineStep& operator=(const RoutineStep&) = delete;
  ~RoutineStep() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->call(buffer_); }
  void Reset() {
    if (ops_ != nullptr && ops_->destroy != nullptr) ops_->destroy(buffer_);
    ops_ = nullptr;
  }

 private:
  struct Ops {
    void (*call)(void* self);
    void (*move)(void* from, void* to);  // move-constructs into `to` and destroys `from`; null: copy bytes
    void (*destroy)(void* self);         // null: nothing to do
  };
  // Captures of plain values and pointers (most steps) move as bytes.
  template <typename Fn>
  static constexpr Ops kTrivialOps = {[](void* self) { (*static_cast<Fn*>(self))(); }, nullptr, nullptr};
  template <typename Fn>
  static constexpr Ops kInlineOps = {[](void* self) { (*static_cast<Fn*>(self))(); },
                                     [](void* from, void* to) {
                                       new (to) Fn(std::move(*static_cast<Fn*>(from)));
                                       static_cast<Fn*>(from)->~Fn();
                                     },
                                     [](void* self) { static_cast<Fn*>(self)->~Fn(); }};
  template <typename Fn>
  static constexpr Ops kHeapOps = {[](void* self) { (**static_cast<Fn**>(self))(); },
                                   [](void* from, void* to) { std::memcpy(to, from, sizeof(Fn*)); },
                                   [](void* self) { delete *static_cast<Fn**>(self); }};

  void MoveFrom(RoutineStep& other) {
    ops_ = other.ops_;
    if (ops_ != nullptr) {
      if (ops_->move != nullptr) {
        ops_->move(other.buffer_, buffer_);
      } else {
        std::memcpy(buffer_, other.buffer_, kInlineBytes);
      }
    }
    other.ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char buffer_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

// The routines of one owner: an object embeds one, and the scheduler threads the owner's routines
// through their slots from it. It must outlive its routines: stop them with StopOwnedBy before it goes.
struct RoutineOwner {
  uint32_t first = 0xffffffffu;
};

class RoutineScheduler {
 public:
  RoutineScheduler() = default;
  RoutineScheduler(const RoutineScheduler&) = delete;
  RoutineScheduler& operator=(const RoutineScheduler&) = delete;
  // Ends every routine left, so that owners that outlive the scheduler hold no stale list.
  ~RoutineScheduler() { Clear(); }

  // Schedules `step` for `now + seconds`, owned by `owner` (null for none); a negative or NaN wait is 0.
  RoutineId Start(RoutineOwner* owner, double now, double seconds, RoutineStep&& step);
  // Ends one routine before it runs; unknown or finished ids are ignored.
  void Stop(RoutineId id);
  // Ends every routine of that owner.
  void StopOwnedBy(RoutineOwner* owner);
  void Clear();
  // Runs, in due order, every routine due at `now` that was not started during this same pass.
  void RunDue(double now);
  size_t LiveCount() const { return live_; }

 private:
  static constexpr uint32_t kNone = 0xffffffffu;
  // The bucket of a routine started during a pass: none yet, it joins one when the pass ends.
  static constexpr uint32_t kStartedInPass = 0xfffffffeu;

  // Routines started in one frame with one wait share their due time exactly, so routines are kept in
  // buckets of equal due time, each a list in start order; a heap orders the buckets. Starting or
  // running a routine then costs O(1) however many are alive, and O(log b) in the number of distinct
  // due times only when a bucket comes or goes.
  struct Slot {
    RoutineStep step;
    RoutineOwner* owner = nullptr;
    uint32_t generation = 1;
    uint32_t bucket = kNone;  // kNone while the slot is free
    uint32_t prev = kNone;    // neighbours in the bucket
    uint32_t next = kNone;
    uint32_t ownerPrev = kNone;
    uint32_t ownerNext = kNone;
    double due = 0;
  };
  struct Bucket {
    double due = 0;
    uint32_t first = kNone;
    uint32_t last = kNone;
  };

  // A map from 64-bit keys to slot or bucket numbers, open addressing with linear probing; the value
  // kNone marks an empty cell. Grows, never allocates per entry.
  class IndexTable {
   public:
    uint32_t Find(uint64_t key) const;
    void Set(uint64_t key, uint32_t value);  // value kNone removes the key
    void Clear();

   private:
    size_t Home(uint64_t key) const;
    void Erase(size_t cell);
    void Grow();
    std::vector<std::pair<uint64_t, uint32_t>> cells_;
    size_t used_ = 0;
  };

  static RoutineId MakeId(uint32_t slot, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | slot;
  }
  static uint64_t DueKey(double due) {
    uint64_t bits;
    std::memcpy(&bits, &due, sizeof bits);
    return bits;
  }
  // A heap entry carries its bucket's due time, so sifting reads nothing but the heap. A bucket that
  // empties stays in the heap (and keeps its due time's place in the index) until it comes first.
  struct HeapEntry {
    double due;
    uint32_t bucket;
  };
  static constexpr uint32_t kArity = 4;  // a shallow heap: few cache lines touched per sift
  void HeapPush(uint32_t bucket);
  void HeapPop();
  // Appends a live slot to the bucket of its due time, making the bucket when there is none.
  void AddToBucket(uint32_t slot);
  void LinkOwner(uint32_t slot);
  void UnlinkOwner(uint32_t slot);
  // Takes a live slot out of its bucket (or the set-aside list) and frees it; its step is left in place.
  void Release(uint32_t slot);

  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  std::vector<Bucket> buckets_;
  std::vector<uint32_t> freeBuckets_;
  std::vector<HeapEntry> heap_;  // earliest due first
  IndexTable bucketOfDue_;
  // The bucket found last: routines started together mostly share one.
  uint64_t cachedDueKey_ = 0;
  uint32_t cachedBucket_ = kNone;
  std::vector<std::pair<uint32_t, uint32_t>> startedInPass_;  // slot and generation
  size_t live_ = 0;
  // Inside RunDue: routines started now that are already due wait for the next pass; later ones go
  // straight to their buckets, which this pass does not reach.
  bool running_ = false;
  double runningUntil_ = 0;
};

}  // namespace hv::engine
