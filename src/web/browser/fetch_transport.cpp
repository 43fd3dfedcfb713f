/*
 * Runs each request as a browser fetch and brings its outcome back to the callback given to Send.
 * Send files the callback under a fresh id, records the transport as that id's owner, then starts
 * the script. The script ends with an answer, a timeout or a failure, copies the result onto the
 * heap and calls hv_web_fetch_done, which builds the response and passes it to Finished. Finished
 * looks up the owner by id, so a late outcome for a destroyed transport is ignored.
 */
#include "web/browser/fetch_transport.h"

#include <emscripten.h>

#include <nlohmann/json.hpp>

namespace hv::web {
namespace {

// Request ids are never reused, so an outcome that arrives after its transport went finds nothing.
int32_t nextId = 1;
// Never deleted, so a transport destroyed during program exit can still erase its ids.
std::map<int32_t, FetchTransport*>* owners() {
  static auto* map = new std::map<int32_t, FetchTransport*>();
  return map;
}

}  // namespace
}  // namespace hv::web

// clang-format off
EM_JS(void, hv_js_fetch, (int id, const char* method, const char* url, const char* headers, const char* body,
                          int bodyLength, double timeoutMs), {
  const init = {method: UTF8ToString(method), headers: JSON.parse(UTF8ToString(headers)), cache: "no-store",
                credentials: "same-origin", redirect: "error"};
  if (bodyLength > 0) init.body = HEAPU8.slice(body, body + bodyLength);
  const controller = typeof AbortController === "function" ? new AbortController() : null;
  if (controller) init.signal = controller.signal;
  let timedOut = false;
  let ended = false;
  const timer = setTimeout(function() {
    timedOut = true;
    if (controller) controller.abort();
    // Reports directly rather than waiting for the abort, which needs AbortController; the
    // rejection that the abort causes then finds ended set.
    finish(1, 0, null, "no answer in time");
  }, timeoutMs);
  function finish(outcome, status, bytes, error) {
    if (ended) return;
    ended = true;
    clearTimeout(timer);
    const length = bytes ? bytes.length : 0;
    const p = _malloc(length + 1);
    if (bytes) HEAPU8.set(bytes, p);
    const errorSize = lengthBytesUTF8(error) + 1;
    const e = _malloc(errorSize);
    stringToUTF8(error, e, errorSize);
    Module._hv_web_fetch_done(id, outcome, status, p, length, e);
    _free(p);
    _free(e);
  }
  fetch(UTF8ToString(url), init)
      .then(function(response) {
        // The timer keeps running while the body is read. An HTTP error status such as 404 also
        // counts as an answer.
        return response.arrayBuffer().then(function(buffer) {
          finish(0, response.status, new Uint8Array(buffer), "");
        });
      })
      .catch(function(err) {
        finish(timedOut ? 1 : 2, 0, null, timedOut ? "no answer in time" : "the server cannot be reached");
      });
});
// clang-format on

extern "C" EMSCRIPTEN_KEEPALIVE void hv_web_fetch_done(int id, int outcome, int status, const char* body,
                                                       int length, const char* error) {
  hv::HttpResponse response;
  response.outcome = outcome == 0   ? hv::HttpOutcome::kAnswered
                     : outcome == 1 ? hv::HttpOutcome::kTimedOut
                                    : hv::HttpOutcome::kFailed;
  response.status = status;
  if (body && length > 0) response.body.assign(body, body + length);
  if (error) response.error = error;
  hv::web::FetchTransport::Finished(id, std::move(response));
}

namespace hv::web {

FetchTransport::FetchTransport() = default;

FetchTransport::~FetchTransport() {
  for (const auto& [id, done] : inFlight_) owners()->erase(id);
}

void FetchTransport::Send(HttpRequest request, HttpDone done) {
  int32_t id = nextId++;
  inFlight_[id] = std::move(done);
  (*owners())[id] = this;
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  std::string headerText = headers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The script copies these strings and the body before it returns, so the locals may go out of
  // scope.
  hv_js_fetch(id, request.method.c_str(), request.url.c_str(), headerText.c_str(), request.body.data(),
              static_cast<int>(request.body.size()), request.timeoutSeconds * 1000.0);
}

void FetchTransport::Finished(int32_t id, HttpResponse response) {
  auto owner = owners()->find(id);
  if (owner == owners()->end()) return;
  FetchTransport* transport = owner->second;
  owners()->erase(owner);
  auto it = transport->inFlight_.find(id);
  if (it == transport->inFlight_.end()) return;
  HttpDone done = std::move(it->second);
  // Removed before the callback runs, so the callback may send again or destroy this transport; no
  // member is touched afterwards.
  transport->inFlight_.erase(it);
  done(std::move(response));
}

}  // namespace hv::web
