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

void BoardCache::Drop(Board& board) {
  board.top.reset();
  ++board.changes;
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
  Board* board = nullptr;
  std::uint64_t changesBefore = 0;
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard lock(mutex_);
    auto it = boards_.find(statistic);
    if (it == boards_.end() && boards_.size() < kMaxBoards) {
      it = boards_.emplace(std::string(statistic), Board{}).first;
    }
    if (it != boards_.end()) {
      if (IsCurrent(it->second)) return it->second.top;
      // Boards are never removed, so the entry outlives the read.
      board = &it->second;
      changesBefore = board->changes;
    }
    // A read reflects at least what was stored before it began.
    started = Now();
  }

  Result<std::vector<StatisticRow>> rows = storage_.GetLeaderboard(statistic, 0, kTopSize);
  if (!rows.ok()) {
    if (board != nullptr) {
      std::lock_guard lock(mutex_);
      board->renewing = false;
    }
    return rows.status();
  }
  auto top = std::make_shared<BoardTop>();
  top->rows = std::move(rows).value();
  if (board != nullptr) {
    std::lock_guard lock(mutex_);
    board->renewing = false;
    if (board->changes == changesBefore && (board->top == nullptr || board->readAt <= started)) {
      board->top = top;
      board->readAt = started;
    }
  }
  return std::shared_ptr<const BoardTop>(std::move(top));
}

void BoardCache::ValueChanged(std::string_view statistic, std::string_view playerId, std::int64_t value) {
  std::lock_guard lock(mutex_);
  auto it = boards_.find(statistic);
  if (it == boards_.end()) return;
  Board& board = it->second;
  if (board.top == nullptr) {
    // A read may be on its way: it must not be kept.
    ++board.changes;
    return;
  }
  const std::vector<StatisticRow>& rows = board.top->rows;
  // A value below the last entry of a full board, from a player not on it, leaves the board as it is.
  bool leavesItAlone = static_cast<int>(rows.size()) >= kTopSize && value < rows.back().value &&
                       std::none_of(rows.begin(), rows.end(),
                                    [&](const StatisticRow& row) { return row.playerId == playerId; });
  if (!leavesItAlone) Drop(board);
}

void BoardCache::NameChanged(std::string_view playerId) {
  std::lock_guard lock(mutex_);
  for (auto& [statistic, board] : boards_) {
    if (board.top == nullptr) {
      ++board.changes;
      continue;
    }
    const std::vector<StatisticRow>& rows = board.top->rows;
    if (std::any_of(rows.begin(), rows.end(),
                    [&](const StatisticRow& row) { return row.playerId == playerId; })) {
      Drop(board);
    }
  }
}

}  // namespace hv::backend
