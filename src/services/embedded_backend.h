#pragma once
// The game backend run inside the game: the backend core on a SQLite file in the player's data folder,
// so that a player without a server still has an account, a unique display name, a cloud record, title
// data and a leaderboard of the players of this machine.
//
// Requests are carried out in the order sent on one worker thread, so that a frame never waits for the
// disk; answers go to the handlers from that thread (wrap the backend in a MainLoopBackend to have them
// on the main loop). Destroying the backend waits for the request being carried out and drops the
// rest: no handler runs once the destructor has returned.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/status.h"
#include "platform/log.h"
#include "services/core_backend.h"

namespace hv {

// The database's file name inside the data folder.
inline constexpr char kEmbeddedBackendFile[] = "backend.sqlite3";

class EmbeddedBackend : public CoreBackend {
 public:
  // Opens or creates the database in `folder` (made when missing). A damaged database is kept aside
  // under a new name, with one line in `log`, and a new one is made in its place: the game keeps its
  // own saved state and registers again. Fails when the folder or the database cannot be used.
  static backend::Result<std::unique_ptr<EmbeddedBackend>> Open(const std::string& folder, Log& log);

  ~EmbeddedBackend() override;

  void WaitUntilIdle() override;

 protected:
  void Dispatch(std::string operation, Execution execution) override;

 private:
  struct Job {
    std::string operation;
    Execution execution;
  };

  explicit EmbeddedBackend(std::unique_ptr<backend::Storage> storage);
  void Work();

  std::mutex workMutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;  // last: starts once everything it uses exists
};

}  // namespace hv
