#pragma once
// The top of each leaderboard kept in memory, so that a server answers the board's most asked page
// without the database. A board read is kept until a change this process makes could alter it (a value
// posted at or above its last entry, or by a player on it, or a name of one of its players changed)
// or until it is `maxAge` old, so that changes made by another server on the same database, or by
// operators, show within `maxAge`.
//
// Safe to call from many threads at once. A read that races a change is not kept: a board is kept only
// when nothing that could alter it happened in this process while it was being read. While a board is
// being read, other callers wanting it wait for that read instead of reading it too (after a drop,
// every board request of every player would otherwise go to the database until one read is kept).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/storage.h"
#include "base/status.h"

namespace hv::backend {

// One read of a board's top: its first `kBoardTopSize` rows (fewer when the board is shorter).
struct BoardTop {
  std::vector<StatisticRow> rows;
};

class BoardCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // How many rows of each board are kept: the most one request asks for.
  static constexpr int kTopSize = 100;
  // Boards of at most this many statistics are kept; others are read every time, so that requests
  // naming endless statistics cannot grow the cache.
  static constexpr std::size_t kMaxBoards = 64;

  // `storage` must outlive the cache. `clock` is steady_clock when empty.
  BoardCache(Storage& storage, std::chrono::milliseconds maxAge, Clock clock = {});
  BoardCache(const BoardCache&) = delete;
  BoardCache& operator=(const BoardCache&) = delete;

  // The kept top of `statistic` while it is current, else nullptr; never touches the storage. Past
  // `maxAge` the first caller gets nullptr, so that it reads the board anew through Get, and later
  // callers get the kept top meanwhile, until it is twice `maxAge` old. A board dropped by a change is
  // never answered again.
  std::shared_ptr<const BoardTop> Current(std::string_view statistic);

  // The top of `statistic`: the kept one while it is current, else read from the storage (and kept).
  // A caller that finds a read of it in flight waits for that read and gets its rows, or its error,
  // unless a change made before the caller came (and after the read began) could alter them: then it
  // reads anew. It may wait as long as the storage takes to read.
  Result<std::shared_ptr<const BoardTop>> Get(std::string_view statistic);

  // Call once a value of `statistic` for `playerId` was stored as `value`, or when storing it failed
  // in a way that may still have stored it.
  void ValueChanged(std::string_view statistic, std::string_view playerId, std::int64_t value);

  // Call once the display name of `playerId` changed (or may have).
  void NameChanged(std::string_view playerId);

 private:
  // A value stored for a player, or (without a value) its display name changed.
  struct Change {
    std::string playerId;
    std::optional<std::int64_t> value;
  };
  // The changes a read in flight may have missed are kept, so many, so that a read they cannot have
  // altered is still kept (a busy board hears of a level post from every player all the time).
  static constexpr std::size_t kMaxRecentChanges = 1024;

  // A read of a board in progress, shared by every caller that waits for it.
  struct Flight {
    std::uint64_t changesBefore = 0;  // the board's change count when the read began
    bool done = false;
    Result<std::shared_ptr<const BoardTop>> result = Status::Internal("the board read did not finish");
  };

  struct Board {
    std::shared_ptr<const BoardTop> top;  // null while none is kept
    std::shared_ptr<Flight> flight;       // the read in progress, if any
    std::chrono::steady_clock::time_point readAt;
    std::uint64_t changes = 0;  // counts every change that could alter the board
    std::deque<Change> recent;  // the last of those changes
    bool renewing = false;      // a caller of Current was sent to read it anew
  };

  std::chrono::steady_clock::time_point Now() const;
  bool IsCurrent(const Board& board) const;
  // Drops the kept read for `change`, which could alter it, and counts the change.
  static void Drop(Board& board, Change change);
  // Whether `change` leaves a board of `rows` as it is.
  static bool LeavesAlone(const std::vector<StatisticRow>& rows, const Change& change);
  // Whether every change since `changesBefore` leaves a board of `rows` as it is.
  static bool ChangesSinceLeaveAlone(const Board& board, std::uint64_t changesBefore,
                                     const std::vector<StatisticRow>& rows);
  // Whether the changes numbered `from` up to `to` (counted as Board::changes) are still remembered
  // and each leaves a board of `rows` as it is.
  static bool ChangesLeaveAlone(const Board& board, std::uint64_t from, std::uint64_t to,
                                const std::vector<StatisticRow>& rows);
  // Reads the board from the storage for the callers of Get waiting on `flight`, and keeps it when no
  // change since the read began can have altered it.
  Result<std::shared_ptr<const BoardTop>> Fly(std::unique_lock<std::mutex>& lock, std::string_view statistic,
                                              Board& board, const std::shared_ptr<Flight>& flight);

  Storage& storage_;
  const std::chrono::milliseconds maxAge_;
  const Clock clock_;
  std::mutex mutex_;
  std::condition_variable flightLanded_;  // a board read finished; waiters check theirs
  std::map<std::string, Board, std::less<>> boards_;
};

}  // namespace hv::backend
