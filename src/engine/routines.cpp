#include "engine/routines.h"

namespace hv::engine {

namespace {
// Play time accumulates frame by frame in doubles; a routine due at exactly a frame's time must not
// slip to the next frame because of rounding in the sums.
constexpr double kDueTolerance = 1e-7;

// Spreads object ids, which come in runs, over the table.
uint64_t Mix(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return key;
}
}  // namespace

size_t RoutineScheduler::OwnerHeads::Home(uint64_t owner) const {
  return static_cast<size_t>(Mix(owner)) & (cells_.size() - 1);
}

uint32_t RoutineScheduler::OwnerHeads::Find(uint64_t owner) const {
  if (cells_.empty()) return kNone;
  for (size_t i = Home(owner);; i = (i + 1) & (cells_.size() - 1)) {
    if (cells_[i].first == owner) return cells_[i].second;
    if (cells_[i].first == 0) return kNone;
  }
}

void RoutineScheduler::OwnerHeads::Set(uint64_t owner, uint32_t head) {
  if (head != kNone && (used_ + 1) * 4 > cells_.size() * 3) Grow();
  if (cells_.empty()) return;
  for (size_t i = Home(owner);; i = (i + 1) & (cells_.size() - 1)) {
    if (cells_[i].first == owner) {
      if (head == kNone) {
        Erase(i);
      } else {
        cells_[i].second = head;
      }
      return;
    }
    if (cells_[i].first == 0) {
      if (head != kNone) {
        cells_[i] = {owner, head};
        ++used_;
      }
      return;
    }
  }
}

// Backward-shift deletion keeps every probe chain unbroken without tombstones.
void RoutineScheduler::OwnerHeads::Erase(size_t cell) {
  const size_t mask = cells_.size() - 1;
  size_t hole = cell;
  for (size_t i = (cell + 1) & mask; cells_[i].first != 0; i = (i + 1) & mask) {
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

void RoutineScheduler::OwnerHeads::Grow() {
  std::vector<std::pair<uint64_t, uint32_t>> old = std::move(cells_);
  cells_.assign(old.empty() ? 64 : old.size() * 2, {0, kNone});
  used_ = 0;
  for (const auto& [owner, head] : old) {
    if (owner != 0) Set(owner, head);
  }
}

void RoutineScheduler::OwnerHeads::Clear() {
  for (auto& cell : cells_) cell = {0, kNone};
  used_ = 0;
}

void RoutineScheduler::SiftUp(uint32_t pos) {
  const HeapEntry entry = heap_[pos];
  while (pos > 0) {
    const uint32_t parent = (pos - 1) / kArity;
    if (!Earlier(entry, heap_[parent])) break;
    Place(pos, heap_[parent]);
    pos = parent;
  }
  Place(pos, entry);
}

void RoutineScheduler::SiftDown(uint32_t pos) {
  const HeapEntry entry = heap_[pos];
  const auto size = static_cast<uint32_t>(heap_.size());
  while (true) {
    const uint32_t first = kArity * pos + 1;
    if (first >= size) break;
    uint32_t best = first;
    const uint32_t end = first + kArity < size ? first + kArity : size;
    for (uint32_t child = first + 1; child < end; ++child) {
      if (Earlier(heap_[child], heap_[best])) best = child;
    }
    if (!Earlier(heap_[best], entry)) break;
    Place(pos, heap_[best]);
    pos = best;
  }
  Place(pos, entry);
}

void RoutineScheduler::HeapPush(uint32_t slot) {
  heap_.push_back({slots_[slot].due, slots_[slot].seq, slot});
  SiftUp(static_cast<uint32_t>(heap_.size() - 1));
}

void RoutineScheduler::HeapRemove(uint32_t pos) {
  const HeapEntry last = heap_.back();
  heap_.pop_back();
  if (pos == heap_.size()) return;
  Place(pos, last);
  if (pos > 0 && Earlier(last, heap_[(pos - 1) / kArity])) {
    SiftUp(pos);
  } else {
    SiftDown(pos);
  }
}

void RoutineScheduler::LinkOwner(uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.owner == 0) return;
  const uint32_t head = ownerHeads_.Find(s.owner);
  s.ownerPrev = kNone;
  s.ownerNext = head;
  if (head != kNone) slots_[head].ownerPrev = slot;
  ownerHeads_.Set(s.owner, slot);
}

void RoutineScheduler::UnlinkOwner(uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.owner == 0) return;
  if (s.ownerPrev != kNone) {
    slots_[s.ownerPrev].ownerNext = s.ownerNext;
  } else {
    ownerHeads_.Set(s.owner, s.ownerNext);
  }
  if (s.ownerNext != kNone) slots_[s.ownerNext].ownerPrev = s.ownerPrev;
  s.ownerPrev = s.ownerNext = kNone;
}

void RoutineScheduler::Release(uint32_t slot) {
  Slot& s = slots_[slot];
  // A routine set aside during a pass stays in that list; the pass skips it by its generation.
  if (heapPos_[slot] != kStartedInPass) HeapRemove(heapPos_[slot]);
  UnlinkOwner(slot);
  heapPos_[slot] = kNone;
  ++s.generation;
  if (s.generation == 0) s.generation = 1;  // ids are never 0
  freeSlots_.push_back(slot);
  --live_;
}

RoutineId RoutineScheduler::Start(uint64_t owner, double now, double seconds, RoutineStep step) {
  if (!(seconds >= 0)) seconds = 0;  // a negative or NaN wait is no wait; NaN would break the order
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
    heapPos_.push_back(kNone);
  }
  Slot& s = slots_[slot];
  s.step = std::move(step);
  s.due = now + seconds;
  s.seq = nextSeq_++;
  s.owner = owner;
  LinkOwner(slot);
  ++live_;
  if (running_) {
    heapPos_[slot] = kStartedInPass;
    startedInPass_.emplace_back(slot, s.generation);
  } else {
    HeapPush(slot);
  }
  return MakeId(slot, s.generation);
}

void RoutineScheduler::Stop(RoutineId id) {
  const auto slot = static_cast<uint32_t>(id & 0xffffffffu);
  const auto generation = static_cast<uint32_t>(id >> 32);
  if (slot >= slots_.size()) return;
  Slot& s = slots_[slot];
  if (heapPos_[slot] == kNone || s.generation != generation) return;
  Release(slot);
  s.step.Reset();
}

void RoutineScheduler::StopOwnedBy(uint64_t owner) {
  if (owner == 0) return;
  uint32_t slot = ownerHeads_.Find(owner);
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
    if (heapPos_[i] == kNone) continue;
    s.step.Reset();
    heapPos_[i] = kNone;
    s.ownerPrev = s.ownerNext = kNone;
    ++s.generation;
    if (s.generation == 0) s.generation = 1;
    freeSlots_.push_back(i);
  }
  heap_.clear();
  startedInPass_.clear();
  ownerHeads_.Clear();
  live_ = 0;
}

void RoutineScheduler::RunDue(double now) {
  running_ = true;
  while (!heap_.empty()) {
    if (heap_.front().due > now + kDueTolerance) break;
    const uint32_t slot = heap_.front().slot;
    // The step leaves its slot before it runs: it may start routines that reuse the slot or grow the
    // array under it.
    RoutineStep step = std::move(slots_[slot].step);
    Release(slot);
    step();
  }
  running_ = false;
  // Routines started by this pass's steps join the queue now, so they run from the next pass on.
  for (const auto& [slot, generation] : startedInPass_) {
    Slot& s = slots_[slot];
    if (heapPos_[slot] != kStartedInPass || s.generation != generation) continue;  // stopped meanwhile
    HeapPush(slot);
  }
  startedInPass_.clear();
}

}  // namespace hv::engine
