/*
 * Answers each backend request with the same "Unavailable" error, differing only in the
 * operation's name. The request methods ignore their arguments and success handler and pass the
 * error handler to Fail, which builds the report with UnavailableError. There is no state, so
 * requests may come in any order, and a login changes nothing for those after it.
 */
#include "services/failing_backend.h"

#include "services/backend_operations.h"

namespace hv {

namespace {

// Runs the handler inside the request's own call, on the caller's thread, before the request
// method returns. An empty handler is skipped, since calling an empty std::function throws.
void Fail(const char* operation, const ErrorHandler& onError) {
  if (onError) onError(UnavailableError(operation));
}

}  // namespace

// The message comes before the code in BackendError, and it already begins with the code's text,
// the same form HttpBackend gives its reports.
BackendError UnavailableError(const std::string& operation) {
  return BackendError{operation, kUnavailableMessage, kUnavailableCode};
}

void FailingBackend::LoginWithCustomId(const std::string&, bool, bool,
                                       std::function<void(const LoginAnswer&)>, ErrorHandler onError) {
  Fail(operations::kLogin, onError);
}

void FailingBackend::UpdateDisplayName(const std::string&, std::function<void(const std::string&)>,
                                       ErrorHandler onError) {
  Fail(operations::kUpdateDisplayName, onError);
}

void FailingBackend::GetTitleData(std::function<void(const KeyValues&)>, ErrorHandler onError) {
  Fail(operations::kGetTitleData, onError);
}

void FailingBackend::GetUserData(std::function<void(const KeyValues&)>, ErrorHandler onError) {
  Fail(operations::kGetUserData, onError);
}

void FailingBackend::UpdateUserData(const KeyValues&, std::function<void()>, ErrorHandler onError) {
  Fail(operations::kUpdateUserData, onError);
}

void FailingBackend::UpdatePlayerStatistic(const std::string&, int, std::function<void()>,
                                           ErrorHandler onError) {
  Fail(operations::kUpdateStatistics, onError);
}

void FailingBackend::GetLeaderboard(const std::string&, int, int,
                                    std::function<void(const std::vector<LeaderboardRow>&)>,
                                    ErrorHandler onError) {
  Fail(operations::kGetLeaderboard, onError);
}

void FailingBackend::MakeTransferCode(std::function<void(const TransferCode&)>, ErrorHandler onError) {
  Fail(operations::kMakeTransferCode, onError);
}

void FailingBackend::LoginWithTransferCode(const std::string&, const std::string&,
                                           std::function<void(const LoginAnswer&)>, ErrorHandler onError) {
  Fail(operations::kLoginWithTransferCode, onError);
}

}  // namespace hv
