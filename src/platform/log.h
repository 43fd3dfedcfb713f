#pragma once
// The application's debug log: single plain lines.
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

// stderr and, when a path is given, appended to that file.
std::unique_ptr<Log> MakeFileLog(const std::string& path, bool alsoStderr = true);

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
