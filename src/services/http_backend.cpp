/*
 * Turns backend requests into HTTP calls and their outcomes into calls of the success or error
 * handler. A request method fills a Call with its path, body and reader; Send adds the ticket and
 * hands it to the transport; Finish sorts the outcome into failure, refusal or answer, and the
 * reader checks the JSON before it runs the success handler. A login must be accepted first,
 * because its ticket goes out with the other requests. mutex_ guards ticket_ and inFlight_ and is
 * not held while a handler runs, so a handler may send the next request.
 */
#include "services/http_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "services/backend_operations.h"

namespace hv {

namespace {

using namespace operations;  // the requests' names: kLogin, kGetTitleData, ...

// Covers timeouts, failed connections and the gateway statuses alike. It is the same text as
// FailingBackend's code, so a caller that compares codes sees one kind of unreachable service.
constexpr char kUnavailable[] = "Unavailable";
constexpr char kInternal[] = "Internal";

using nlohmann::json;

// Puts the code in front of the message as well as in its own field: code "NotFound" and message
// "no player" give the message "NotFound: no player".
BackendError ErrorOf(const std::string& operation, const std::string& code, const std::string& message) {
  return BackendError{operation, code + ": " + message, code};
}

// The error code of a refusal that came without the server's own error body (a proxy's page, say).
std::string CodeOfStatus(int status) {
  switch (status) {
    case 400:
      return "InvalidArgument";
    case 401:
      return kSessionLost;
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 409:
      return "NameTaken";
    case 413:
      return "PayloadTooLarge";
    case 429:
      return "RateLimited";
    // These three come from a gateway that got no usable answer from the server behind it, so they
    // count as unreachable and not as an internal error.
    case 502:
    case 503:
    case 504:
      return kUnavailable;
    default:
      return kInternal;
  }
}

// Writes a timeout for an error message without needless decimals: 10 gives "10", and 2.5 becomes
// "2.500000" and then "2.5". The upper bound keeps the cast to long long within range.
std::string SecondsText(double seconds) {
  if (seconds == std::floor(seconds) && seconds < 1e9) return std::to_string(static_cast<long long>(seconds));
  std::string text = std::to_string(seconds);
  while (!text.empty() && text.back() == '0') text.pop_back();
  return text;
}

// Percent-encodes everything but the unreserved characters, for a query value.
std::string QueryValue(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char shifted right would index outside kHex. A space
  // (0x20) becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A string field of an object; nullopt when absent or of another type.
std::optional<std::string> StringField(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A display name: a string, or null / absent for a player who never set one.
std::optional<std::string> NameField(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads a whole number, or nullopt when it is absent or of another type. A number written with a
// fraction, even 5.0, is parsed as floating point and so is refused.
std::optional<std::int64_t> IntegerField(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  // Tested first because is_number_integer is also true for unsigned values. One above the signed
  // range is capped: 18446744073709551615 becomes 9223372036854775807 instead of turning negative.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// Caps a value at the ends of int where a plain cast would change it: with a 32-bit int,
// 3000000000 becomes 2147483647.
int ClampToInt(std::int64_t value) {
  return static_cast<int>(
      std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The entries of {"data": {KEY: "VALUE", ...}}; nullopt when the answer has another shape.
std::optional<KeyValues> DataField(const json& answer) {
  auto it = answer.find("data");
  if (it == answer.end() || !it->is_object()) return std::nullopt;
  KeyValues values;
  for (const auto& [key, value] : it->items()) {
    // One value that is not a string rejects the whole answer, so a caller never gets part of the
    // data as if it were complete.
    if (!value.is_string()) return std::nullopt;
    values[key] = value.get<std::string>();
  }
  return values;
}

}  // namespace

Result<std::string> CheckServerUrl(const std::string& url) {
  std::string rest;
  if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("https://", 0) == 0) {
    rest = url.substr(8);
  } else {
    return Status::InvalidArgument("the server address must begin with http:// or https://");
  }
  // The byte is unsigned so that those above 0x7F do not compare as negative and get refused as
  // controls.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7F)
      return Status::InvalidArgument("the server address holds a space or a control");
  }
  // Send appends the request's path to this address, so a query or fragment here would swallow
  // that path.
  if (url.find_first_of("?#") != std::string::npos)
    return Status::InvalidArgument("the server address must not have a query or a fragment");
  // Only the part before the first slash is searched for "@", so one in the path prefix is
  // accepted.
  std::string authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string::npos)
    return Status::InvalidArgument("the server address must not carry a user name or a password");
  std::string host = authority;
  // An IPv6 host has colons of its own, so the port is looked for only after the closing bracket.
  // From here on, authority holds just what follows the host: empty, or a colon and the port.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos)
      return Status::InvalidArgument("the server address has a broken IPv6 host");
    std::string after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':')
      return Status::InvalidArgument("the server address has a broken IPv6 host");
    host = host.substr(0, close + 1);
    authority = after;
  } else {
    // The first colon ends the host, so an IPv6 address without brackets is refused: "fe80::1"
    // leaves ":1" as its port, which is not all digits.
    auto colon = host.find(':');
    authority = colon == std::string::npos ? std::string() : host.substr(colon);
    host = host.substr(0, colon);
  }
  if (host.empty() || host == "[]") return Status::InvalidArgument("the server address has no host");
  if (!authority.empty()) {
    std::string port = authority.substr(1);
    // The length limit keeps std::stoi below from throwing: five digits give at most 99999. A
    // colon with nothing after it is refused too.
    bool digits = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
      return Status::InvalidArgument("the server address has a port that is not a number from 1 to 65535");
  }
  // Cannot run empty: the host was found not to be empty, so the loop stops at the host's end at
  // the latest.
  std::string checked = url;
  while (checked.back() == '/') checked.pop_back();
  return checked;
}

Result<std::unique_ptr<HttpBackend>> HttpBackend::Open(const std::string& serverUrl,
                                                       std::unique_ptr<HttpTransport> transport,
                                                       HttpBackendOptions options) {
  auto checked = CheckServerUrl(serverUrl);
  if (!checked.ok()) return checked.status();
  if (!transport) return Status::InvalidArgument("no transport");
  return std::unique_ptr<HttpBackend>(
      new HttpBackend(std::move(checked).value(), std::move(transport), options));
}

HttpBackend::HttpBackend(std::string serverUrl, std::unique_ptr<HttpTransport> transport,
                         HttpBackendOptions options)
    : serverUrl_(std::move(serverUrl)), options_(options), transport_(std::move(transport)) {}

HttpBackend::~HttpBackend() {
  // The transport's outcomes call into this object: they stop before anything else goes.
  transport_.reset();
}

bool HttpBackend::HasSession() const {
  std::lock_guard lock(mutex_);
  return !ticket_.empty();
}

// A request counts as in flight until its handler has returned, so a call from inside such a
// handler would wait for itself.
void HttpBackend::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return inFlight_ == 0; });
}

void HttpBackend::SetTicket(std::string ticket) {
  std::lock_guard lock(mutex_);
  ticket_ = std::move(ticket);
}

// Adds what the requests share and hands the call over. The two early refusals run the error
// handler inside this call and return before inFlight_ is raised, so WaitUntilIdle does not wait
// for them.
void HttpBackend::Send(Call call) {
  HttpRequest request;
  request.method = call.method;
  request.url = serverUrl_ + call.path;
  request.timeoutSeconds = options_.timeoutSeconds;
  request.headers.emplace_back("Accept", "application/json");
  // A copy of the ticket travels with the request, so that Finish can tell which session a refusal
  // is about. It stays empty for the logins.
  std::string ticket;
  if (call.withSession) {
    {
      std::lock_guard lock(mutex_);
      ticket = ticket_;
    }
    if (ticket.empty()) {
      // The server would refuse it; nothing is sent until a login is accepted.
      if (call.onError) call.onError(ErrorOf(call.operation, kSessionLost, "not logged in"));
      return;
    }
    request.headers.emplace_back("Authorization", "Bearer " + ticket);
  }
  if (call.body) {
    try {
      // dump throws on invalid UTF-8, which a display name or a saved value could hold.
      request.body = call.body->dump();
    } catch (const json::exception&) {
      // Only a text that is not UTF-8 gets here; the server would refuse it as well.
      if (call.onError) call.onError(ErrorOf(call.operation, "InvalidArgument", "a text is not UTF-8"));
      return;
    }
    request.headers.emplace_back("Content-Type", "application/json");
  }
  {
    // Counted before the hand-over, because the outcome may arrive on another thread before the
    // transport's Send returns, and the count would then drop below zero.
    std::lock_guard lock(mutex_);
    ++inFlight_;
  }
  transport_->Send(std::move(request), [this, call = std::move(call), ticket](const HttpResponse& response) {
    // The handler runs before the count goes down. A request sent from it takes the count from 1
    // to 2 and this one then back to 1, so WaitUntilIdle waits for the whole chain.
    Finish(call, ticket, response);
    std::lock_guard lock(mutex_);
    if (--inFlight_ == 0) idle_.notify_all();
  });
}

// Ends a request through the error handler or the reader. The order matters: without an answer
// there is no status to judge, and a refusal must not reach the reader.
void HttpBackend::Finish(const Call& call, const std::string& ticketSent, const HttpResponse& response) {
  auto fail = [&](const std::string& code, const std::string& message) {
    if (call.onError) call.onError(ErrorOf(call.operation, code, message));
  };
  if (response.outcome == HttpOutcome::kTimedOut)
    return fail(kUnavailable,
                "the server did not answer within " + SecondsText(options_.timeoutSeconds) + " s");
  if (response.outcome == HttpOutcome::kFailed)
    return fail(kUnavailable,
                "cannot reach the server" + (response.error.empty() ? "" : ": " + response.error));

  // Parsing without exceptions turns a broken body into a value that is not an object, which both
  // branches below can test. An empty body counts as {}, enough for the requests whose reader
  // needs no field.
  json answer = response.body.empty() ? json::object() : json::parse(response.body, nullptr, false);
  if (response.status < 200 || response.status > 299) {
    // The status gives the defaults, and the server's own texts replace them one by one when
    // present and not empty. A proxy's HTML page with status 502 therefore reports "Unavailable:
    // the server answered HTTP 502".
    std::string code = CodeOfStatus(response.status);
    std::string message = "the server answered HTTP " + std::to_string(response.status);
    if (answer.is_object()) {
      auto error = answer.find("error");
      if (error != answer.end() && error->is_object()) {
        if (auto given = StringField(*error, "code"); given && !given->empty()) code = *given;
        if (auto given = StringField(*error, "message"); given && !given->empty()) message = *given;
      }
    }
    if (response.status == 401) {
      // Whatever the server calls it, the game must hear that the session is gone.
      code = kSessionLost;
      std::lock_guard lock(mutex_);
      // Only the refused ticket is forgotten. If a new login was accepted while an older request
      // was under way, that request's late 401 leaves the new session in place. A refused login
      // sent no ticket, so it clears no held session either.
      if (ticket_ == ticketSent) ticket_.clear();
    }
    return fail(code, message);
  }
  if (!answer.is_object()) return fail(kInternal, "the server's answer is not a JSON object");
  // A reader that reports a problem has not run the success handler, so the error handler is not
  // called on top of it.
  if (auto problem = call.read(answer)) return fail(kInternal, "the server's answer " + *problem);
}

// ---- requests ----

// Keeps the session of a login's answer {"player_id", "created", "display_name", "ticket"} and runs
// `onSuccess` with it (the profile when `wantProfile`); a text saying what is wrong otherwise.
std::optional<std::string> HttpBackend::AcceptLogin(
    const json& answer, bool wantProfile, const std::function<void(const LoginAnswer&)>& onSuccess) {
  auto playerId = StringField(answer, "player_id");
  auto ticket = StringField(answer, "ticket");
  auto name = NameField(answer, "display_name");
  auto created = answer.find("created");
  if (!playerId || playerId->empty() || !ticket || ticket->empty() || !name || created == answer.end() ||
      !created->is_boolean())
    return "lacks the player, the ticket or the profile";
  // Stored before the handler runs, so the handler can send requests that need the session.
  // Nothing is stored from an answer that failed the checks above, and an earlier session then
  // stays.
  SetTicket(*ticket);
  LoginAnswer login{*playerId, created->get<bool>(), std::nullopt};
  if (wantProfile) login.profile = PlayerProfile{*playerId, *name};
  if (onSuccess) onSuccess(login);
  return std::nullopt;
}

void HttpBackend::LoginWithCustomId(const std::string& customId, bool createAccount, bool wantProfile,
                                    std::function<void(const LoginAnswer&)> onSuccess, ErrorHandler onError) {
  // The reader is set afterwards, since it is built from the success handler; the nullptr holds
  // its place.
  Call call{kLogin,
            "POST",
            "/v1/login",
            json{{"custom_id", customId}, {"create", createAccount}},
            /*withSession=*/false,
            nullptr,
            std::move(onError)};
  // Capturing this is allowed because the reader lives no longer than the transport's outcomes,
  // which the destructor stops first.
  call.read = [this, wantProfile, onSuccess = std::move(onSuccess)](const json& answer) {
    return AcceptLogin(answer, wantProfile, onSuccess);
  };
  Send(std::move(call));
}

void HttpBackend::UpdateDisplayName(const std::string& displayName,
                                    std::function<void(const std::string&)> onSuccess, ErrorHandler onError) {
  Call call{
      kUpdateDisplayName, "POST", "/v1/display-name", json{{"display_name", displayName}}, true, nullptr,
      std::move(onError)};
  call.read = [onSuccess = std::move(onSuccess)](const json& answer) -> std::optional<std::string> {
    // The handler gets the name as the server answered it, which need not equal the one that was
    // asked for.
    auto name = StringField(answer, "display_name");
    if (!name) return "lacks the display name";
    if (onSuccess) onSuccess(*name);
    return std::nullopt;
  };
  Send(std::move(call));
}

void HttpBackend::GetTitleData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  Call call{kGetTitleData, "GET", "/v1/title-data", std::nullopt, true, nullptr, std::move(onError)};
  call.read = [onSuccess = std::move(onSuccess)](const json& answer) -> std::optional<std::string> {
    auto data = DataField(answer);
    if (!data) return "lacks the title data";
    if (onSuccess) onSuccess(*data);
    return std::nullopt;
  };
  Send(std::move(call));
}

void HttpBackend::GetUserData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  Call call{kGetUserData, "GET", "/v1/player-data", std::nullopt, true, nullptr, std::move(onError)};
  call.read = [onSuccess = std::move(onSuccess)](const json& answer) -> std::optional<std::string> {
    auto data = DataField(answer);
    if (!data) return "lacks the player data";
    if (onSuccess) onSuccess(*data);
    return std::nullopt;
  };
  Send(std::move(call));
}

void HttpBackend::UpdateUserData(const KeyValues& data, std::function<void()> onSuccess,
                                 ErrorHandler onError) {
  // Starts as an object so that an empty map is sent as {"data": {}}; a default json would be sent
  // as null.
  json entries = json::object();
  for (const auto& [key, value] : data) entries[key] = value;
  Call call{kUpdateUserData,   "POST", "/v1/player-data", json{{"data", std::move(entries)}}, true, nullptr,
            std::move(onError)};
  // The answer's fields are ignored, but Finish still requires the body to be empty or a JSON
  // object.
  call.read = [onSuccess = std::move(onSuccess)](const json&) -> std::optional<std::string> {
    if (onSuccess) onSuccess();
    return std::nullopt;
  };
  Send(std::move(call));
}

void HttpBackend::UpdatePlayerStatistic(const std::string& statistic, int value,
                                        std::function<void()> onSuccess, ErrorHandler onError) {
  Call call{kUpdateStatistics,
            "POST",
            "/v1/statistics",
            json{{"statistic", statistic}, {"value", value}},
            true,
            nullptr,
            std::move(onError)};
  call.read = [onSuccess = std::move(onSuccess)](const json&) -> std::optional<std::string> {
    if (onSuccess) onSuccess();
    return std::nullopt;
  };
  Send(std::move(call));
}

void HttpBackend::GetLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                                 std::function<void(const std::vector<LeaderboardRow>&)> onSuccess,
                                 ErrorHandler onError) {
  // Only the statistic's name needs encoding, the rest being numbers: "High Score" from 0 with 10
  // rows gives "statistic=High%20Score&start=0&max=10".
  std::string path = "/v1/leaderboard?statistic=" + QueryValue(statistic) +
                     "&start=" + std::to_string(startPosition) + "&max=" + std::to_string(maxResults);
  Call call{kGetLeaderboard, "GET", std::move(path), std::nullopt, true, nullptr, std::move(onError)};
  call.read = [onSuccess = std::move(onSuccess)](const json& answer) -> std::optional<std::string> {
    auto entries = answer.find("entries");
    if (entries == answer.end() || !entries->is_array()) return "lacks the entries";
    std::vector<LeaderboardRow> rows;
    rows.reserve(entries->size());
    // All entries are checked before the handler runs, so one bad entry fails the request and no
    // partial table is shown. Rows keep the server's order; a missing name becomes an empty one.
    for (const json& entry : *entries) {
      if (!entry.is_object()) return "has an entry that is not an object";
      auto position = IntegerField(entry, "position");
      auto value = IntegerField(entry, "value");
      auto name = NameField(entry, "display_name");
      if (!position || !value || !name) return "has an entry without its position, name or value";
      rows.push_back({ClampToInt(*position), *name, ClampToInt(*value)});
    }
    if (onSuccess) onSuccess(rows);
    return std::nullopt;
  };
  Send(std::move(call));
}

void HttpBackend::MakeTransferCode(std::function<void(const TransferCode&)> onSuccess, ErrorHandler onError) {
  // There is nothing to say in the body, but an empty object is still sent, so the request goes
  // out as JSON with its content type.
  Call call{kMakeTransferCode, "POST", "/v1/transfer-code", json::object(), true, nullptr,
            std::move(onError)};
  call.read = [onSuccess = std::move(onSuccess)](const json& answer) -> std::optional<std::string> {
    auto code = StringField(answer, "code");
    auto valid = IntegerField(answer, "valid_seconds");
    if (!code || code->empty() || !valid) return "lacks the code or how long it is valid";
    if (onSuccess) onSuccess(TransferCode{*code, *valid});
    return std::nullopt;
  };
  Send(std::move(call));
}

void HttpBackend::LoginWithTransferCode(const std::string& customId, const std::string& code,
                                        std::function<void(const LoginAnswer&)> onSuccess,
                                        ErrorHandler onError) {
  // Sent without the current ticket, so it works with no session at all. On success AcceptLogin
  // replaces any ticket held, and later requests act for the account the server answered with.
  Call call{kLoginWithTransferCode, "POST",  "/v1/transfer",    json{{"custom_id", customId}, {"code", code}},
            /*withSession=*/false,  nullptr, std::move(onError)};
  call.read = [this, onSuccess = std::move(onSuccess)](const json& answer) {
    return AcceptLogin(answer, /*wantProfile=*/true, onSuccess);
  };
  Send(std::move(call));
}

}  // namespace hv
