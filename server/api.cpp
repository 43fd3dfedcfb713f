#include "server/api.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

namespace hv::server {
namespace {

using Json = nlohmann::json;

std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

HttpResponse JsonResponse(const Json& value) {
  HttpResponse response;
  response.body = Dump(value);
  return response;
}

HttpResponse TextResponse(int status, std::string body,
                          std::string contentType = "text/plain; charset=utf-8") {
  HttpResponse response;
  response.status = status;
  response.contentType = std::move(contentType);
  response.body = std::move(body);
  return response;
}

// ---- reading requests ----

Result<Json> ParseObject(const std::string& body) {
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return Status::InvalidArgument("request body must be a JSON object");
  }
  return value;
}

Result<std::string> StringField(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) {
    return Status::InvalidArgument(std::string("field \"") + name + "\" must be a string");
  }
  return it->get<std::string>();
}

Result<bool> OptionalBoolField(const Json& object, const char* name, bool absent) {
  auto it = object.find(name);
  if (it == object.end()) return absent;
  if (!it->is_boolean())
    return Status::InvalidArgument(std::string("field \"") + name + "\" must be true or false");
  return it->get<bool>();
}

Result<std::int64_t> IntegerField(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it != object.end() && it->is_number_integer() &&
      !(it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t{INT64_MAX})) {
    return it->get<std::int64_t>();
  }
  return Status::InvalidArgument(std::string("field \"") + name + "\" must be a whole number");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
      if (high < 0 || low < 0) return Status::InvalidArgument("malformed percent escape in the query");
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The decoded value of `name` in `query`, nullopt when absent.
Result<std::optional<std::string>> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    Result<std::string> key = PercentDecode(pair.substr(0, eq));
    if (!key.ok()) return key.status();
    if (*key != name) continue;
    Result<std::string> value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!value.ok()) return value.status();
    return std::optional<std::string>(std::move(value).value());
  }
  return std::optional<std::string>();
}

Result<int> QueryInt(std::string_view query, std::string_view name, int absent) {
  Result<std::optional<std::string>> text = QueryValue(query, name);
  if (!text.ok()) return text.status();
  if (!text->has_value()) return absent;
  const std::string& digits = **text;
  int value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return Status::InvalidArgument("query \"" + std::string(name) + "\" must be a whole number");
  }
  return value;
}

// The ticket of "Bearer TICKET", empty when there is none.
std::string_view BearerTicket(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = authorization[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return {};
  }
  std::string_view ticket = authorization.substr(kScheme.size());
  while (!ticket.empty() && ticket.front() == ' ') ticket.remove_prefix(1);
  while (!ticket.empty() && ticket.back() == ' ') ticket.remove_suffix(1);
  return ticket;
}

// ---- endpoints ----

struct Call {
  backend::BackendCore& core;
  backend::Storage& storage;
  Metrics& metrics;
  const HttpRequest& request;
  std::string_view query;
  std::string_view ticket;  // the session's, for endpoints that need one
};

HttpResponse Login(Call& call) {
  Result<Json> body = ParseObject(call.request.body);
  if (!body.ok()) return StatusResponse(body.status());
  Result<std::string> customId = StringField(*body, "custom_id");
  if (!customId.ok()) return StatusResponse(customId.status());
  Result<bool> create = OptionalBoolField(*body, "create", false);
  if (!create.ok()) return StatusResponse(create.status());
  Result<backend::LoginResult> login = call.core.LoginWithCustomId(*customId, *create);
  if (!login.ok()) return StatusResponse(login.status());
  return JsonResponse({{"player_id", login->playerId},
                       {"created", login->newlyCreated},
                       {"display_name", login->profile.displayName},
                       {"ticket", login->sessionTicket}});
}

HttpResponse DisplayName(Call& call) {
  Result<Json> body = ParseObject(call.request.body);
  if (!body.ok()) return StatusResponse(body.status());
  Result<std::string> name = StringField(*body, "display_name");
  if (!name.ok()) return StatusResponse(name.status());
  Result<backend::PlayerProfile> profile = call.core.UpdateDisplayName(call.ticket, *name);
  if (!profile.ok()) return StatusResponse(profile.status());
  return JsonResponse({{"display_name", profile->displayName}});
}

HttpResponse TitleData(Call& call) {
  Result<backend::KeyValues> data = call.core.GetTitleData(call.ticket);
  if (!data.ok()) return StatusResponse(data.status());
  return JsonResponse({{"data", *data}});
}

HttpResponse GetPlayerData(Call& call) {
  Result<backend::KeyValues> data = call.core.GetPlayerData(call.ticket);
  if (!data.ok()) return StatusResponse(data.status());
  return JsonResponse({{"data", *data}});
}

HttpResponse UpdatePlayerData(Call& call) {
  Result<Json> body = ParseObject(call.request.body);
  if (!body.ok()) return StatusResponse(body.status());
  auto data = body->find("data");
  if (data == body->end() || !data->is_object()) {
    return StatusResponse(Status::InvalidArgument("field \"data\" must be an object of strings"));
  }
  backend::KeyValues changes;
  for (const auto& [key, value] : data->items()) {
    if (!value.is_string()) {
      return StatusResponse(Status::InvalidArgument("field \"data\" must be an object of strings"));
    }
    changes[key] = value.get<std::string>();
  }
  if (Status s = call.core.UpdatePlayerData(call.ticket, changes); !s.ok()) return StatusResponse(s);
  return JsonResponse(Json::object());
}

HttpResponse Statistics(Call& call) {
  Result<Json> body = ParseObject(call.request.body);
  if (!body.ok()) return StatusResponse(body.status());
  Result<std::string> statistic = StringField(*body, "statistic");
  if (!statistic.ok()) return StatusResponse(statistic.status());
  Result<std::int64_t> value = IntegerField(*body, "value");
  if (!value.ok()) return StatusResponse(value.status());
  if (Status s = call.core.UpdateStatistic(call.ticket, *statistic, *value); !s.ok())
    return StatusResponse(s);
  return JsonResponse(Json::object());
}

HttpResponse Leaderboard(Call& call) {
  Result<std::optional<std::string>> statistic = QueryValue(call.query, "statistic");
  if (!statistic.ok()) return StatusResponse(statistic.status());
  if (!statistic->has_value()) {
    return StatusResponse(Status::InvalidArgument("query \"statistic\" is required"));
  }
  Result<int> start = QueryInt(call.query, "start", 0);
  if (!start.ok()) return StatusResponse(start.status());
  Result<int> max = QueryInt(call.query, "max", backend::kMaxLeaderboardResults);
  if (!max.ok()) return StatusResponse(max.status());
  Result<std::vector<backend::LeaderboardEntry>> entries =
      call.core.GetLeaderboard(call.ticket, **statistic, *start, *max);
  if (!entries.ok()) return StatusResponse(entries.status());
  Json rows = Json::array();
  for (const backend::LeaderboardEntry& entry : *entries) {
    rows.push_back(
        {{"position", entry.position}, {"display_name", entry.displayName}, {"value", entry.value}});
  }
  return JsonResponse({{"entries", std::move(rows)}});
}

HttpResponse Health(Call& call) {
  if (!call.storage.GetTitleData().ok()) return TextResponse(503, "unavailable\n");
  return TextResponse(200, "ok\n");
}

HttpResponse MetricsText(Call& call) {
  return TextResponse(200, call.metrics.Render(), "text/plain; version=0.0.4; charset=utf-8");
}

enum class Limit { kNone, kPerAddress, kPerAccount };

struct Route {
  std::string_view method;
  std::string_view path;
  HttpResponse (*handler)(Call&);
  Limit limit;  // kPerAccount routes need a session
};

constexpr Route kRoutes[] = {
    {"POST", "/v1/login", Login, Limit::kPerAddress},
    {"POST", "/v1/display-name", DisplayName, Limit::kPerAccount},
    {"GET", "/v1/title-data", TitleData, Limit::kPerAccount},
    {"GET", "/v1/player-data", GetPlayerData, Limit::kPerAccount},
    {"POST", "/v1/player-data", UpdatePlayerData, Limit::kPerAccount},
    {"POST", "/v1/statistics", Statistics, Limit::kPerAccount},
    {"GET", "/v1/leaderboard", Leaderboard, Limit::kPerAccount},
    {"GET", "/healthz", Health, Limit::kNone},
    {"GET", "/metrics", MetricsText, Limit::kNone},
};

HttpResponse RateLimited(double wait) {
  HttpResponse response = ErrorResponse(429, "RateLimited", "too many requests; try again later");
  response.headers.emplace_back("Retry-After",
                                std::to_string(std::max(1, static_cast<int>(std::ceil(wait)))));
  return response;
}

}  // namespace

HttpResponse ErrorResponse(int status, std::string_view code, std::string_view message) {
  HttpResponse response;
  response.status = status;
  response.body = Dump({{"error", {{"code", code}, {"message", message}}}});
  response.error = std::string(code) + ": " + std::string(message);
  if (status == 401) response.headers.emplace_back("WWW-Authenticate", "Bearer");
  if (status == 503) response.headers.emplace_back("Retry-After", "1");
  return response;
}

HttpResponse StatusResponse(const Status& status) {
  switch (status.code()) {
    case StatusCode::kInvalidArgument:
      return ErrorResponse(400, "InvalidArgument", status.message());
    case StatusCode::kUnauthorized:
      return ErrorResponse(401, "Unauthorized", status.message());
    case StatusCode::kNotFound:
      return ErrorResponse(404, "NotFound", status.message());
    case StatusCode::kNameTaken:
      return ErrorResponse(409, "NameTaken", status.message());
    case StatusCode::kInternal:
      return ErrorResponse(503, "Unavailable", status.message());
    case StatusCode::kOk:
      return ErrorResponse(500, "Internal", "request failed without a reason");
    default:
      return ErrorResponse(500, "Internal", status.message());
  }
}

Api::Api(backend::BackendCore& core, backend::Storage& storage, Metrics& metrics, ApiOptions options)
    : core_(core),
      storage_(storage),
      metrics_(metrics),
      options_(std::move(options)),
      accountLimiter_(options_.rate, options_.burst),
      addressLimiter_(options_.rate, options_.burst) {}

double Api::Now() const {
  if (options_.nowSeconds) return options_.nowSeconds();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

HttpResponse Api::Handle(const HttpRequest& request) {
  std::string_view target = request.target;
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  const Route* route = nullptr;
  std::string allowed;
  for (const Route& candidate : kRoutes) {
    if (candidate.path != path) continue;
    if (candidate.method == request.method) route = &candidate;
    allowed += (allowed.empty() ? "" : ", ") + std::string(candidate.method);
  }
  if (route == nullptr) {
    if (!allowed.empty()) {
      HttpResponse response =
          ErrorResponse(405, "MethodNotAllowed", "this path does not take " + request.method);
      response.headers.emplace_back("Allow", allowed);
      response.endpoint = std::string(path);
      return response;
    }
    bool ownPath = path.substr(0, 4) == "/v1/" || path == "/v1";
    if (!ownPath && fallback_) {
      if (std::optional<HttpResponse> answer = fallback_(request)) return std::move(*answer);
    }
    return ErrorResponse(404, "NotFound", "no such path");
  }

  Call call{core_, storage_, metrics_, request, query, {}};
  std::optional<HttpResponse> refused;
  if (route->limit == Limit::kPerAddress) {
    if (double wait = addressLimiter_.Take(request.clientAddress, Now()); wait > 0)
      refused = RateLimited(wait);
  } else if (route->limit == Limit::kPerAccount) {
    // The ticket is checked first (without the storage), so that the bucket is the account's.
    call.ticket = BearerTicket(request.authorization);
    Result<std::string> player = core_.SessionPlayer(call.ticket);
    if (!player.ok()) {
      refused = StatusResponse(player.status());
    } else if (double wait = accountLimiter_.Take(*player, Now()); wait > 0) {
      refused = RateLimited(wait);
    }
  }
  HttpResponse response = refused ? std::move(*refused) : route->handler(call);
  response.endpoint = std::string(route->path);
  return response;
}

}  // namespace hv::server
