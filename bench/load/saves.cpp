/*
 * Makes a farm's save text from a level and a stamp, recovers those two numbers from such a text,
 * and converts acknowledgements to and from log lines. Verify ties these together: it reduces the
 * log to the newest acknowledged save per player, compares that with the stored record and its
 * history, then walks the leaderboard using the levels gathered on the way. Findings are counted
 * in the report and described on the output stream, while a storage error other than a missing
 * account ends the check with that status.
 */
#include "load/saves.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <unordered_map>

namespace hv::load {
namespace {

constexpr int kFields = 46;
constexpr int kStampField = 8;  // the nickname: a text field no number rule applies to

// The whole text must be the number: from_chars stops at the first character it can't use, so
// "12x" parses as 12 but fails the end check. A leading space or plus sign is refused too.
template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Seven significant digits take at most 14 characters even with sign and exponent, so the buffer
// can't overflow.
void AppendFloat(std::string& out, double value) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "%.7g", value);
  out.append(text, static_cast<std::size_t>(n));
}

}  // namespace

// The text must depend on nothing but the two arguments, because ReadRecord calls this again and
// compares every character. Level 2 with stamp 100 gives coins 125, so field 1 is 125 / 1 + 2 =
// 127 and field 3 is 43.66667.
std::string MakeRecord(std::int32_t level, std::int64_t stamp) {
  // Amounts that move with every save, as a played farm's do; the purchases stay within 0 to 50.
  const double coins = static_cast<double>(stamp % 100000007) * 1.25;
  const int bought = static_cast<int>(stamp % 51);
  std::string out;
  out.reserve(400);
  out += std::to_string(level);
  for (int field = 1; field < kFields; ++field) {
    out += ';';
    if (field == kStampField) {
      out += 's';
      out += std::to_string(stamp);
    } else if (field == 10) {
      out += "en";
    } else if (field == 11 || field == 12 || field == 44) {
      out += (stamp + field) % 2 == 0 ? '1' : '0';
    } else if (field >= 13 && field <= 22) {
      // The second modulo keeps the sum in range: stamp 100 gives bought 49, and field 13 becomes
      // 62 % 51 = 11.
      out += std::to_string((bought + field) % 51);
    } else {
      AppendFloat(out, coins / field + level);
    }
  }
  return out;
}

std::optional<RecordId> ReadRecord(std::string_view record) {
  std::size_t levelEnd = record.find(';');
  if (levelEnd == std::string_view::npos) return std::nullopt;
  std::string_view rest = record;
  // Drops fields 0 to 7, so that rest begins at the stamp field.
  for (int field = 0; field < kStampField; ++field) {
    std::size_t semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
  std::string_view stampText = rest.substr(0, rest.find(';'));
  if (stampText.empty() || stampText.front() != 's') return std::nullopt;
  std::optional<std::int32_t> level = Number<std::int32_t>(record.substr(0, levelEnd));
  std::optional<std::int64_t> stamp = Number<std::int64_t>(stampText.substr(1));
  if (!level || !stamp) return std::nullopt;
  // Every other field must be what this save wrote: a record damaged anywhere is not ours.
  if (MakeRecord(*level, *stamp) != record) return std::nullopt;
  return RecordId{*level, *stamp};
}

// The ids are written as they are, so they must be non-empty and free of spaces and newlines for
// ParseAck to read the line back.
std::string FormatAck(const Ack& ack) {
  return ack.playerId + ' ' + ack.customId + ' ' + std::to_string(ack.level) + ' ' +
         std::to_string(ack.stamp) + ' ' + std::to_string(ack.ackedAt) + '\n';
}

std::optional<Ack> ParseAck(std::string_view line) {
  // std::getline has already taken the newline off, while text straight from FormatAck still has
  // it; both are accepted.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::string_view words[5];
  for (int i = 0; i < 5; ++i) {
    std::size_t space = line.find(' ');
    words[i] = line.substr(0, space);
    // Two spaces in a row, or a leading one, give an empty word and the line is refused.
    if (words[i].empty()) return std::nullopt;
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (i < 4 && space == std::string_view::npos) return std::nullopt;
  }
  // Text left after five words means there was a sixth.
  if (!line.empty()) return std::nullopt;
  std::optional<std::int32_t> level = Number<std::int32_t>(words[2]);
  std::optional<std::int64_t> stamp = Number<std::int64_t>(words[3]);
  std::optional<std::int64_t> acked = Number<std::int64_t>(words[4]);
  if (!level || !stamp || !acked) return std::nullopt;
  return Ack{std::string(words[0]), std::string(words[1]), *level, *stamp, *acked};
}

Result<VerifyReport> Verify(std::istream& acks, backend::Storage& storage, std::ostream& out) {
  VerifyReport report;
  std::unordered_map<std::string, Ack> last;  // by player: the acknowledgement with the highest stamp
  std::string line;
  while (std::getline(acks, line)) {
    std::optional<Ack> ack = ParseAck(line);
    if (!ack) {
      ++report.unreadable;
      // Each line read raises exactly one of the two counters, so their sum is the line number,
      // counted from 1: after three good lines, a bad fourth gives 3 + 1.
      out << "unreadable log line " << report.acks + report.unreadable << '\n';
      continue;
    }
    ++report.acks;
    auto [it, added] = last.try_emplace(ack->playerId, *ack);
    // Log lines need not be in stamp order, so a later line replaces the kept one only when its
    // stamp is higher.
    if (!added && ack->stamp > it->second.stamp) it->second = *ack;
  }
  report.players = static_cast<std::int64_t>(last.size());

  std::unordered_map<std::string, std::int32_t> storedLevel;  // by player of the log
  for (const auto& [playerId, ack] : last) {
    if (Result<backend::AccountRecord> account = storage.GetAccount(playerId); !account.ok()) {
      if (account.status().code() != StatusCode::kNotFound) return account.status();
      ++report.lost;
      out << "lost: player " << playerId << " has no account; save " << ack.stamp << " was acknowledged\n";
      continue;
    }
    Result<backend::KeyValues> data = storage.GetPlayerData(playerId);
    if (!data.ok()) return data.status();
    auto stored = data->find(kRecordKey);
    if (stored == data->end()) {
      ++report.lost;
      out << "lost: player " << playerId << " has no record; save " << ack.stamp << " was acknowledged\n";
      continue;
    }
    std::optional<RecordId> current = ReadRecord(stored->second);
    if (!current) {
      ++report.damaged;
      out << "damaged: player " << playerId << " holds a record no save made\n";
      continue;
    }
    // Entered even when the record proves older than the acknowledged save, since the board is
    // compared with what is stored now. Players without a readable record have no entry and skip
    // the level comparison below.
    storedLevel[playerId] = current->level;
    if (current->stamp < ack.stamp) {
      ++report.lost;
      out << "lost: player " << playerId << " holds save " << current->stamp << ", but save " << ack.stamp
          << " was acknowledged at " << ack.ackedAt << '\n';
    }

    Result<std::vector<std::string>> history = storage.GetPlayerDataHistory(playerId, kRecordKey);
    if (!history.ok()) return history.status();
    if (static_cast<int>(history->size()) > kHistoryDepth) {
      ++report.badHistory;
      out << "history: player " << playerId << " keeps " << history->size() << " records\n";
    }
    // Stamps must fall strictly from the current record down the history. With current 30, entries
    // 20, 10 pass, while 20, 25 is reported at 25; an equal stamp is reported too. The first bad
    // entry ends the walk, so one history adds at most one order problem.
    std::int64_t newer = current->stamp;
    for (const std::string& old : *history) {
      std::optional<RecordId> id = ReadRecord(old);
      if (!id) {
        ++report.damaged;
        out << "damaged: player " << playerId << " has a history entry no save made\n";
        break;
      }
      if (id->stamp >= newer) {
        ++report.badHistory;
        out << "history: player " << playerId << " keeps save " << id->stamp << " after save " << newer
            << '\n';
        break;
      }
      newer = id->stamp;
    }
  }

  // The board, a page at a time.
  constexpr int kPage = 1000;
  std::unordered_map<std::string, int> onBoard;
  // Kept outside the page loop so that the first row of a page is compared with the last row of
  // the page before. The starting maximum lets the very first row pass, and equal values are in
  // order.
  std::int64_t previous = INT64_MAX;
  for (int start = 0;; start += kPage) {
    Result<std::vector<backend::StatisticRow>> rows = storage.GetLeaderboard(kStatistic, start, kPage);
    if (!rows.ok()) return rows.status();
    for (const backend::StatisticRow& row : *rows) {
      if (row.value > previous) {
        ++report.badBoard;
        out << "board: " << row.value << " ranked below " << previous << '\n';
      }
      previous = row.value;
      // Testing for exactly 2 counts a player once, however many more rows repeat it.
      if (++onBoard[row.playerId] == 2) {
        ++report.badBoard;
        out << "board: player " << row.playerId << " stands on it twice\n";
      }
      auto level = storedLevel.find(row.playerId);
      if (level != storedLevel.end() && row.value > level->second) {
        ++report.badBoard;
        out << "board: player " << row.playerId << " stands at level " << row.value << " above its record's "
            << level->second << '\n';
      }
    }
    // A short page is the last. When the row count is an exact multiple of kPage, one more request
    // returns an empty page and ends the loop.
    if (static_cast<int>(rows->size()) < kPage) break;
  }
  return report;
}

}  // namespace hv::load
