#include "platform/data_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace hv {

std::string DefaultDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Relative values are invalid by the XDG rules and would depend on the working folder.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/haverloo";
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] != '\0') {
    home = env;
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return "";
  return home + "/.local/share/haverloo";
}

bool EnsureFolder(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  std::string parent = ParentFolder(path);
  if (parent != path && parent != "." && parent != "/" && !EnsureFolder(parent)) return false;
  // Another process may make it at the same moment; what counts is that it is there.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ParentFolder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE refuses to replace the target even when another process makes it meanwhile.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link refuses an existing name as well.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) == 0) return true;
  int error = errno;
  unlink(to.c_str());
  errno = error;
  return false;
}

std::optional<std::string> KeepAside(const std::string& path, const std::string& label) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = path + "." + label + "-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    if (MoveWithoutReplacing(path, target)) return target;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

namespace {
constexpr const char* kInUse = "is in use by another Haverloo program";
}  // namespace

Result<DataFolderLock> DataFolderLock::Take(const std::string& folder) {
  if (!EnsureFolder(folder)) return Status::Internal("cannot create the data folder " + folder);
  std::string path = folder + "/" + kFileName;
  // Close-on-exec: a program the game starts (a browser, a timer) must not keep the folder locked.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return Status::Internal("cannot make the lock file " + path + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return Status::Internal("the data folder " + folder + " " + kInUse +
                              " (a game window or the driver); close it first");
    }
    return Status::Internal("cannot lock the data folder " + folder + ": " + std::strerror(error));
  }
  return DataFolderLock(fd);
}

bool DataFolderLock::InUse(const Status& status) {
  return !status.ok() && status.message().find(kInUse) != std::string::npos;
}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ScratchFolder> ScratchFolder::Make(const std::string& root) {
  if (!EnsureFolder(root)) return Status::Internal("cannot make the scratch folder " + root);
  // A shared temporary folder: only a folder of our own, not a link someone put there, is used.
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    return Status::Internal("the scratch folder " + root + " is not a private folder of this user");
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
    std::string name = entry.path().filename();
    if (!name.starts_with("run-") || !entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
    // A folder whose lock can be taken belongs to no running program: a run that was killed.
    Result<DataFolderLock> left = DataFolderLock::Take(entry.path());
    if (left.ok()) std::filesystem::remove_all(entry.path(), ignored);
  }
  std::string pattern = root + "/run-XXXXXX";
  if (!::mkdtemp(pattern.data())) return Status::Internal("cannot make a folder in " + root);
  Result<DataFolderLock> lock = DataFolderLock::Take(pattern);
  if (!lock.ok()) return lock.status();
  return ScratchFolder(pattern, std::move(lock).value());
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;  // moved from
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace hv
