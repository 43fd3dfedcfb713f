/*
 * Holds each sent request beside its handler until a test answers it by index. Respond packs a
 * status and body into a response and hands it to Finish, which takes the entry out and calls the
 * handler. One mutex guards both lists.
 */
#include "services/http_transport.h"

namespace hv {

void RecordingHttpTransport::Send(HttpRequest request, HttpDone done) {
  std::lock_guard lock(mutex_);
  sent_.push_back(request);
  waiting_.push_back({std::move(request), std::move(done)});
}

std::vector<HttpRequest> RecordingHttpTransport::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t RecordingHttpTransport::PendingCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

HttpRequest RecordingHttpTransport::Pending(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < waiting_.size() ? waiting_[index].request : HttpRequest{};
}

bool RecordingHttpTransport::Respond(int status, std::string body, std::size_t index) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return Finish(std::move(response), index);
}

bool RecordingHttpTransport::Finish(HttpResponse response, std::size_t index) {
  HttpDone done;
  {
    std::lock_guard lock(mutex_);
    if (index >= waiting_.size()) return false;
    done = std::move(waiting_[index].done);
    // Later entries move down by one: once index 0 is answered, the old index 1 is the new 0.
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // Outside the lock: the handler may send the next request at once.
  if (done) done(std::move(response));
  return true;
}

}  // namespace hv
