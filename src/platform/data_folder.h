#pragma once
// Where the game keeps the player's files: saved state, device identifier, log.
#include <optional>
#include <string>
#include <utility>

#include "base/status.h"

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

// One program at a time on a data folder: an exclusive lock (flock) on its "lock" file, held while the
// object lives and dropped by the system when the program ends, however it ends.
class DataFolderLock {
 public:
  // The lock file's name inside the folder.
  static constexpr const char* kFileName = "lock";

  // Takes the lock of `folder` (made when missing) without waiting. Fails with a message naming the
  // folder when another program holds it, or when the lock file cannot be made.
  static Result<DataFolderLock> Take(const std::string& folder);
  // True when the failure of Take was another program holding the folder.
  static bool InUse(const Status& status);

  DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

 private:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A scratch folder of this run inside `root` (made private to the user when missing), locked while the
// object lives. Making one removes the scratch folders of earlier runs that are no longer locked: a
// killed run leaves its folder for the next one to clean.
class ScratchFolder {
 public:
  static Result<ScratchFolder> Make(const std::string& root);
  ScratchFolder(ScratchFolder&& other) noexcept
      : path_(std::exchange(other.path_, std::string())), lock_(std::move(other.lock_)) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  // Removes the folder with everything in it.
  ~ScratchFolder();

  const std::string& path() const { return path_; }

 private:
  ScratchFolder(std::string path, DataFolderLock lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::string path_;  // "" once moved from
  DataFolderLock lock_;
};

}  // namespace hv
