#pragma once
// The game's page in the application store, opened with the desktop's URL opener. The opener is
// started with an argument list (never through a shell), so nothing in the address is interpreted.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/services.h"

namespace hv::app {

// The address the build was configured with.
std::string BuildStorePageUrl();

// True for an http or https address that an opener cannot take for an option.
bool IsOpenableUrl(const std::string& url);

class SpawnStorePage : public StorePage {
 public:
  // `opener` is a program looked up on PATH ("xdg-open"); it receives the address as its only argument.
  SpawnStorePage(Log& log, std::string url, std::string opener = "xdg-open");
  ~SpawnStorePage() override;
  void Open() override;
  // Waits for the openers started so far (for tests).
  void WaitForOpeners();

 private:
  void Reap(bool wait);
  Log& log_;
  std::string url_;
  std::string opener_;
  std::vector<pid_t> children_;
};

}  // namespace hv::app
