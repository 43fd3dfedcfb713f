/*
 * Runs the operators' commands straight on the storage. RunAdminCommand finds the row of kCommands
 * whose fixed words match, checks the number of arguments and passes just those arguments on, so a
 * command's function may index them without checking. A function writes its answer to `out` and
 * returns 0; a failed Status goes through Failed, which gives one line on `err` and exit status 1.
 * History and restore both read a player's records through PlayerRecords, so the version numbers
 * that one prints are those the other takes.
 */
#include "server/admin.h"

#include <charconv>
#include <ctime>
#include <optional>

#include "backend/backend_core.h"
#include "backend/display_name.h"
#include "backend/utf8.h"
#include "server/log.h"

namespace hv::server {
namespace {

using Words = std::vector<std::string>;

// Gives the exit status as well as printing, so that a command can end with `return Failed(...)`.
int Failed(std::ostream& err, const Status& status) {
  err << "haverloo-server: " << status.ToString() << "\n";
  return 1;
}

int TitleGet(backend::Storage& storage, const Words&, std::ostream& out, std::ostream& err) {
  Result<backend::KeyValues> data = storage.GetTitleData();
  if (!data.ok()) return Failed(err, data.status());
  for (const auto& [key, value] : *data) out << key << "\t" << value << "\n";
  return 0;
}

int TitleSet(backend::Storage& storage, const Words& args, std::ostream& out, std::ostream& err) {
  // The core's checks of keys and values hold for operators too.
  backend::BackendCore core(storage);
  if (Status s = core.SetTitleData(args[0], args[1]); !s.ok()) return Failed(err, s);
  out << args[0] << "\t" << args[1] << "\n";
  return 0;
}

// The player data key of the game's cloud record, whose replaced values the storage keeps.
constexpr char kRecordKey[] = "data";

// Fields `index` of a cloud record ("LEVEL;PIGS;...;NICKNAME;..."), empty when it has fewer.
std::string_view RecordField(std::string_view record, int index) {
  // Each turn drops one field and its separator: for index 1, "12;30;x" becomes "30;x". When the
  // separators run out the field is missing, which looks the same to the caller as a field that is
  // there but empty.
  for (int i = 0; i < index; ++i) {
    std::size_t separator = record.find(';');
    if (separator == std::string_view::npos) return {};
    record.remove_prefix(separator + 1);
  }
  // The last field has no separator after it; find then gives npos and substr takes the rest.
  return record.substr(0, record.find(';'));
}

// What an operator needs to tell one record from another.
std::string RecordSummary(std::string_view record) {
  // Fields count from 0, so 8 is the ninth. A record too short for one of them shows a blank there
  // and is still listed.
  return "level " + std::string(RecordField(record, 0)) + "\tpigs " + std::string(RecordField(record, 1)) +
         "\tnickname " + std::string(RecordField(record, 8));
}

// The player's current record (empty when none) and the kept ones, newest first; NotFound for no
// such player.
struct Records {
  // Optional, so that a stored but empty record is told from no record.
  std::optional<std::string> current;
  std::vector<std::string> kept;
};

Result<Records> PlayerRecords(backend::Storage& storage, const std::string& playerId) {
  // The account is looked up first, so that an unknown id ends as NotFound and is not taken for a
  // player without records.
  if (Result<backend::AccountRecord> account = storage.GetAccount(playerId); !account.ok()) {
    if (account.status().code() == StatusCode::kNotFound) return Status::NotFound("no player " + playerId);
    return account.status();
  }
  Result<backend::KeyValues> data = storage.GetPlayerData(playerId);
  if (!data.ok()) return data.status();
  Result<std::vector<std::string>> kept = storage.GetPlayerDataHistory(playerId, kRecordKey);
  if (!kept.ok()) return kept.status();
  Records records;
  if (auto it = data->find(kRecordKey); it != data->end()) records.current = it->second;
  records.kept = std::move(kept).value();
  return records;
}

int PlayerHistory(backend::Storage& storage, const Words& args, std::ostream& out, std::ostream& err) {
  Result<Records> records = PlayerRecords(storage, args[0]);
  if (!records.ok()) return Failed(err, records.status());
  if (records->current) out << "0\tcurrent\t" << RecordSummary(*records->current) << "\n";
  for (std::size_t i = 0; i < records->kept.size(); ++i) {
    // Shifted by one, as 0 stands for the current record: kept[0] is printed as 1, the number
    // PlayerRestore expects.
    out << i + 1 << "\tkept\t" << RecordSummary(records->kept[i]) << "\n";
  }
  return 0;
}

// VERSION is a place in the list, not a lasting name. Once a save or a restore adds a kept record,
// the older ones move down, so the number has to come from a fresh history.
int PlayerRestore(backend::Storage& storage, const Words& args, std::ostream& out, std::ostream& err) {
  Result<Records> records = PlayerRecords(storage, args[0]);
  if (!records.ok()) return Failed(err, records.status());
  std::size_t version = 0;
  const std::string& text = args[1];
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  // from_chars stops at the first character that is no digit, so "2x" would read as 2; comparing
  // `end` with the end of the text refuses it. The range is checked before `version - 1` becomes
  // an index, where 0 would wrap round.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || version < 1 ||
      version > records->kept.size()) {
    return Failed(err, Status::InvalidArgument("VERSION must be one of the kept versions that player history "
                                               "lists (1 to " +
                                               std::to_string(records->kept.size()) + ")"));
  }
  // Through the same rules as a save from the game, so the replaced record is kept in turn.
  const backend::BackendOptions rules;
  // Refers into `records`, which lives until the function returns, so it still holds for the line
  // printed after the update.
  const std::string& restored = records->kept[version - 1];
  if (Status s =
          storage.UpdatePlayerData(args[0], {{kRecordKey, restored}}, rules.historyKeys, rules.historyDepth);
      !s.ok()) {
    return Failed(err, s);
  }
  out << "restored version " << version << " of " << args[0] << ": " << RecordSummary(restored) << "\n";
  return 0;
}

int PlayerLink(backend::Storage& storage, const Words& args, std::ostream& out, std::ostream& err) {
  backend::BackendCore core(storage);
  // The link is made before the fingerprint is worked out, which serves just the log line and the
  // printed answer.
  if (Status s = core.LinkCustomId(args[0], args[1]); !s.ok()) return Failed(err, s);
  // The identifier is a credential: the log names it by its fingerprint only.
  Result<std::string> device = backend::CustomIdFingerprint(args[1]);
  if (!device.ok()) return Failed(err, device.status());
  LogLine("admin: linked device " + *device + " to player " + args[0]);
  out << "linked device " << *device << " to " << args[0] << "\n";
  return 0;
}

std::string UtcTime(std::int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // Breaks the time down as UTC, which the fixed Z in the format below relies on: 86400 becomes
  // 1970-01-02T00:00:00Z.
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// One key can bring several accounts, each printed on its own line. A storage failure part way
// returns 1 with the earlier lines already printed.
int PlayerFind(backend::Storage& storage, const Words& args, std::ostream& out, std::ostream& err) {
  if (!backend::IsValidUtf8(args[0])) return Failed(err, Status::InvalidArgument("NAME must be UTF-8"));
  // Found as the game's names are told apart: in any letter case, and look-alikes as one.
  Result<std::string> key = backend::DisplayNameKey(args[0]);
  if (!key.ok()) return Failed(err, key.status());
  Result<std::vector<backend::AccountRecord>> accounts = storage.FindAccountsByNameKey(*key);
  if (!accounts.ok()) return Failed(err, accounts.status());
  // An empty list counts as a failure, so a script can tell by the exit status that nobody was
  // found.
  if (accounts->empty()) return Failed(err, Status::NotFound("no player is named so"));
  for (const backend::AccountRecord& account : *accounts) {
    Result<backend::KeyValues> data = storage.GetPlayerData(account.playerId);
    if (!data.ok()) return Failed(err, data.status());
    // A time of 0 or less means that none is known: the line then says "unknown" if there is a
    // record and "never" if there is none.
    Result<std::int64_t> saved = storage.PlayerDataChangedAt(account.playerId, kRecordKey);
    if (!saved.ok()) return Failed(err, saved.status());
    auto record = data->find(kRecordKey);
    std::string level = record == data->end() ? "-" : std::string(RecordField(record->second, 0));
    // A record saved before save times were kept has none.
    out << account.playerId << "\t" << account.displayName << "\tlevel " << level << "\tlast save "
        << (*saved > 0              ? UtcTime(*saved)
            : record == data->end() ? "never"
                                    : "unknown")
        << "\n";
  }
  return 0;
}

int Backup(backend::Storage& storage, const Words& args, std::ostream& out, std::ostream& err) {
  if (Status s = storage.BackupTo(args[0]); !s.ok()) return Failed(err, s);
  out << "backed up to " << args[0] << "\n";
  return 0;
}

// One row serves both the dispatch and the help text, so a new command needs a row and a function.
// `arguments` must cover the highest index the function uses in its args.
struct Command {
  std::vector<const char*> words;  // the command's fixed words
  std::size_t arguments;           // how many words follow them
  const char* usage;
  const char* help;
  int (*run)(backend::Storage&, const Words&, std::ostream&, std::ostream&);
};

// The first row whose fixed words match ends the search, so a row's words must not be the
// beginning of a later row's: {"player"} placed first would catch "player find".
const Command kCommands[] = {
    {{"title", "get"}, 0, "title get", "print every title data entry, one KEY<tab>VALUE a line", TitleGet},
    {{"title", "set"},
     2,
     "title set KEY VALUE",
     "set a title data entry, e.g. title set Version 67",
     TitleSet},
    {{"player", "find"},
     1,
     "player find NAME",
     "account id, display name, level and last save of the player of that name (in any letter case)",
     PlayerFind},
    {{"player", "history"},
     1,
     "player history ID",
     "the player's current cloud record (0) and the kept earlier ones, newest first",
     PlayerHistory},
    {{"player", "restore"},
     2,
     "player restore ID VERSION",
     "make that kept version the current record; the replaced one is kept as version 1",
     PlayerRestore},
    {{"player", "link"},
     2,
     "player link ID CUSTOM_ID",
     "let the device identifier CUSTOM_ID log in to account ID (its other devices keep theirs)",
     PlayerLink},
    {{"backup"},
     1,
     "backup FILE",
     "copy the SQLite database as it stands to the new FILE, while servers use it (PostgreSQL: pg_dump)",
     Backup},
};

}  // namespace

int RunAdminCommand(backend::Storage& storage, const Words& words, std::ostream& out, std::ostream& err) {
  for (const Command& command : kCommands) {
    // Keeps `words[i]` below within range.
    if (words.size() < command.words.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < command.words.size(); ++i) match = match && words[i] == command.words[i];
    if (!match) continue;
    // The command is known by now, so a wrong count shows its own usage: "player find" alone has 2
    // words where 2 + 1 are needed.
    if (words.size() != command.words.size() + command.arguments) {
      err << "usage: haverloo-server " << command.usage << "\n";
      return 2;
    }
    // For "title set Version 67" the function gets "Version" as args[0] and "67" as args[1].
    return command.run(storage, Words(words.begin() + static_cast<long>(command.words.size()), words.end()),
                       out, err);
  }
  err << "haverloo-server: unknown command (see --help)\n";
  return 2;
}

std::string AdminHelp() {
  std::string text;
  for (const Command& command : kCommands)
    text += "  " + std::string(command.usage) + "\n      " + command.help + "\n";
  return text;
}

}  // namespace hv::server
