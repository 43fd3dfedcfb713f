#include "backend/board_cache.h"

#include <algorithm>

namespace hv::backend {

BoardCache::BoardCache(Storage& storage, std::chrono::milliseconds maxAge, Clock clock)
    : storage_(storage), maxAge_(maxAge), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point BoardCache::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool BoardCache::IsCurrent(const Board& board) const {
  return board.top != nullptr && Now() - board.readAt < maxAge_;
}

void BoardCache::Drop(Board& board, Change change) {
  board.top.reset();
  ++board.changes;
  board.recent.push_back(std::move(change));
  if (board.recent.size() > kMaxRecentChanges) board.recent.pop_front();
}

bool BoardCache::LeavesAlone(const std::vector<StatisticRow>& rows, const Change& change) {
  auto own = std::find_if(rows.begin(), rows.end(),
                          [&](const StatisticRow& row) { return row.playerId == change.playerId; });
  // A name or a value of a player not on the board leaves it as it is if the value is below the last
  // entry of a full board; so does the value a player on it holds there: a player posts its level
  // every time it plays, and storing a value a player already holds changes neither the value nor when
  // it was reached.
  if (own == rows.end()) {
    return !change.value || (static_cast<int>(rows.size()) >= kTopSize && *change.value < rows.back().value);
  }
  return change.value && own->value == *change.value;
}

bool BoardCache::ChangesLeaveAlone(const Board& board, std::uint64_t from, std::uint64_t to,
                                   const std::vector<StatisticRow>& rows) {
  std::uint64_t oldest = board.changes - board.recent.size();  // the first change still remembered
  if (from < oldest) return false;
  auto first = board.recent.begin() + static_cast<std::ptrdiff_t>(from - oldest);
  auto last = board.recent.begin() + static_cast<std::ptrdiff_t>(to - oldest);
  return std::all_of(first, last, [&](const Change& change) { return LeavesAlone(rows, change); });
}

bool BoardCache::ChangesSinceLeaveAlone(const Board& board, std::uint64_t changesBefore,
                                        const std::vector<StatisticRow>& rows) {
  return ChangesLeaveAlone(board, changesBefore, board.changes, rows);
}

std::shared_ptr<const BoardTop> BoardCache::Current(std::string_view statistic) {
  std::lock_guard lock(mutex_);
  auto it = boards_.find(statistic);
  if (it == boards_.end()) return nullptr;
  Board& board = it->second;
  if (IsCurrent(board)) return board.top;
  // One caller reads it anew; the others are answered from the kept read until that read is in.
  bool kept = board.top != nullptr && Now() - board.readAt < 2 * maxAge_;
  if (kept && board.renewing) return board.top;
  board.renewing = kept;
  return nullptr;
}

Result<std::shared_ptr<const BoardTop>> BoardCache::Get(std::string_view statistic) {
  std::unique_lock lock(mutex_);
  auto it = boards_.find(statistic);
  if (it == boards_.end() && boards_.size() < kMaxBoards) {
    it = boards_.emplace(std::string(statistic), Board{}).first;
  }
  if (it == boards_.end()) {
    // Beyond the boards kept: read for this caller alone.
    lock.unlock();
    Result<std::vector<StatisticRow>> rows = storage_.GetLeaderboard(statistic, 0, kTopSize);
    if (!rows.ok()) return rows.status();
    auto top = std::make_shared<BoardTop>();
    top->rows = std::move(rows).value();
    return std::shared_ptr<const BoardTop>(std::move(top));
  }
  // Boards are never removed, so the entry outlives the waits and the read.
  Board& board = it->second;
  while (true) {
    if (IsCurrent(board)) return board.top;
    if (board.flight == nullptr) {
      auto flight = std::make_shared<Flight>();
      flight->changesBefore = board.changes;
      board.flight = flight;
      return Fly(lock, statistic, board, flight);
    }
    std::shared_ptr<Flight> flight = board.flight;
    std::uint64_t joinedAt = board.changes;
    flightLanded_.wait(lock, [&] { return flight->done; });
    if (!flight->result.ok()) return flight->result.status();
    // The read may lack a change made after it began and before this caller came, which the caller
    // may have been told of already (its own level post): then it is read again.
    if (ChangesLeaveAlone(board, flight->changesBefore, joinedAt, (*flight->result)->rows)) {
      return flight->result;
    }
  }
}

Result<std::shared_ptr<const BoardTop>> BoardCache::Fly(std::unique_lock<std::mutex>& lock,
                                                        std::string_view statistic, Board& board,
                                                        const std::shared_ptr<Flight>& flight) {
  // A read reflects at least what was stored before it began.
  std::chrono::steady_clock::time_point started = Now();
  auto land = [&](Result<std::shared_ptr<const BoardTop>> result) {
    board.renewing = false;
    flight->result = std::move(result);
    flight->done = true;
    if (board.flight == flight) board.flight.reset();
    flightLanded_.notify_all();
  };
  lock.unlock();
  Result<std::vector<StatisticRow>> rows = Status::Internal("the board read did not finish");
  try {
    rows = storage_.GetLeaderboard(statistic, 0, kTopSize);
  } catch (...) {
    // The waiters must not wait for it forever.
    lock.lock();
    land(Status::Internal("the board read failed"));
    throw;
  }
  lock.lock();
  if (!rows.ok()) {
    land(rows.status());
    return rows.status();
  }
  auto top = std::make_shared<BoardTop>();
  top->rows = std::move(rows).value();
  if (ChangesSinceLeaveAlone(board, flight->changesBefore, top->rows) &&
      (board.top == nullptr || board.readAt <= started)) {
    board.top = top;
    board.readAt = started;
  }
  std::shared_ptr<const BoardTop> read = std::move(top);
  land(read);
  return read;
}

void BoardCache::ValueChanged(std::string_view statistic, std::string_view playerId, std::int64_t value) {
  std::lock_guard lock(mutex_);
  auto it = boards_.find(statistic);
  if (it == boards_.end()) return;
  Board& board = it->second;
  Change change{std::string(playerId), value};
  // With no kept read, a read may be on its way: it is kept only if it could not have missed this.
  if (board.top == nullptr || !LeavesAlone(board.top->rows, change)) Drop(board, std::move(change));
}

void BoardCache::NameChanged(std::string_view playerId) {
  std::lock_guard lock(mutex_);
  for (auto& [statistic, board] : boards_) {
    Change change{std::string(playerId), std::nullopt};
    if (board.top == nullptr || !LeavesAlone(board.top->rows, change)) Drop(board, std::move(change));
  }
}

}  // namespace hv::backend
