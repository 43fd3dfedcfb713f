/*
 * Each request goes straight to the wrapped backend, on the caller's thread and with its plain
 * arguments unchanged; only the two handlers are swapped for wrappers. When the backend calls a
 * wrapper, it copies the answer into a job and gives that job to the poster, which decides when
 * the real handler runs. No request state is kept here, so the order and the dropping of late
 * answers rest with the poster.
 */
#include "platform/main_loop_backend.h"

namespace hv {

template <class... Args>
std::function<void(Args...)> MainLoopBackend::Later(std::function<void(Args...)> handler) {
  // Captures a copy of the poster instead of `this`, so an answer that arrives after this object
  // is gone still has something valid to call. The wrapper runs on whatever thread the backend
  // answers from, so the poster must accept calls from there.
  return [post = post_, handler = std::move(handler)](Args... args) {
    // The answer is copied: the backend's own copy may be gone by the time the frame handles it.
    post([handler, copied = std::make_tuple(std::decay_t<Args>(args)...)]() {
      // An empty handler is allowed: its job is still posted but does nothing.
      if (handler) std::apply(handler, copied);
    });
  };
}

ErrorHandler MainLoopBackend::LaterError(ErrorHandler handler) {
  // The decay in Later turns `const BackendError&` into a stored BackendError, so the job owns the
  // error it delivers.
  return Later<const BackendError&>(std::move(handler));
}

void MainLoopBackend::LoginWithCustomId(const std::string& customId, bool createAccount, bool wantProfile,
                                        std::function<void(const LoginAnswer&)> onSuccess,
                                        ErrorHandler onError) {
  inner_.LoginWithCustomId(customId, createAccount, wantProfile, Later(std::move(onSuccess)),
                           LaterError(std::move(onError)));
}

void MainLoopBackend::UpdateDisplayName(const std::string& displayName,
                                        std::function<void(const std::string&)> onSuccess,
                                        ErrorHandler onError) {
  inner_.UpdateDisplayName(displayName, Later(std::move(onSuccess)), LaterError(std::move(onError)));
}

void MainLoopBackend::GetTitleData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  inner_.GetTitleData(Later(std::move(onSuccess)), LaterError(std::move(onError)));
}

void MainLoopBackend::GetUserData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  inner_.GetUserData(Later(std::move(onSuccess)), LaterError(std::move(onError)));
}

// With no answer to carry, the tuple is empty and std::apply calls the handler without arguments.
void MainLoopBackend::UpdateUserData(const KeyValues& data, std::function<void()> onSuccess,
                                     ErrorHandler onError) {
  inner_.UpdateUserData(data, Later(std::move(onSuccess)), LaterError(std::move(onError)));
}

void MainLoopBackend::UpdatePlayerStatistic(const std::string& statistic, int value,
                                            std::function<void()> onSuccess, ErrorHandler onError) {
  inner_.UpdatePlayerStatistic(statistic, value, Later(std::move(onSuccess)), LaterError(std::move(onError)));
}

// The whole row vector is copied into the job, and the handler's reference points into that copy:
// a handler must copy any rows it wants to keep.
void MainLoopBackend::GetLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                                     std::function<void(const std::vector<LeaderboardRow>&)> onSuccess,
                                     ErrorHandler onError) {
  inner_.GetLeaderboard(statistic, startPosition, maxResults, Later(std::move(onSuccess)),
                        LaterError(std::move(onError)));
}

void MainLoopBackend::MakeTransferCode(std::function<void(const TransferCode&)> onSuccess,
                                       ErrorHandler onError) {
  inner_.MakeTransferCode(Later(std::move(onSuccess)), LaterError(std::move(onError)));
}

void MainLoopBackend::LoginWithTransferCode(const std::string& customId, const std::string& code,
                                            std::function<void(const LoginAnswer&)> onSuccess,
                                            ErrorHandler onError) {
  inner_.LoginWithTransferCode(customId, code, Later(std::move(onSuccess)), LaterError(std::move(onError)));
}

}  // namespace hv
