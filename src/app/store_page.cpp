#include "app/store_page.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace hv::app {

std::string BuildStorePageUrl() { return HAVERLOO_STORE_PAGE_URL; }

bool IsOpenableUrl(const std::string& url) {
  bool scheme = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
  if (!scheme || url.size() > 2048) return false;
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return false;  // no spaces or control characters in a plain address
  }
  return true;
}

SpawnStorePage::SpawnStorePage(Log& log, std::string url, std::string opener)
    : log_(log), url_(std::move(url)), opener_(std::move(opener)) {}

SpawnStorePage::~SpawnStorePage() { Reap(/*wait=*/false); }

void SpawnStorePage::Open() {
  Reap(/*wait=*/false);
  if (!IsOpenableUrl(url_)) {
    log_.Write("store page: not an http(s) address, not opened: " + url_);
    return;
  }
  std::string program = opener_;
  std::string address = url_;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    log_.Write("store page: cannot start " + opener_ + ": " + std::strerror(rc));
    return;
  }
  children_.push_back(pid);
}

void SpawnStorePage::WaitForOpeners() { Reap(/*wait=*/true); }

// Openers usually hand the address to a browser and end at once; collecting them keeps no zombies.
void SpawnStorePage::Reap(bool wait) {
  std::vector<pid_t> running;
  for (pid_t pid : children_) {
    int status = 0;
    pid_t done = waitpid(pid, &status, wait ? 0 : WNOHANG);
    if (done == 0) running.push_back(pid);
  }
  children_ = std::move(running);
}

}  // namespace hv::app
