#include "platform/device_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "base/system_random.h"
#include "platform/data_folder.h"
#include "platform/log.h"

namespace hv {
namespace {

constexpr size_t kIdBytes = 16;

// 128 bits from the system's cryptographic source as 32 lowercase hex digits.
std::string NewIdentifier() {
  unsigned char bytes[kIdBytes];
  if (!ReadSystemRandom(bytes, sizeof bytes)) {
    // The last resort is still the kernel's source on Linux, reached another way.
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

bool IsIdentifier(std::string_view text) {
  if (text.size() != 2 * kIdBytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// kUnreadable: there is something in the file's place that cannot be read; it is not replaced.
enum class ReadResult { kValid, kMissing, kInvalid, kUnreadable };

// The kept identifier: 32 hex digits and an optional line break, nothing else.
ReadResult ReadIdentifierFile(const std::string& path, std::string& id, std::string& problem) {
  // Non-blocking: a pipe in the file's place must not hang the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::kMissing;
    problem = std::strerror(errno);
    return ReadResult::kUnreadable;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = "not a regular file";
    ::close(fd);
    return ReadResult::kUnreadable;
  }
  std::string text;
  char buffer[64];
  while (text.size() <= 2 * kIdBytes + 1) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = std::strerror(errno);
      ::close(fd);
      return ReadResult::kUnreadable;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!IsIdentifier(text)) {
    problem = "not an identifier";
    return ReadResult::kInvalid;
  }
  id = text;
  // A copy restored with loose permissions is made private again.
  ::chmod(path.c_str(), 0600);
  return ReadResult::kValid;
}

// Writes a temporary file beside the target and renames it over, so a crash leaves the old file or the
// whole new one, never half of it.
bool WriteIdentifierFile(const std::string& path, const std::string& id, std::string& problem) {
  std::string folder = ParentFolder(path);
  if (!EnsureFolder(folder)) {
    problem = "cannot create the folder " + folder;
    return false;
  }
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    problem = std::strerror(errno);
    return false;
  }
  std::string text = id + "\n";
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (!ok) problem = std::strerror(errno);
  ::close(fd);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    problem = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

class FileDeviceIdentity : public DeviceIdentity {
 public:
  FileDeviceIdentity(std::string path, Log& log) : path_(std::move(path)), log_(log) {}

  // Messages name the file and the problem, never the identifier or the file's content.
  std::string Get() override {
    std::lock_guard lock(mutex_);
    Load();
    return id_;
  }

  Status Check() override {
    std::lock_guard lock(mutex_);
    Load();
    return problem_;
  }

 private:
  void Load() {
    if (!id_.empty() || !problem_.ok()) return;
    std::string problem;
    ReadResult read = ReadIdentifierFile(path_, id_, problem);
    if (read == ReadResult::kValid) return;
    if (read == ReadResult::kUnreadable) {
      problem_ = Status::Internal("the device identifier file " + path_ + " cannot be read (" + problem +
                                  "); the game plays without its backend this time");
      log_.Write(problem_.message());
      return;
    }
    if (read == ReadResult::kInvalid) {
      std::optional<std::string> kept = KeepAside(path_, "invalid");
      // The kept copy may hold someone's credential: private, whatever it was before.
      if (kept) ::chmod(kept->c_str(), 0600);
      log_.Write("device identifier file " + path_ + " is unusable (" + problem + "); " +
                 (kept ? "kept it as " + *kept : std::string("could not move it aside")) +
                 " and made a new one");
    }
    id_ = NewIdentifier();
    if (!WriteIdentifierFile(path_, id_, problem)) {
      log_.Write("cannot keep the device identifier in " + path_ + " (" + problem +
                 "); it lasts only while the game runs");
    }
  }

  std::mutex mutex_;
  std::string path_;
  Log& log_;
  std::string id_;
  Status problem_;  // once the kept identifier could not be read
};

class MemoryDeviceIdentity : public DeviceIdentity {
 public:
  std::string Get() override {
    std::lock_guard lock(mutex_);
    if (id_.empty()) id_ = NewIdentifier();
    return id_;
  }

 private:
  std::mutex mutex_;
  std::string id_;
};

class FixedDeviceIdentity : public DeviceIdentity {
 public:
  explicit FixedDeviceIdentity(std::string id) : id_(std::move(id)) {}
  std::string Get() override { return id_; }

 private:
  std::string id_;
};

}  // namespace

std::unique_ptr<DeviceIdentity> MakeFileDeviceIdentity(const std::string& path, Log& log) {
  return std::make_unique<FileDeviceIdentity>(path, log);
}

std::unique_ptr<DeviceIdentity> MakeMemoryDeviceIdentity() {
  return std::make_unique<MemoryDeviceIdentity>();
}

std::unique_ptr<DeviceIdentity> MakeFixedDeviceIdentity(std::string id) {
  return std::make_unique<FixedDeviceIdentity>(std::move(id));
}

}  // namespace hv
