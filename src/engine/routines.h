#pragma once
// Timed routines: a step that waits a number of seconds of play time and then runs once.
// Starting, stopping and running one cost O(1) in the number of live routines, and none of them
// allocates once the scheduler has grown to the largest number of routines alive at once: routines
// live in a slot array (an id carries its slot and the slot's generation), grouped by due time in a
// timing wheel, and each owner's routines form a list through their slots that starts in the owner.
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
  RoutineScheduler();
  RoutineScheduler(const RoutineScheduler&) = delete;
  RoutineScheduler& operator=(const RoutineScheduler&) = delete;
  // Ends every routine left, so that owners that outlive the scheduler hold no stale list.
  ~RoutineScheduler() { Clear(); }

  // Schedules `step` for `now + seconds`, owned by `owner` (null for none); a negative or NaN wait is 0.
  // Due times are rounded to 2^-24 s, so that waits ending at one instant of play run in start order
  // however their sums were rounded.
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
  // buckets, each a list in start order of routines with one due time. The buckets hang in a timing
  // wheel of ticks (a 64th of a second, about a frame): the first level has a list for each of the
  // next 256 ticks, kept in due order; each level above has 64 lists, each covering a whole turn of
  // the level below, whose buckets move down when the wheel reaches them. A bucket's place is a
  // function of its tick and the wheel's: the level of the highest group of bits in which they
  // differ, the list of its tick's bits in that group. Buckets of one due time are thus always in one
  // list, oldest first, and running a routine touches the list the wheel stands on and the routine
  // itself, however many are alive.
  //
  // A routine's links (its bucket, neighbours and owner) and its step live in separate arrays, so that
  // walking and relinking routines reads 32 bytes a routine, not a step's 80.
  struct Links {
    RoutineOwner* owner = nullptr;
    uint32_t generation = 1;
    uint32_t bucket = kNone;  // kNone while the slot is free
    uint32_t prev = kNone;    // neighbours in the bucket
    uint32_t next = kNone;
    uint32_t ownerPrev = kNone;
    uint32_t ownerNext = kNone;
  };
  struct Bucket {
    double due = 0;
    uint32_t first = kNone;  // routines, in start order
    uint32_t last = kNone;
    uint32_t prev = kNone;  // neighbours in the wheel's list
    uint32_t next = kNone;
    uint32_t list = kNone;  // the wheel's list it hangs in
  };
  struct List {
    uint32_t first = kNone;
    uint32_t last = kNone;
  };
  struct SetAside {
    uint32_t slot;
    uint32_t generation;
    double due;
  };

  static constexpr int kFirstLevelBits = 8;
  static constexpr int kLevelBits = 6;
  static constexpr int kLevels = 10;  // 8 + 9 * 6 = 62 bits of ticks: far past any play time
  static constexpr uint32_t kLists = (1u << kFirstLevelBits) + (kLevels - 1) * (1u << kLevelBits);
  static constexpr double kTicksPerSecond = 64;
  static constexpr uint64_t kLastTick = (uint64_t{1} << 62) - 1;

  static RoutineId MakeId(uint32_t slot, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | slot;
  }
  static uint64_t TickOf(double due);
  // The list a bucket of this tick belongs in while the wheel stands at `tick_`.
  uint32_t ListOf(uint64_t tick) const;
  // Finds the youngest bucket of this due time where a new routine may join it, or makes one; the
  // bucket found last is tried before it, where it is cheap.
  uint32_t BucketFor(double due);
  // Hangs a bucket in a list: in due order (after equal ones) on the first level, last above it.
  void Hang(uint32_t bucket, uint32_t list);
  void Unhang(uint32_t bucket);
  // Takes a node out of a list threaded through `nodes` by their prev and next fields.
  template <typename Node>
  static void Unlink(std::vector<Node>& nodes, const Node& node, uint32_t& first, uint32_t& last);
  void FreeBucket(uint32_t bucket);
  // Moves the wheel, standing before `target`, to the next tick that holds buckets or whose list
  // above must move down, no further than `target`; false when there was none before it.
  bool Advance(uint64_t target);
  // Moves the wheel to `target` over ticks that hold nothing.
  bool Idle(uint64_t target) {
    tick_ = target;
    return false;
  }
  // Appends a live slot to the bucket of its due time.
  void AddToBucket(uint32_t slot, double due);
  void LinkOwner(uint32_t slot);
  void UnlinkOwner(uint32_t slot);
  // Takes a live slot out of its bucket (or the set-aside list) and frees it; its step is left in place.
  void Release(uint32_t slot);

  std::vector<Links> links_;
  std::vector<RoutineStep> steps_;
  std::vector<uint32_t> freeSlots_;
  std::vector<Bucket> buckets_;
  std::vector<uint32_t> freeBuckets_;
  List lists_[kLists];
  // A bit for each list that holds a bucket: the first level's 256 in four words, then a word a level.
  uint64_t occupied_[kLists / 64] = {};
  uint64_t tick_ = 0;  // where the wheel stands: every bucket of an earlier tick has run
  // The bucket found last: routines started together mostly share one.
  double cachedDue_ = 0;
  uint32_t cachedBucket_ = kNone;
  std::vector<SetAside> startedInPass_;
  size_t live_ = 0;
  // Inside RunDue: routines started now that are already due wait for the next pass; later ones go
  // straight to their buckets, which this pass does not reach.
  bool running_ = false;
  double runningUntil_ = 0;
};

}  // namespace hv::engine
