#pragma once
// A steady stream of saves for the tests of a server's WAL: records of a page each, many of them waiting
// at once, so that the writer seldom rests between its groups.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "backend/storage.h"

namespace hv::testing {

// Saves `writes` records of a page each, the i-th of player "P" + i % `players`, with at most
// `inFlight` of them waiting for their answer at once; returns once all are answered.
inline void SavePages(backend::Storage& storage, int writes, int players, int inFlight) {
  std::mutex mutex;
  std::condition_variable answered;
  int answers = 0;
  for (int i = 0; i < writes; ++i) {
    {
      std::unique_lock lock(mutex);
      answered.wait(lock, [&] { return i - answers < inFlight; });
    }
    storage.UpdatePlayerDataLater("P" + std::to_string(i % players),
                                  {{"data", std::string(3000, 'a' + i % 26)}}, {"data"}, 10,
                                  [&](const backend::Status& status) {
                                    EXPECT_TRUE(status.ok()) << status.ToString();
                                    std::lock_guard lock(mutex);
                                    ++answers;
                                    answered.notify_one();
                                  });
  }
  std::unique_lock lock(mutex);
  answered.wait(lock, [&] { return answers == writes; });
}

}  // namespace hv::testing
