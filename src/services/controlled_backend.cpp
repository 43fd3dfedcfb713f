/*
 * Stands in front of another backend service and gives its user control over the answers: requests
 * can be made to fail, and answers can be held back and let go in a chosen order. Each request
 * passes Admit, goes to the inner service with both handlers wrapped by Through, and comes back
 * through Deliver, which runs the answer or queues it. The switches, the queue and the list of
 * request names share mutex_. Handlers are run without that lock, because a handler that sends a
 * request enters Admit, which takes it.
 */
#include "services/controlled_backend.h"

#include <utility>

#include "services/backend_operations.h"
#include "services/failing_backend.h"

namespace hv {

// waitUntilIdle may be empty; the controls then act at once on whatever has arrived.
ControlledBackend::ControlledBackend(BackendService& inner, std::function<void()> waitUntilIdle)
    : inner_(inner), waitUntilIdle_(std::move(waitUntilIdle)) {}

// Answers still held are discarded without being run, so their requests never hear back.
ControlledBackend::~ControlledBackend() {
  std::vector<Held> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(held_);
  }
  dropped.clear();  // the handlers go here, outside the lock
}

// Call it without holding mutex_: an answer that arrives during the wait needs the lock in
// Deliver.
void ControlledBackend::WaitUntilIdle() {
  if (waitUntilIdle_) waitUntilIdle_();
}

// Notes the request's name and returns whether to send it on. On false the failure has already
// been handed to Deliver, so the caller must simply return.
bool ControlledBackend::Admit(const char* operation, const ErrorHandler& onError) {
  bool failing = false;
  {
    std::lock_guard lock(mutex_);
    // Drops the oldest name once the limit is reached, which keeps the list bounded when nobody
    // takes it.
    if (requests_.size() >= kKeptRequestNames) requests_.erase(requests_.begin());
    requests_.push_back(operation);
    // Copied under the lock: the setting at the moment of sending decides, even if it is switched
    // during the wait below.
    failing = fail_;
  }
  if (!failing) return true;
  // The failure comes after the answers of the requests sent before it, as a service's would.
  WaitUntilIdle();
  // The failure takes the same way as a real answer, so under hold it is queued too. The lambda
  // keeps the bare pointer to the name, which works because the names are static constants.
  Deliver(operation, [operation, onError] {
    if (onError) onError(UnavailableError(operation));
  });
  return false;
}

// Wraps a handler so that its answer goes through Deliver. The wrapper keeps this object's
// address, so this object must still exist when the inner service answers.
template <class... Args>
std::function<void(Args...)> ControlledBackend::Through(const char* operation,
                                                        std::function<void(Args...)> handler) {
  return [this, operation, handler = std::move(handler)](Args... args) {
    // Captures the arguments by value, even those passed by reference: a held answer may run long
    // after the inner service's own objects are gone.
    Deliver(operation, [handler, args...] {
      if (handler) handler(args...);
    });
  };
}

// Errors are queued under the same operation name as successes, so a held entry does not tell
// which of the two it is.
ErrorHandler ControlledBackend::ThroughError(const char* operation, ErrorHandler handler) {
  return Through<const BackendError&>(operation, std::move(handler));
}

// hold_ is checked and the answer queued under one lock, so SetHold cannot switch in between. An
// answer that is not held runs on the calling thread before this returns.
void ControlledBackend::Deliver(std::string operation, Answer answer) {
  {
    std::lock_guard lock(mutex_);
    if (hold_) {
      held_.push_back({std::move(operation), std::move(answer)});
      return;
    }
  }
  answer();
}

// ---- requests ----

void ControlledBackend::LoginWithCustomId(const std::string& customId, bool createAccount, bool wantProfile,
                                          std::function<void(const LoginAnswer&)> onSuccess,
                                          ErrorHandler onError) {
  const char* op = operations::kLogin;
  // The pattern of every request: Admit works on a copy of onError, and the handlers are moved
  // away only after it has returned true.
  if (!Admit(op, onError)) return;
  inner_.LoginWithCustomId(customId, createAccount, wantProfile, Through(op, std::move(onSuccess)),
                           ThroughError(op, std::move(onError)));
}

void ControlledBackend::UpdateDisplayName(const std::string& displayName,
                                          std::function<void(const std::string&)> onSuccess,
                                          ErrorHandler onError) {
  const char* op = operations::kUpdateDisplayName;
  if (!Admit(op, onError)) return;
  inner_.UpdateDisplayName(displayName, Through(op, std::move(onSuccess)),
                           ThroughError(op, std::move(onError)));
}

void ControlledBackend::GetTitleData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  const char* op = operations::kGetTitleData;
  if (!Admit(op, onError)) return;
  inner_.GetTitleData(Through(op, std::move(onSuccess)), ThroughError(op, std::move(onError)));
}

void ControlledBackend::GetUserData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  const char* op = operations::kGetUserData;
  if (!Admit(op, onError)) return;
  inner_.GetUserData(Through(op, std::move(onSuccess)), ThroughError(op, std::move(onError)));
}

void ControlledBackend::UpdateUserData(const KeyValues& data, std::function<void()> onSuccess,
                                       ErrorHandler onError) {
  const char* op = operations::kUpdateUserData;
  if (!Admit(op, onError)) return;
  inner_.UpdateUserData(data, Through(op, std::move(onSuccess)), ThroughError(op, std::move(onError)));
}

void ControlledBackend::UpdatePlayerStatistic(const std::string& statistic, int value,
                                              std::function<void()> onSuccess, ErrorHandler onError) {
  const char* op = operations::kUpdateStatistics;
  if (!Admit(op, onError)) return;
  inner_.UpdatePlayerStatistic(statistic, value, Through(op, std::move(onSuccess)),
                               ThroughError(op, std::move(onError)));
}

void ControlledBackend::GetLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                                       std::function<void(const std::vector<LeaderboardRow>&)> onSuccess,
                                       ErrorHandler onError) {
  const char* op = operations::kGetLeaderboard;
  if (!Admit(op, onError)) return;
  inner_.GetLeaderboard(statistic, startPosition, maxResults, Through(op, std::move(onSuccess)),
                        ThroughError(op, std::move(onError)));
}

void ControlledBackend::MakeTransferCode(std::function<void(const TransferCode&)> onSuccess,
                                         ErrorHandler onError) {
  const char* op = operations::kMakeTransferCode;
  if (!Admit(op, onError)) return;
  inner_.MakeTransferCode(Through(op, std::move(onSuccess)), ThroughError(op, std::move(onError)));
}

// Admit receives just the operation's name, so neither the id nor the typed code enters the
// request list.
void ControlledBackend::LoginWithTransferCode(const std::string& customId, const std::string& code,
                                              std::function<void(const LoginAnswer&)> onSuccess,
                                              ErrorHandler onError) {
  const char* op = operations::kLoginWithTransferCode;
  if (!Admit(op, onError)) return;
  inner_.LoginWithTransferCode(customId, code, Through(op, std::move(onSuccess)),
                               ThroughError(op, std::move(onError)));
}

// ---- controls ----

void ControlledBackend::SetHold(bool on) {
  // Answers of requests sent before go out under the setting they were sent under.
  WaitUntilIdle();
  std::lock_guard lock(mutex_);
  hold_ = on;
}

// Leaves an empty queue behind. If hold is still on, answers to requests sent by the released
// handlers gather there for the next release.
std::vector<ControlledBackend::Held> ControlledBackend::TakeHeld() {
  WaitUntilIdle();
  std::lock_guard lock(mutex_);
  return std::exchange(held_, {});
}

void ControlledBackend::Release() {
  // Handlers run outside the lock: one may send a new request at once.
  for (auto& held : TakeHeld()) held.answer();
}

// Answers held as A, B, C run as C, B, A.
void ControlledBackend::ReleaseNewestFirst() {
  std::vector<Held> held = TakeHeld();
  for (auto it = held.rbegin(); it != held.rend(); ++it) it->answer();
}

// The index counts in the order of HeldOperations. With A, B, C held, index 1 runs B and leaves A
// at 0 and C at 1, so later positions move down after each call. An index past the end runs
// nothing and gives false.
bool ControlledBackend::ReleaseAt(std::size_t index) {
  WaitUntilIdle();
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    if (index >= held_.size()) return false;
    answer = std::move(held_[index].answer);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  answer();
  return true;
}

// Oldest first, and the queue is left as it is.
std::vector<std::string> ControlledBackend::HeldOperations() {
  WaitUntilIdle();
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  names.reserve(held_.size());
  for (const auto& held : held_) names.push_back(held.operation);
  return names;
}

// Needs no wait: requests already admitted keep their real answers, and only later ones see the
// new setting.
void ControlledBackend::SetFail(bool on) {
  std::lock_guard lock(mutex_);
  fail_ = on;
}

// Empties the list as it returns it, oldest name first. Failed requests are included, since Admit
// notes the name before it looks at the outcome.
std::vector<std::string> ControlledBackend::TakeRequests() {
  std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

}  // namespace hv
