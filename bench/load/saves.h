#pragma once
// What the load generator saves, how it writes down what the server acknowledged, and the check of a
// database against that log.
//
// Every record a simulated player uploads is made from its level and a stamp (microseconds of the wall
// clock when it was sent, rising with every save of that player, also across runs), so the record text
// can be made again from those two numbers and a stored record tells which save it is.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "backend/storage.h"
#include "base/status.h"

namespace hv::load {

// The statistic the game posts a farm's level to.
inline constexpr char kStatistic[] = "Top Farmers";
// The player data key of the cloud record, and how many replaced records the server keeps.
inline constexpr char kRecordKey[] = "data";
inline constexpr int kHistoryDepth = 10;

// The cloud record of a farm at `level`, saved at `stamp`: 46 fields as the game writes them.
std::string MakeRecord(std::int32_t level, std::int64_t stamp);

// The level and stamp of a record MakeRecord made; nullopt for any other text (a record the server
// damaged, or one of a real player).
struct RecordId {
  std::int32_t level = 0;
  std::int64_t stamp = 0;
};
std::optional<RecordId> ReadRecord(std::string_view record);

// One line of the log of acknowledged saves, written once the server's 200 has arrived:
// "PLAYER_ID CUSTOM_ID LEVEL STAMP ACK_UNIX_MICROSECONDS\n".
struct Ack {
  std::string playerId;
  std::string customId;
  std::int32_t level = 0;
  std::int64_t stamp = 0;
  std::int64_t ackedAt = 0;
};
std::string FormatAck(const Ack& ack);
std::optional<Ack> ParseAck(std::string_view line);

// What a check of a database against a log found.
struct VerifyReport {
  std::int64_t acks = 0;        // lines read
  std::int64_t players = 0;     // distinct players in them
  std::int64_t lost = 0;        // players whose stored record is older than their last acknowledged one
  std::int64_t damaged = 0;     // stored records or history entries that no save of ours could have made
  std::int64_t badHistory = 0;  // histories longer than kept, or out of order
  std::int64_t badBoard = 0;    // board rows out of order, twice for one player, or above the record
  std::int64_t unreadable = 0;  // log lines that are not acknowledgements
  bool ok() const { return lost == 0 && damaged == 0 && badHistory == 0 && badBoard == 0 && unreadable == 0; }
};

// Reads the log `acks` and checks every player in it against `storage`: its account must be there; the
// stored record must be the last acknowledged one or a later save (one the server committed but could
// not answer before it died), every history entry one of our records, older than the current, newest
// first, at most kHistoryDepth of them. The whole board of kStatistic must be in rank order with each
// player once, and a player of the log may stand there at most at the level of its stored record (the
// game posts a level only after saving the record that has it). Problems are described on `out`, one
// line each. Fails only when the storage cannot be read.
Result<VerifyReport> Verify(std::istream& acks, backend::Storage& storage, std::ostream& out);

}  // namespace hv::load
