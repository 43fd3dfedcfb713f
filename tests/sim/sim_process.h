#pragma once
// The driver as its own process, for what only a real process shows: a kill at any moment, two
// programs on one data folder. Commands go to its standard input; what it writes is kept in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace hv::testing {

class SimProcess {
 public:
  // Starts haverloo-sim (HAVERLOO_SIM) with `args`; its output and errors go to `outputPath`.
  SimProcess(const std::vector<std::string>& args, std::string outputPath)
      : outputPath_(std::move(outputPath)) {
    const char* program = std::getenv("HAVERLOO_SIM");
    if (!program) {
      ADD_FAILURE() << "HAVERLOO_SIM is not set";
      return;
    }
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      int out = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
  }
  ~SimProcess() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Sends command lines; false once the driver no longer reads them.
  bool Send(const std::string& lines) {
    size_t done = 0;
    while (done < lines.size()) {
      ssize_t n = write(input_, lines.data() + done, lines.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Ends its input, as the end of a script does, and waits for it; the wait status.
  int Finish() {
    close(input_);
    input_ = -1;
    return Reap();
  }
  // The wait status once it has ended by itself; nullopt while it runs.
  std::optional<int> Poll() {
    if (reaped_) return status_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    reaped_ = true;
    status_ = status;
    return status;
  }
  // Kills it at once; the wait status.
  int Kill() {
    kill(pid_, SIGKILL);
    return Reap();
  }
  std::string Output() const {
    std::ifstream in(outputPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  int Reap() {
    if (reaped_) return status_;
    waitpid(pid_, &status_, 0);
    reaped_ = true;
    return status_;
  }

  std::string outputPath_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace hv::testing
