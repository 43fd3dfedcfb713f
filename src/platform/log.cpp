#include "platform/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

class FileLog : public Log {
 public:
  FileLog(const std::string& path, bool alsoStderr) : alsoStderr_(alsoStderr) {
    if (path.empty()) return;
    EnsureFolder(ParentFolder(path));
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      WriteAll(2, "cannot open the log file " + path + ": " + std::strerror(errno) + "\n");
    }
  }
  ~FileLog() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  void Write(std::string_view line) override {
    // One write per line: with O_APPEND the line lands whole even when several processes share the file.
    std::string text = OneLine(line) + "\n";
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) WriteAll(fd_, text);
    if (alsoStderr_) WriteAll(2, text);
  }

 private:
  std::mutex mutex_;
  int fd_ = -1;
  bool alsoStderr_;
};

}  // namespace

std::unique_ptr<Log> MakeFileLog(const std::string& path, bool alsoStderr) {
  return std::make_unique<FileLog>(path, alsoStderr);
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
