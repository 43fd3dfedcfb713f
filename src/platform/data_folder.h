#pragma once
// Where the game keeps the player's files: saved state, device identifier, log.
#include <optional>
#include <string>

namespace hv {

// $XDG_DATA_HOME/haverloo when that is an absolute path, else $HOME/.local/share/haverloo (the home
// folder from the user database when $HOME is unset); "" when no home folder is known.
std::string DefaultDataFolder();

// Makes the folder and any missing parents (new ones readable only by the user); true when the folder
// exists afterwards.
bool EnsureFolder(const std::string& path);

// The folder part of a file path ("." for a bare file name).
std::string ParentFolder(const std::string& path);

// Renames `from` to `to` unless `to` already exists; false (errno set) when it did not move.
bool MoveWithoutReplacing(const std::string& from, const std::string& to);

// Renames a file the game cannot use to "<path>.<label>-YYYYMMDD-HHMMSS" (with "-2", "-3", ... when that
// name is taken), never replacing an existing file; the new path, or nullopt when it could not be moved.
std::optional<std::string> KeepAside(const std::string& path, const std::string& label);

}  // namespace hv
