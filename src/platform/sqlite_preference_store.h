#pragma once
// The player's saved state in an SQLite file of the data folder. Reads are served from memory (the
// whole file is loaded when the store opens); writes land in memory and a background thread writes
// the changed keys to the file in one transaction within a second, so the frame never waits for the
// disk. A crash at any moment leaves a readable file holding every change older than one second.
#include <memory>
#include <string>

#include "platform/preference_store.h"

namespace hv {

class Log;

// The file's name inside the data folder.
inline constexpr const char* kPreferenceFileName = "prefs.sqlite3";

// Opens (creating the folder and the file when missing) <dataDir>/prefs.sqlite3. Never fails: a
// damaged or unreadable file is logged, renamed to "prefs.sqlite3.damaged-<time>" and replaced by a
// fresh store; when not even a fresh file can be made the store keeps everything in memory, logs that
// once and its Flush() returns false. The log must outlive the store and is written from its thread.
std::unique_ptr<PreferenceStore> OpenSqlitePreferenceStore(const std::string& dataDir, Log& log);

}  // namespace hv
