#pragma once
// Starting a haverloo-server for a test and waiting until it listens, for the server's own tests and
// the game's end-to-end tests alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hv::testing {

// A started server: its process, the read end of its standard output (kept open so that it never
// writes into a closed pipe), and the address of its "listening on URL" line ("" when that did not come).
struct LaunchedServer {
  pid_t pid = -1;
  int out = -1;
  std::string url;
};

// Everything in the file so far ("" when there is none).
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Starts `words` (the program, then its arguments) in the folder `dir` (the test's own when empty), with
// its standard error appended to `errFile`, and waits for its first line. When that line is not
// "listening on URL" the test fails, quoting the line and the server's log.
inline LaunchedServer LaunchServer(std::vector<std::string> words, const std::string& dir,
                                   const std::string& errFile) {
  LaunchedServer server;
  // Everything the child needs is made before the fork: it only redirects and starts the program.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    ADD_FAILURE() << "no pipe for the server's output";
    return server;
  }
  server.pid = fork();
  if (server.pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    dup2(pipeFds[1], 1);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(err, 2);
    close(pipeFds[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  server.out = pipeFds[0];
  std::string line;
  char c;
  while (read(server.out, &c, 1) == 1 && c != '\n') line.push_back(c);
  const std::string prefix = "listening on ";
  if (line.rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "the server did not start: \"" << line << "\"; its log: " << ReadWholeFile(errFile);
    return server;
  }
  server.url = line.substr(prefix.size());
  return server;
}

}  // namespace hv::testing
