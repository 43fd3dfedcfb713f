/*
 * Stands in for the backend while a screen is tested: a request leaves its operation name in one
 * shared list, and its arguments and both callbacks are dropped. A screen that waits for a reply
 * therefore stays in its waiting state, and a test can only check which operations were asked for
 * and in what order. The strings are not always the method names, so compare against the literals:
 * UpdateDisplayName is recorded as "UpdateUserTitleDisplayName", for example.
 */
#pragma once
// A backend for screens tested without one.
#include <functional>
#include <string>
#include <vector>

#include "platform/backend_service.h"

namespace hv::testing {

// Records the operations asked of it and never answers: the backend of screens that are tested
// without one.
class RecordingBackend : public BackendService {
 public:
  void LoginWithCustomId(const std::string&, bool, bool, std::function<void(const LoginAnswer&)>,
                         ErrorHandler) override {
    requests.push_back("LoginWithCustomID");
  }
  void UpdateDisplayName(const std::string&, std::function<void(const std::string&)>, ErrorHandler) override {
    requests.push_back("UpdateUserTitleDisplayName");
  }
  void GetTitleData(std::function<void(const KeyValues&)>, ErrorHandler) override {
    requests.push_back("GetTitleData");
  }
  void GetUserData(std::function<void(const KeyValues&)>, ErrorHandler) override {
    requests.push_back("GetUserData");
  }
  void UpdateUserData(const KeyValues&, std::function<void()>, ErrorHandler) override {
    requests.push_back("UpdateUserData");
  }
  void UpdatePlayerStatistic(const std::string&, int, std::function<void()>, ErrorHandler) override {
    requests.push_back("UpdatePlayerStatistics");
  }
  void GetLeaderboard(const std::string&, int, int, std::function<void(const std::vector<LeaderboardRow>&)>,
                      ErrorHandler) override {
    requests.push_back("GetLeaderboard");
  }
  void MakeTransferCode(std::function<void(const TransferCode&)>, ErrorHandler) override {
    requests.push_back("MakeTransferCode");
  }
  void LoginWithTransferCode(const std::string&, const std::string&, std::function<void(const LoginAnswer&)>,
                             ErrorHandler) override {
    requests.push_back("LoginWithTransferCode");
  }
  // Operation names in call order, repeats included. Nothing here empties the list, so a test that
  // counts requests after some step must clear it or remember its size first.
  std::vector<std::string> requests;
};

}  // namespace hv::testing
