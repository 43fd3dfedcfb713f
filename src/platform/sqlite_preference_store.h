#pragma once
// The player's saved state in an SQLite file of the data folder. Reads are served from memory (the
// whole file is loaded when the store opens); writes land in memory, and once their frame has ended
// (EndFrame) a background thread writes them to the file, the changes of whole frames in one
// transaction, at most about once a second, so the frame never waits for the disk. A kill at any moment
// leaves a readable file holding every change older than one second and never part of a frame's changes.
#include <chrono>
#include <memory>
#include <string>

#include "base/status.h"
#include "platform/preference_store.h"

namespace hv {

class Log;

// The file's name inside the data folder.
inline constexpr const char* kPreferenceFileName = "prefs.sqlite3";

struct SqliteStoreOptions {
  // Commits start at least this far apart, and a change of an ended frame reaches the file within it.
  std::chrono::microseconds commitPeriod{1'000'000};
};

// When the commit of the changes waiting since `oldest` starts, the commit before it having started
// at `lastStart`: once the oldest has waited nine tenths of `period` (a commit gathers that many
// frames), and no sooner than a whole period after the last start. Only a change that came within a
// fiftieth of the period after the last start would then wait past its period: its commit starts
// when it has waited the period less that fiftieth, the room for writing the commit.
std::chrono::steady_clock::time_point PreferenceCommitStart(std::chrono::steady_clock::time_point oldest,
                                                            std::chrono::steady_clock::time_point lastStart,
                                                            std::chrono::microseconds period);

struct OpenedPreferenceStore {
  std::unique_ptr<PreferenceStore> store;  // never null
  // Ok when the store keeps its changes in the file. Otherwise why this run keeps the game's state in
  // memory only, which the player must be told; the file, if there is one, is left as it was, so the
  // next start tries it again.
  Status status;
};

// Opens (creating the folder and the file when missing) <dataDir>/prefs.sqlite3; the file is made
// readable by the user only. Only a damaged file (SQLite finds it corrupt or not a database, it is not
// this game's, or it holds bytes but no database) is logged, renamed to "prefs.sqlite3.damaged-<time>"
// and replaced by a fresh store. An entry that does not read as its type counts as absent and is logged.
// Any other trouble (the file cannot be read, no room, in use, a newer format) is logged once and the
// store keeps everything in memory: its Flush() returns false and the status says why. The log must
// outlive the store and is written from its thread.
OpenedPreferenceStore OpenSqlitePreferenceStore(const std::string& dataDir, Log& log,
                                                SqliteStoreOptions options = {});

}  // namespace hv
