#pragma once
// Timed routines: a step that waits a number of seconds of play time and then runs once.
// Starting, stopping and running one cost O(log n) in the number of live routines, and none of them
// allocates once the scheduler has grown to the largest number of routines alive at once: routines
// live in a slot array (an id carries its slot and the slot's generation), the due order is a 4-ary
// heap of slot numbers with their due times, and each owner's routines form a list through their slots.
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
    if constexpr (sizeof(Fn) <= kInlineBytes && alignof(Fn) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<Fn>) {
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
    if (ops_ != nullptr) ops_->destroy(buffer_);
    ops_ = nullptr;
  }

 private:
  struct Ops {
    void (*call)(void* self);
    void (*move)(void* from, void* to);  // move-constructs into `to` and destroys `from`
    void (*destroy)(void* self);
  };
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
    if (ops_ != nullptr) ops_->move(other.buffer_, buffer_);
    other.ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char buffer_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

class RoutineScheduler {
 public:
  // Schedules `step` for `now + seconds`, owned by `owner` (0 for none); a negative or NaN wait is 0.
  RoutineId Start(uint64_t owner, double now, double seconds, RoutineStep step);
  // Ends one routine before it runs; unknown or finished ids are ignored.
  void Stop(RoutineId id);
  // Ends every routine of that owner.
  void StopOwnedBy(uint64_t owner);
  void Clear();
  // Runs, in due order, every routine due at `now` that was not started during this same pass.
  void RunDue(double now);
  size_t LiveCount() const { return live_; }

 private:
  static constexpr uint32_t kNone = 0xffffffffu;
  // Where a live slot is: in the heap at some position, or among the routines started during a pass.
  static constexpr uint32_t kStartedInPass = 0xfffffffeu;

  struct Slot {
    RoutineStep step;
    double due = 0;
    uint64_t seq = 0;  // start order; breaks ties of equal due times
    uint64_t owner = 0;
    uint32_t generation = 1;
    uint32_t ownerPrev = kNone;
    uint32_t ownerNext = kNone;
  };

  // Owner -> first slot of its list, open addressing with linear probing; owner 0 marks an empty cell.
  class OwnerHeads {
   public:
    uint32_t Find(uint64_t owner) const;
    void Set(uint64_t owner, uint32_t head);  // head kNone removes the owner
    void Clear();

   private:
    size_t Home(uint64_t owner) const;
    void Erase(size_t cell);
    void Grow();
    std::vector<std::pair<uint64_t, uint32_t>> cells_;
    size_t used_ = 0;
  };

  static RoutineId MakeId(uint32_t slot, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | slot;
  }
  // A heap entry carries its slot's order key, so sifting reads nothing but the heap.
  struct HeapEntry {
    double due;
    uint64_t seq;
    uint32_t slot;
  };
  static bool Earlier(const HeapEntry& x, const HeapEntry& y) {
    return x.due != y.due ? x.due < y.due : x.seq < y.seq;
  }
  static constexpr uint32_t kArity = 4;  // a shallower heap: fewer cache misses per sift
  void HeapPush(uint32_t slot);
  void HeapRemove(uint32_t pos);
  void SiftUp(uint32_t pos);
  void SiftDown(uint32_t pos);
  void Place(uint32_t pos, const HeapEntry& entry) {
    heap_[pos] = entry;
    heapPos_[entry.slot] = pos;
  }
  void LinkOwner(uint32_t slot);
  void UnlinkOwner(uint32_t slot);
  // Takes a live slot out of the heap or the set-aside list and frees it; its step is left in place.
  void Release(uint32_t slot);

  std::vector<Slot> slots_;
  // Per slot: its heap position, kStartedInPass, or kNone while free. Apart from the slots so that
  // sifting through a large heap touches little memory.
  std::vector<uint32_t> heapPos_;
  std::vector<uint32_t> freeSlots_;
  std::vector<HeapEntry> heap_;
  std::vector<std::pair<uint32_t, uint32_t>> startedInPass_;  // slot and generation
  OwnerHeads ownerHeads_;
  size_t live_ = 0;
  uint64_t nextSeq_ = 1;
  bool running_ = false;  // inside RunDue: routines started now wait for the next pass
};

}  // namespace hv::engine
