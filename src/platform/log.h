#pragma once
// The application's debug log: single plain lines.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class Log {
 public:
  virtual ~Log() = default;
  // Writes one line; line breaks inside are replaced so a line stays one line.
  virtual void Write(std::string_view line) = 0;
};

// A log file grows to about this size; then it becomes "<path>.1" (replacing an older one) and a new
// file begins, so the game never keeps more than twice this much.
inline constexpr size_t kLogFileLimit = 1 << 20;

// stderr and, when a path is given, appended to that file. A line repeated at once is written once,
// then a count of its repeats when another line comes (and every thousand repeats, and at the end).
std::unique_ptr<Log> MakeFileLog(const std::string& path, bool alsoStderr = true,
                                 size_t maxFileBytes = kLogFileLimit);

// Keeps the lines for tests and the driver's `log` command.
class RecordingLog : public Log {
 public:
  void Write(std::string_view line) override;
  // The lines written since the last call.
  std::vector<std::string> Take();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace hv
