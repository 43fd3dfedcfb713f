#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/data_folder.h"

namespace hv {
namespace {

// A line break inside a line would let one entry pass for two.
std::string OneLine(std::string_view line) {
  std::string text(line);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Writes the whole buffer, going on after partial writes and interruptions.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A line that keeps coming (a failing request every frame) is counted this often at the least.
constexpr int kRepeatsPerCount = 1000;

class FileLog : public Log {
 public:
  FileLog(std::string path, bool alsoStderr, size_t maxFileBytes)
      : path_(std::move(path)), alsoStderr_(alsoStderr), maxFileBytes_(maxFileBytes) {
    if (path_.empty()) return;
    EnsureFolder(ParentFolder(path_));
    Open();
  }
  ~FileLog() override {
    std::lock_guard lock(mutex_);
    WriteRepeats();
    if (fd_ >= 0) ::close(fd_);
  }
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  void Write(std::string_view line) override {
    std::string text = OneLine(line);
    std::lock_guard lock(mutex_);
    if (last_ && text == *last_) {
      if (++repeats_ == kRepeatsPerCount) WriteRepeats();
      return;
    }
    WriteRepeats();
    Emit(text + "\n");
    last_ = std::move(text);
  }

 private:
  void Open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      WriteAll(2, "cannot open the log file " + path_ + ": " + std::strerror(errno) + "\n");
      return;
    }
    struct stat info {};
    size_ = ::fstat(fd_, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
  }

  void WriteRepeats() {
    if (repeats_ == 0) return;
    Emit("(the line above came " + std::to_string(repeats_) +
         (repeats_ == 1 ? " more time)\n" : " more times)\n"));
    repeats_ = 0;
  }

  // One write per line: with O_APPEND the line lands whole even when several processes share the file.
  void Emit(const std::string& text) {
    if (fd_ >= 0 && size_ > 0 && size_ + text.size() > maxFileBytes_) Rotate();
    if (fd_ >= 0 && WriteAll(fd_, text)) size_ += text.size();
    if (alsoStderr_) WriteAll(2, text);
  }

  void Rotate() {
    ::close(fd_);
    fd_ = -1;
    std::string old = path_ + ".1";
    if (::rename(path_.c_str(), old.c_str()) != 0) {
      WriteAll(2, "cannot move the log file " + path_ + " aside: " + std::strerror(errno) + "\n");
    }
    Open();
  }

  std::mutex mutex_;
  const std::string path_;
  const bool alsoStderr_;
  const size_t maxFileBytes_;
  int fd_ = -1;
  size_t size_ = 0;                  // of the file now being written
  std::optional<std::string> last_;  // the line written last
  int repeats_ = 0;                  // of it since, not written
};

}  // namespace

std::unique_ptr<Log> MakeFileLog(const std::string& path, bool alsoStderr, size_t maxFileBytes) {
  return std::make_unique<FileLog>(path, alsoStderr, maxFileBytes);
}

void RecordingLog::Write(std::string_view line) {
  std::string text = OneLine(line);
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(text));
}

std::vector<std::string> RecordingLog::Take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(lines_);
  return taken;
}

}  // namespace hv
