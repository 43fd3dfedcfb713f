#pragma once
// The controls with which tests and the driver play the service's part, in front of any backend: hold
// answers and release them in any order, fail every request, list the requests sent.
//
// A request goes on to the backend behind when it is sent (so the service carries it out then); its
// answer, whenever the backend gives it, is handed on at once or kept while answers are held. While
// failing, a request goes no further and answers the error of a service that did not answer. All
// members are safe to call from any thread; the backend behind may answer from any thread.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend_service.h"

namespace hv {

class ControlledBackend : public BackendService {
 public:
  // `waitUntilIdle` waits until `inner` has answered every request sent to it so far (for a backend
  // that answers from a worker); empty for one that answers inside the call.
  explicit ControlledBackend(BackendService& inner, std::function<void()> waitUntilIdle = {});
  // Held answers are dropped without being run. `inner` must answer nothing more by then: end it
  // first (or let it go idle).
  ~ControlledBackend() override;
  ControlledBackend(const ControlledBackend&) = delete;
  ControlledBackend& operator=(const ControlledBackend&) = delete;

  void LoginWithCustomId(const std::string& customId, bool createAccount, bool wantProfile,
                         std::function<void(const LoginAnswer&)> onSuccess, ErrorHandler onError) override;
  void UpdateDisplayName(const std::string& displayName, std::function<void(const std::string&)> onSuccess,
                         ErrorHandler onError) override;
  void GetTitleData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) override;
  void GetUserData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) override;
  void UpdateUserData(const KeyValues& data, std::function<void()> onSuccess, ErrorHandler onError) override;
  void UpdatePlayerStatistic(const std::string& statistic, int value, std::function<void()> onSuccess,
                             ErrorHandler onError) override;
  void GetLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                      std::function<void(const std::vector<LeaderboardRow>&)> onSuccess,
                      ErrorHandler onError) override;
  void MakeTransferCode(std::function<void(const TransferCode&)> onSuccess, ErrorHandler onError) override;
  void LoginWithTransferCode(const std::string& customId, const std::string& code,
                             std::function<void(const LoginAnswer&)> onSuccess,
                             ErrorHandler onError) override;

  // While on, answers wait until released. Turning it off delivers later answers at once; answers
  // already held stay held until released.
  void SetHold(bool on);
  // Delivers every held answer, oldest first. Answers made meanwhile are held or delivered as usual.
  void Release();
  // Delivers the held answer at `index` (0 = oldest); false when there is none.
  bool ReleaseAt(std::size_t index);
  // Delivers every held answer, newest first.
  void ReleaseNewestFirst();
  // The operation names of the held answers, oldest first, e.g. "GetUserData".
  std::vector<std::string> HeldOperations();

  // While on, every request sent fails with an error report and changes nothing.
  void SetFail(bool on);

  // The operation names of the requests sent since the last call, in the order sent: the newest
  // kKeptRequestNames of them, so that hours of play without a look do not pile up.
  std::vector<std::string> TakeRequests();
  static constexpr std::size_t kKeptRequestNames = 10000;

  // Waits until the backend behind has answered every request sent so far (not for held answers to go
  // out). The controls above wait so as well, so they act on every request sent before them; none of
  // them may be called from a handler that runs on the backend's worker.
  void WaitUntilIdle();

 private:
  using Answer = std::function<void()>;
  struct Held {
    std::string operation;
    Answer answer;
  };

  // Records the request; false while failing, after answering it with the failure.
  bool Admit(const char* operation, const ErrorHandler& onError);
  // The handler `handler` as the backend behind calls it: its call is delivered or held.
  template <class... Args>
  std::function<void(Args...)> Through(const char* operation, std::function<void(Args...)> handler);
  ErrorHandler ThroughError(const char* operation, ErrorHandler handler);
  // Runs the answer now, or keeps it while answers are held.
  void Deliver(std::string operation, Answer answer);
  std::vector<Held> TakeHeld();

  BackendService& inner_;
  std::function<void()> waitUntilIdle_;

  std::mutex mutex_;
  bool hold_ = false;
  bool fail_ = false;
  std::vector<Held> held_;
  std::vector<std::string> requests_;
};

}  // namespace hv
