/*
 * Answers the game's HTTP requests: finds the route in a table, applies its rate limit, reads the
 * body or query, calls the core and turns the result into a response. Handle does all this before
 * it returns. HandleWithoutWaiting first tries a leaderboard page from a board the core already
 * holds, then the routes that can answer through a reply, and returns false when the caller has to
 * use Handle. Handlers get a Call full of references and views into the request, so callbacks that
 * run later must not hold on to it. Small plain bodies are read by PlainObject, the rest by the
 * JSON parser, and both must give the same values.
 */
#include "server/api.h"

#include <arpa/inet.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

namespace hv::server {
namespace {

using Json = nlohmann::json;

// The `replace` handler writes U+FFFD for bytes that are not UTF-8; the default handler would
// throw there and no answer would be made. -1 keeps the text on one line, and `false` leaves
// characters beyond ASCII unescaped.
std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

HttpResponse JsonResponse(const Json& value) {
  HttpResponse response;
  response.body = Dump(value);
  return response;
}

HttpResponse TextResponse(int status, std::string body,
                          std::string_view contentType = "text/plain; charset=utf-8") {
  HttpResponse response;
  response.status = status;
  response.contentType = contentType;
  response.body = std::move(body);
  return response;
}

// ---- reading requests ----

Result<Json> ParseObject(const std::string& body) {
  // `false` turns exceptions off, so malformed text comes back as a discarded value. Arrays and
  // bare values do parse, but are refused as well, so that callers can look up members without
  // checking the type.
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return Status::InvalidArgument("request body must be a JSON object");
  }
  return value;
}

// The game's own request bodies, read without a JSON tree: an object whose members are strings of
// printable ASCII without escapes, whole numbers, true or false, or one object of such strings. Whatever
// else a body holds (escapes, other bytes, other values, a name twice) is not read here but by the JSON
// parser, which reads it the same way and says what is wrong.
class PlainObject {
 public:
  // Keeps pointers into `text`, and String hands out views of it, so the body must outlive the
  // reader and the strings read from it.
  explicit PlainObject(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Reads the opening brace; false when the body does not start an object.
  bool Open() { return Skip('{'); }

  // Reads the next member's name into `name`; false at the closing brace (then Done tells whether the
  // body ended there) or where the body is not plain.
  bool NextName(std::string_view& name) {
    // Tried before the comma, so that "{}" closes at once. In {"a":1,} the comma is taken and
    // String then finds no quote: closed_ stays false and the body goes to the parser.
    if (Skip('}')) {
      closed_ = true;
      return false;
    }
    if (members_ > 0 && !Skip(',')) return false;
    ++members_;
    return String(name) && Skip(':');
  }

  // Gives the bytes between the quotes without copying them. They are the string's value only
  // because a backslash ends the plain reading, so no escape is left to undo.
  bool String(std::string_view& out) {
    if (!Skip('"')) return false;
    const char* begin = at_;
    while (at_ < end_ && *at_ != '"') {
      // Where char is signed, bytes from 0x80 up are negative and fall under the first test; where
      // it is unsigned, under the second. Either way UTF-8 text is left to the parser.
      if (*at_ < 0x20 || *at_ > 0x7e || *at_ == '\\') return false;
      ++at_;
    }
    // The body ended before the closing quote.
    if (at_ == end_) return false;
    out = std::string_view(begin, static_cast<std::size_t>(at_ - begin));
    ++at_;
    return true;
  }

  // A whole number of at most 18 digits (larger ones are left to the parser), without a fraction or
  // an exponent.
  bool Whole(std::int64_t& out) {
    SkipSpace();
    bool negative = at_ < end_ && *at_ == '-';
    if (negative) ++at_;
    const char* begin = at_;
    std::int64_t value = 0;
    // Eighteen digits always fit; with a nineteenth (which might not) the body goes to the parser.
    while (at_ < end_ && *at_ >= '0' && *at_ <= '9' && at_ - begin < 18) value = value * 10 + (*at_++ - '0');
    std::ptrdiff_t digits = at_ - begin;
    // JSON allows no leading zeros: 0 passes, 007 does not. A minus sign alone leaves no digits
    // and fails too.
    if (digits == 0 || (digits > 1 && *begin == '0')) return false;
    // The number must really end here. 12.5 stops the loop at the dot and 1e3 at the e, and after
    // 18 digits a nineteenth is still unread; taking the digits so far would give a wrong value.
    if (at_ < end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E' || (*at_ >= '0' && *at_ <= '9')))
      return false;
    out = negative ? -value : value;
    return true;
  }

  bool Bool(bool& out) {
    SkipSpace();
    for (bool value : {true, false}) {
      std::string_view word = value ? "true" : "false";
      // The length is tested first, so that the view does not reach past the end of the body. What
      // follows the word is left to the next read: "truex" passes here and fails when NextName
      // looks for a brace or a comma.
      if (static_cast<std::size_t>(end_ - at_) >= word.size() && std::string_view(at_, word.size()) == word) {
        at_ += word.size();
        out = value;
        return true;
      }
    }
    return false;
  }

  // Whether the object was closed and nothing but white space follows it.
  bool Done() {
    SkipSpace();
    // The position alone is not enough: NextName also gives false at text that is not plain, and
    // closed_ tells the two apart.
    return closed_ && at_ == end_;
  }

  // What follows the last thing read, for an object inside this one; ContinueAfter goes on after it.
  std::string_view Rest() const { return std::string_view(at_, static_cast<std::size_t>(end_ - at_)); }
  // Unlike Done, this asks nothing about what follows, since an inner object has at least the
  // outer one's brace after it.
  bool Closed() const { return closed_; }
  // `inner` must have been made from this reader's Rest(), so that both point into the same text.
  void ContinueAfter(const PlainObject& inner) { at_ = inner.at_; }

 private:
  void SkipSpace() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  // Takes `c` only if it is next, apart from white space. A failed try therefore costs nothing,
  // and NextName can ask for a brace and then for a comma.
  bool Skip(char c) {
    SkipSpace();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  const char* at_;
  const char* end_;
  // Counts the names begun, to know whether a comma is due before the next one.
  int members_ = 0;
  bool closed_ = false;
};

Result<std::string> StringField(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) {
    return Status::InvalidArgument(std::string("field \"") + name + "\" must be a string");
  }
  return it->get<std::string>();
}

// Only a missing member takes the default; one that is there with another type, null included, is
// an error.
Result<bool> OptionalBoolField(const Json& object, const char* name, bool absent) {
  auto it = object.find(name);
  if (it == object.end()) return absent;
  if (!it->is_boolean())
    return Status::InvalidArgument(std::string("field \"") + name + "\" must be true or false");
  return it->get<bool>();
}

Result<std::int64_t> IntegerField(const Json& object, const char* name) {
  auto it = object.find(name);
  // The parser keeps whole numbers without a minus sign as unsigned, and a large one would turn
  // negative in the conversion. 9223372036854775807 passes and 9223372036854775808 is refused. 5.0
  // is a floating-point number to the parser, so it is refused too.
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

// Undoes the encoding of a query, where a plus sign stands for a space. The result may hold any
// byte, zero and broken UTF-8 included.
Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // A digit beyond the end counts as -1, so a query ending in "%4" is refused just like "%zz".
      // For "%41" the digits give 4 * 16 + 1 = 65, the letter A, and the loop then steps over
      // both.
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
  // Returns at the first pair with the name, so a repeated name counts once. Names are decoded
  // before they are compared, and a broken escape in a name before the match fails the lookup; the
  // values of other names are not decoded and cannot.
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    // Without an equals sign the whole pair is the name, and its value is empty.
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
  // Only an absent name gives the default; "start=" is present with an empty value and fails
  // below.
  if (!text->has_value()) return absent;
  const std::string& digits = **text;
  int value = 0;
  // Takes a minus sign, so callers have to check the range themselves. Numbers too large for int
  // come back as an error, and "2x" leaves `end` short of the end.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return Status::InvalidArgument("query \"" + std::string(name) + "\" must be a whole number");
  }
  return value;
}

// The ticket of "Bearer TICKET", empty when there is none.
std::string_view BearerTicket(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // Something must follow the space, so the bare scheme counts as no ticket.
  if (authorization.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = authorization[i];
    // The scheme's name is matched in any letter case; the ticket after it is left as it was sent.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return {};
  }
  std::string_view ticket = authorization.substr(kScheme.size());
  while (!ticket.empty() && ticket.front() == ' ') ticket.remove_prefix(1);
  while (!ticket.empty() && ticket.back() == ' ') ticket.remove_suffix(1);
  return ticket;
}

// ---- endpoints ----

// The path and the query of a request's target.
std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target) {
  // Only the first question mark splits; later ones belong to the query. The path is not decoded,
  // so it must match the route table byte for byte.
  std::size_t question = target.find('?');
  return {target.substr(0, question),
          question == std::string_view::npos ? std::string_view() : target.substr(question + 1)};
}

// What a handler gets for one request. It refers to the Api's parts and to the request, so it ends
// with the call that made it; the later handlers give their callbacks just the reply and the
// endpoint.
struct Call {
  backend::BackendCore& core;
  backend::Storage& storage;
  Metrics& metrics;
  BoardPages& boardPages;
  const HttpRequest& request;
  std::string_view query;
  std::string_view ticket;  // the session's, for endpoints that need one
  // The ticket's session, once checked for the account's limit: the writes take it in place of the
  // ticket, so that a ticket is checked once per request.
  std::optional<backend::CheckedSession> session = {};
  // Must view the route table's own text, which lasts as long as the program, because callbacks
  // read it after the request may be gone.
  std::string_view endpoint = {};  // the route's path, for the answers made later
};

// `response`, counted as `endpoint`'s.
HttpResponse Named(HttpResponse response, std::string_view endpoint) {
  response.endpoint = endpoint;
  return response;
}

struct LoginAsked {
  std::string customId;
  bool create = false;
};

// A plain body of exactly the login's members, else nullopt.
std::optional<LoginAsked> PlainLoginRequest(std::string_view text) {
  PlainObject body(text);
  if (!body.Open()) return std::nullopt;
  // The optionals remember which members were read. A second "custom_id" fails its test and ends
  // in the last branch, so a body with a name twice is left to the parser.
  std::optional<std::string_view> customId;
  std::optional<bool> create;
  std::string_view name;
  while (body.NextName(name)) {
    if (name == "custom_id" && !customId) {
      if (!body.String(customId.emplace())) return std::nullopt;
    } else if (name == "create" && !create) {
      if (!body.Bool(create.emplace())) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // "create" may be missing, "custom_id" may not. The parser's path then finds the same gap and
  // words the error.
  if (!body.Done() || !customId) return std::nullopt;
  return LoginAsked{std::string(*customId), create.value_or(false)};
}

// Nullopt from the plain reading means only that the body is not plain, not that it is wrong;
// errors come from the parser's path. A member added to one reading has to be added to the other.
Result<LoginAsked> LoginRequest(const std::string& text) {
  if (std::optional<LoginAsked> plain = PlainLoginRequest(text)) return std::move(*plain);
  Result<Json> body = ParseObject(text);
  if (!body.ok()) return body.status();
  Result<std::string> customId = StringField(*body, "custom_id");
  if (!customId.ok()) return customId.status();
  Result<bool> create = OptionalBoolField(*body, "create", false);
  if (!create.ok()) return create.status();
  return LoginAsked{std::move(customId).value(), *create};
}

// Shared by Login and LoginLater, so that both ways give the game the same answer.
HttpResponse LoginResponse(const Result<backend::LoginResult>& login) {
  if (!login.ok()) return StatusResponse(login.status());
  return JsonResponse({{"player_id", login->playerId},
                       {"created", login->newlyCreated},
                       {"display_name", login->profile.displayName},
                       {"ticket", login->sessionTicket}});
}

HttpResponse Login(Call& call) {
  Result<LoginAsked> asked = LoginRequest(call.request.body);
  if (!asked.ok()) return StatusResponse(asked.status());
  return LoginResponse(call.core.LoginWithCustomId(asked->customId, asked->create));
}

void LoginLater(Call& call, Api::Reply reply) {
  Result<LoginAsked> asked = LoginRequest(call.request.body);
  // Each way through this function must use the reply exactly once; a body that cannot be read is
  // answered here, before the core is involved.
  if (!asked.ok()) return reply(Named(StatusResponse(asked.status()), call.endpoint));
  // The callback owns the reply. It captures neither `call` nor `asked`, which may be gone by the
  // time it runs.
  call.core.LoginWithCustomIdLater(
      asked->customId, asked->create,
      [reply = std::move(reply), endpoint = call.endpoint](const Result<backend::LoginResult>& login) {
        reply(Named(LoginResponse(login), endpoint));
      });
}

HttpResponse DisplayName(Call& call) {
  Result<Json> body = ParseObject(call.request.body);
  if (!body.ok()) return StatusResponse(body.status());
  Result<std::string> name = StringField(*body, "display_name");
  if (!name.ok()) return StatusResponse(name.status());
  Result<backend::PlayerProfile> profile = call.core.UpdateDisplayName(call.ticket, *name);
  if (!profile.ok()) return StatusResponse(profile.status());
  // Sends the name from the profile the core returned, not the one in the request.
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

// What the game answers a write that went through; "{}".
HttpResponse Written() {
  HttpResponse response;
  response.body = "{}";
  return response;
}

HttpResponse WriteResponse(const Status& status) { return status.ok() ? Written() : StatusResponse(status); }

// A plain body of the one member "data", an object of strings, else nullopt.
std::optional<backend::KeyValues> PlainPlayerDataChanges(std::string_view text) {
  PlainObject body(text);
  std::string_view name;
  // A member with another name, even ahead of "data", sends the body to the parser.
  if (!body.Open() || !body.NextName(name) || name != "data") return std::nullopt;
  // A second reader goes over the inner object, starting where the outer one stands. Once it has
  // met its closing brace, ContinueAfter moves the outer reader behind that brace to look for its
  // own.
  PlainObject data(body.Rest());
  if (!data.Open()) return std::nullopt;
  backend::KeyValues changes;
  std::string_view value;
  while (data.NextName(name)) {
    if (!data.String(value)) return std::nullopt;
    // emplace does not replace a key that is already there and reports that. A key sent twice thus
    // goes to the parser, where the last value wins.
    if (!changes.emplace(name, value).second) return std::nullopt;
  }
  // The loop above also ends at text that is not plain, so the closing brace must be asked for.
  if (!data.Closed()) return std::nullopt;
  body.ContinueAfter(data);
  // Another member after "data", or text after the object, makes the body not plain.
  if (body.NextName(name) || !body.Done()) return std::nullopt;
  return changes;
}

Result<backend::KeyValues> PlayerDataChanges(const std::string& text) {
  if (std::optional<backend::KeyValues> plain = PlainPlayerDataChanges(text)) return std::move(*plain);
  Result<Json> body = ParseObject(text);
  if (!body.ok()) return body.status();
  auto data = body->find("data");
  if (data == body->end() || !data->is_object()) {
    return Status::InvalidArgument("field \"data\" must be an object of strings");
  }
  backend::KeyValues changes;
  for (const auto& [key, value] : data->items()) {
    // One value that is no string refuses the whole body, before anything is handed to the core.
    if (!value.is_string()) return Status::InvalidArgument("field \"data\" must be an object of strings");
    changes[key] = value.get<std::string>();
  }
  return changes;
}

struct StatisticPost {
  std::string statistic;
  std::int64_t value = 0;
};

// A plain body of exactly the level post's members, else nullopt.
std::optional<StatisticPost> PlainStatisticPost(std::string_view text) {
  PlainObject body(text);
  if (!body.Open()) return std::nullopt;
  std::optional<std::string_view> statistic;
  std::optional<std::int64_t> value;
  std::string_view name;
  while (body.NextName(name)) {
    if (name == "statistic" && !statistic) {
      if (!body.String(statistic.emplace())) return std::nullopt;
    } else if (name == "value" && !value) {
      if (!body.Whole(value.emplace())) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // Both members are needed here; if one is missing, the parser's path names it in the error.
  if (!body.Done() || !statistic || !value) return std::nullopt;
  return StatisticPost{std::string(*statistic), *value};
}

Result<StatisticPost> StatisticPosted(const std::string& text) {
  if (std::optional<StatisticPost> plain = PlainStatisticPost(text)) return std::move(*plain);
  Result<Json> body = ParseObject(text);
  if (!body.ok()) return body.status();
  Result<std::string> statistic = StringField(*body, "statistic");
  if (!statistic.ok()) return statistic.status();
  Result<std::int64_t> value = IntegerField(*body, "value");
  if (!value.ok()) return value.status();
  return StatisticPost{std::move(statistic).value(), *value};
}

HttpResponse UpdatePlayerData(Call& call) {
  Result<backend::KeyValues> changes = PlayerDataChanges(call.request.body);
  if (!changes.ok()) return StatusResponse(changes.status());
  // Passes the ticket, which the core checks itself; the later variant passes the session that was
  // already checked.
  return WriteResponse(call.core.UpdatePlayerData(call.ticket, *changes));
}

void UpdatePlayerDataLater(Call& call, Api::Reply reply) {
  Result<backend::KeyValues> changes = PlayerDataChanges(call.request.body);
  if (!changes.ok()) return reply(Named(StatusResponse(changes.status()), call.endpoint));
  // The session is there because this route is kPerAccount: RefusedForAccount fills it before the
  // handler is called. On a route with another limit the optional would be empty.
  call.core.UpdatePlayerDataLater(*call.session, *changes,
                                  [reply = std::move(reply), endpoint = call.endpoint](const Status& s) {
                                    reply(Named(WriteResponse(s), endpoint));
                                  });
}

HttpResponse Statistics(Call& call) {
  Result<StatisticPost> post = StatisticPosted(call.request.body);
  if (!post.ok()) return StatusResponse(post.status());
  return WriteResponse(call.core.UpdateStatistic(call.ticket, post->statistic, post->value));
}

void StatisticsLater(Call& call, Api::Reply reply) {
  Result<StatisticPost> post = StatisticPosted(call.request.body);
  if (!post.ok()) return reply(Named(StatusResponse(post.status()), call.endpoint));
  // Relies on the checked session just as UpdatePlayerDataLater does.
  call.core.UpdateStatisticLater(*call.session, post->statistic, post->value,
                                 [reply = std::move(reply), endpoint = call.endpoint](const Status& s) {
                                   reply(Named(WriteResponse(s), endpoint));
                                 });
}

// Used by the route table and by HandleWithoutStorage, so that both mean the same path.
constexpr std::string_view kLeaderboardPath = "/v1/leaderboard";
// Counts pages of all statistics together, since they share one map.
constexpr std::size_t kMaxBoardPages = 256;

struct BoardQuery {
  std::string statistic;
  int start = 0;
  int max = 0;
  bool withinTop = false;  // a valid page within the top 100, which is read once for all its pages
};

// Numbers out of range are not refused here: they leave `withinTop` false and reach the core as
// they are. Only missing or malformed values fail.
Result<BoardQuery> ReadBoardQuery(std::string_view query) {
  Result<std::optional<std::string>> statistic = QueryValue(query, "statistic");
  if (!statistic.ok()) return statistic.status();
  if (!statistic->has_value()) return Status::InvalidArgument("query \"statistic\" is required");
  Result<int> start = QueryInt(query, "start", 0);
  if (!start.ok()) return start.status();
  Result<int> max = QueryInt(query, "max", backend::kMaxLeaderboardResults);
  if (!max.ok()) return max.status();
  BoardQuery board{std::move(**statistic), *start, *max, false};
  // The last test subtracts from kTopSize, because start + max could overflow for a huge start.
  // With a top of 100 and a max of 10, a start of 90 passes it and 91 does not.
  board.withinTop = board.start >= 0 && board.max >= 1 && board.max <= backend::kMaxLeaderboardResults &&
                    board.start <= backend::BoardCache::kTopSize - board.max;
  return board;
}

// Both callers of Body check `withinTop` first, so `start` is not negative and start + max stays
// within the top. A board of 25 rows asked for 10 from 20 gives positions 20 to 24, and a page
// past its end gives an empty list.
std::string BoardPageBody(const backend::BoardTop& top, int start, int max) {
  Json rows = Json::array();
  for (int i = start; i < start + max && i < static_cast<int>(top.rows.size()); ++i) {
    const backend::StatisticRow& row = top.rows[static_cast<std::size_t>(i)];
    rows.push_back({{"position", i}, {"display_name", row.displayName}, {"value", row.value}});
  }
  return Dump({{"entries", std::move(rows)}});
}

HttpResponse Leaderboard(Call& call) {
  Result<BoardQuery> board = ReadBoardQuery(call.query);
  if (!board.ok()) return StatusResponse(board.status());
  // Pages within the top are cut from one board object and their text is kept for later requests;
  // other pages are asked of the core one by one. Both branches must write the same members, as
  // the game cannot tell which one answered.
  if (board->withinTop) {
    Result<std::shared_ptr<const backend::BoardTop>> top =
        call.core.GetBoardTop(call.ticket, board->statistic);
    if (!top.ok()) return StatusResponse(top.status());
    HttpResponse response;
    // The body is shared with the kept page by pointer, so it must not be changed afterwards; its
    // type is const for that.
    response.keptBody =
        call.boardPages.Body(board->statistic, board->start, board->max, std::move(top).value());
    return response;
  }
  Result<std::vector<backend::LeaderboardEntry>> entries =
      call.core.GetLeaderboard(call.ticket, board->statistic, board->start, board->max);
  if (!entries.ok()) return StatusResponse(entries.status());
  Json rows = Json::array();
  for (const backend::LeaderboardEntry& entry : *entries) {
    rows.push_back(
        {{"position", entry.position}, {"display_name", entry.displayName}, {"value", entry.value}});
  }
  return JsonResponse({{"entries", std::move(rows)}});
}

// Where a transfer try comes from, for its limit: the address, or for IPv6 its /64 network, which one
// subscriber usually holds whole.
std::string TrySource(const std::string& address) {
  in6_addr ip6{};
  // Gives 1 only for a well-formed IPv6 address, so IPv4 addresses and other text are returned as
  // they came.
  if (inet_pton(AF_INET6, address.c_str(), &ip6) != 1) return address;
  // An IPv4 client on an IPv6 socket appears as a mapped address with the IPv4 one in its last
  // four bytes. It is taken out here, because clearing the lower half as below would make one
  // source of all IPv4 clients.
  if (IN6_IS_ADDR_V4MAPPED(&ip6)) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &ip6.s6_addr[12], text, sizeof text) != nullptr) return text;
    return address;
  }
  // Clears the lower 64 of the 128 bits, so addresses that differ only there count as one source.
  for (int i = 8; i < 16; ++i) ip6.s6_addr[i] = 0;
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &ip6, text, sizeof text) == nullptr) return address;
  return std::string(text) + "/64";
}

HttpResponse MakeTransferCode(Call& call) {
  Result<backend::TransferCode> code = call.core.MakeTransferCode(call.ticket);
  if (!code.ok()) return StatusResponse(code.status());
  return JsonResponse(
      {{"code", code->code}, {"expires_at", code->expiresAt}, {"valid_seconds", code->validSeconds}});
}

// Needs no session, as the code stands in for one; the route is limited by address instead.
// TrySource gives the core a source for its own limit, while the route's limit goes by the address
// as it is.
HttpResponse Transfer(Call& call) {
  Result<Json> body = ParseObject(call.request.body);
  if (!body.ok()) return StatusResponse(body.status());
  Result<std::string> customId = StringField(*body, "custom_id");
  if (!customId.ok()) return StatusResponse(customId.status());
  Result<std::string> code = StringField(*body, "code");
  if (!code.ok()) return StatusResponse(code.status());
  Result<backend::LoginResult> login =
      call.core.LoginWithTransferCode(*customId, *code, TrySource(call.request.clientAddress));
  if (!login.ok()) return StatusResponse(login.status());
  // The same members as in LoginResponse, with "created" fixed at false.
  return JsonResponse({{"player_id", login->playerId},
                       {"created", false},
                       {"display_name", login->profile.displayName},
                       {"ticket", login->sessionTicket}});
}

// Asks the storage itself and not the core, so the answer tells whether data can be read, not
// merely whether the process runs.
HttpResponse Health(Call& call) {
  // The reason is what every refused request says too, so the operator sees it on the balancer's page.
  if (Result<backend::KeyValues> data = call.storage.GetTitleData(); !data.ok()) {
    HttpResponse response = TextResponse(503, "unavailable: " + data.status().message() + "\n");
    response.headers.emplace_back("Retry-After", "1");
    response.error = "health: " + data.status().message();
    return response;
  }
  return TextResponse(200, "ok\n");
}

HttpResponse MetricsText(Call& call) {
  // The content type names the Prometheus text format and its version.
  return TextResponse(200, call.metrics.Render(), "text/plain; version=0.0.4; charset=utf-8");
}

// Whose bucket a request is charged to; kPerAccount also makes a valid ticket a condition.
enum class Limit { kNone, kPerAddress, kPerAccount };

struct Route {
  std::string_view method;
  std::string_view path;
  HttpResponse (*handler)(Call&);
  Limit limit;  // kPerAccount routes need a session
  // The same answered through a reply once the storage has written, for a thread that must not wait.
  void (*later)(Call&, Api::Reply) = nullptr;
};

// A row with a `later` handler must be kPerAddress or kPerAccount, because HandleWithoutWaiting
// treats whatever is not kPerAddress as kPerAccount. One path may have several rows, one for each
// method.
constexpr Route kRoutes[] = {
    {"POST", "/v1/login", Login, Limit::kPerAddress, LoginLater},
    {"POST", "/v1/display-name", DisplayName, Limit::kPerAccount},
    {"GET", "/v1/title-data", TitleData, Limit::kPerAccount},
    {"GET", "/v1/player-data", GetPlayerData, Limit::kPerAccount},
    {"POST", "/v1/player-data", UpdatePlayerData, Limit::kPerAccount, UpdatePlayerDataLater},
    {"POST", "/v1/statistics", Statistics, Limit::kPerAccount, StatisticsLater},
    {"GET", kLeaderboardPath, Leaderboard, Limit::kPerAccount},
    {"POST", "/v1/transfer-code", MakeTransferCode, Limit::kPerAccount},
    {"POST", "/v1/transfer", Transfer, Limit::kPerAddress},
    {"GET", "/healthz", Health, Limit::kNone},
    {"GET", "/metrics", MetricsText, Limit::kNone},
};

// Does not tell an unknown path from a wrong method; a null result sends the request to Handle,
// which does.
const Route* FindRoute(std::string_view method, std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.path == path && route.method == method) return &route;
  }
  return nullptr;
}

HttpResponse RateLimited(double wait) {
  HttpResponse response = ErrorResponse(429, "RateLimited", "too many requests; try again later");
  // The header takes whole seconds, so the wait is rounded up: 2.3 becomes 3, and 0.2 becomes 1.
  // Rounded down, it would call the client back too early.
  response.headers.emplace_back("Retry-After",
                                std::to_string(std::max(1, static_cast<int>(std::ceil(wait)))));
  return response;
}

}  // namespace

HttpResponse ErrorResponse(int status, std::string_view code, std::string_view message) {
  HttpResponse response;
  response.status = status;
  // The library makes an object of a list of pairs that begin with strings, so this reads
  // {"error":{"code":...,"message":...}}.
  response.body = Dump({{"error", {{"code", code}, {"message", message}}}});
  response.error = std::string(code) + ": " + std::string(message);
  // HTTP asks a 401 answer to name the scheme to log in with. Being added here, it comes with each
  // 401 made through this function.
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
    // A Status carries no waiting time, so a fixed one is sent; RateLimited has the limiter's own
    // figure.
    case StatusCode::kRateLimited: {
      HttpResponse response = ErrorResponse(429, "RateLimited", status.message());
      response.headers.emplace_back("Retry-After", "60");
      return response;
    }
    // Answered as 503 and not 500, so that ErrorResponse adds Retry-After and the client knows it
    // may try again.
    case StatusCode::kInternal:
      return ErrorResponse(503, "Unavailable", status.message());
    // Reached only if a caller passes a success; there is no result to send, so it counts as a
    // server error.
    case StatusCode::kOk:
      return ErrorResponse(500, "Internal", "request failed without a reason");
    default:
      return ErrorResponse(500, "Internal", status.message());
  }
}

// The limiters read options_, as the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so options_ must stay declared ahead of both.
// They share a rate but not their buckets, so account ids and addresses do not mix.
Api::Api(backend::BackendCore& core, backend::Storage& storage, Metrics& metrics, ApiOptions options)
    : core_(core),
      storage_(storage),
      metrics_(metrics),
      options_(std::move(options)),
      accountLimiter_(options_.rate, options_.burst),
      addressLimiter_(options_.rate, options_.burst) {}

// The clock must not jump, since the limiters work with the time between calls; the steady clock
// ignores changes of the wall time. A function set in the options takes its place.
double Api::Now() const {
  if (options_.nowSeconds) return options_.nowSeconds();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

HttpResponse Api::Handle(const HttpRequest& request) {
  auto [path, query] = SplitTarget(request.target);

  const Route* route = nullptr;
  std::string_view samePath;  // the route table's own text of the path, when it has the path
  std::string allowed;
  // Walks the whole table, where FindRoute would stop at a match, because a known path with
  // another method needs a 405 that lists the methods it takes: "GET, POST" for /v1/player-data.
  for (const Route& candidate : kRoutes) {
    if (candidate.path != path) continue;
    if (candidate.method == request.method) route = &candidate;
    samePath = candidate.path;
    allowed += (allowed.empty() ? "" : ", ") + std::string(candidate.method);
  }
  if (route == nullptr) {
    if (!allowed.empty()) {
      HttpResponse response =
          ErrorResponse(405, "MethodNotAllowed", "this path does not take " + request.method);
      response.headers.emplace_back("Allow", allowed);
      response.endpoint = samePath;
      return response;
    }
    // Paths under /v1 are this API's own and get its JSON 404. Others are offered to the fallback,
    // which may decline with nullopt and so end at the same 404.
    bool ownPath = path.substr(0, 4) == "/v1/" || path == "/v1";
    if (!ownPath && fallback_) {
      if (std::optional<HttpResponse> answer = fallback_(request)) return std::move(*answer);
    }
    // Leaves `endpoint` unset, so that paths made up by clients do not become endpoints of their
    // own.
    return ErrorResponse(404, "NotFound", "no such path");
  }

  // The ticket starts empty; RefusedForAccount fills it and the session, so a handler that uses
  // them needs a kPerAccount route.
  Call call{core_, storage_, metrics_, boardPages_, request, query, {}};
  std::optional<HttpResponse> refused;
  if (route->limit == Limit::kPerAddress) {
    refused = RefusedByAddress(request);
  } else if (route->limit == Limit::kPerAccount) {
    refused = RefusedForAccount(request, call.ticket, call.session);
  }
  // The handler runs only if the limit let the request through; a refusal is still counted under
  // the route.
  HttpResponse response = refused ? std::move(*refused) : route->handler(call);
  response.endpoint = route->path;
  return response;
}

// Nullopt means that the request is not for this function, not that it failed, and the caller goes
// on to Handle. Refusals for a bad ticket or too many requests are real answers.
std::optional<HttpResponse> Api::HandleWithoutStorage(const HttpRequest& request) {
  auto [path, query] = SplitTarget(request.target);
  if (path != kLeaderboardPath || request.method != "GET") return std::nullopt;
  // Whatever is not a page of a kept, current board (bad queries too) is left to Handle, before the
  // limits are touched.
  Result<BoardQuery> page = ReadBoardQuery(query);
  if (!page.ok() || !page->withinTop) return std::nullopt;
  std::shared_ptr<const backend::BoardTop> top = core_.CurrentBoardTop(page->statistic);
  // Had the limit been charged before this point, a request passed on to Handle would be charged
  // twice.
  if (top == nullptr) return std::nullopt;
  std::string_view ticket;
  std::optional<backend::CheckedSession> session;
  // A page from memory needs a session and counts against the account like any other. The ticket
  // and session filled in here are not used further.
  std::optional<HttpResponse> refused = RefusedForAccount(request, ticket, session);
  HttpResponse response;
  if (refused) {
    response = std::move(*refused);
  } else {
    response.keptBody = boardPages_.Body(page->statistic, page->start, page->max, std::move(top));
  }
  response.endpoint = kLeaderboardPath;
  return response;
}

std::optional<HttpResponse> Api::RefusedByAddress(const HttpRequest& request) {
  // Take gives the seconds still to wait, and 0 lets the request through. The check also charges
  // the bucket, so it must run once per request.
  if (double wait = addressLimiter_.Take(request.clientAddress, Now()); wait > 0) return RateLimited(wait);
  return std::nullopt;
}

std::optional<HttpResponse> Api::RefusedForAccount(const HttpRequest& request, std::string_view& ticket,
                                                   std::optional<backend::CheckedSession>& session) {
  // The ticket is checked first (without the storage), so that the bucket is the account's.
  ticket = BearerTicket(request.authorization);
  // With a memo, its session and bucket fields go to the core and the limiter too; without one the
  // plain overloads are used. The tests that follow are the same either way.
  ConnectionMemo* memo = request.memo;
  Result<backend::CheckedSession> checked =
      memo ? core_.SessionOf(ticket, memo->session) : core_.SessionOf(ticket);
  if (!checked.ok()) return StatusResponse(checked.status());
  // Goes by player id and not by ticket, so that several tickets of one account share a bucket.
  double wait = memo ? accountLimiter_.Take(checked->playerId(), Now(), memo->accountBucket)
                     : accountLimiter_.Take(checked->playerId(), Now());
  if (wait > 0) return RateLimited(wait);
  // Set only when both checks have passed, so callers may read it only after getting nullopt.
  // `ticket` is set in any case.
  session = std::move(checked).value();
  return std::nullopt;
}

// Returns the text of one page, rendering it again once the board has been replaced. A kept page
// is current if it was cut from the very same BoardTop object. Comparing pointers is enough,
// because the page holds its board alive and the address cannot be reused meanwhile.
std::shared_ptr<const std::string> BoardPages::Body(std::string_view statistic, int start, int max,
                                                    std::shared_ptr<const backend::BoardTop> top) {
  // The numbers come first and contain no comma, so a statistic with commas in its name cannot
  // produce another page's key.
  std::string key = std::to_string(start) + "," + std::to_string(max) + "," + std::string(statistic);
  {
    // Held for the lookup only, so that others need not wait while a page is rendered. Two threads
    // may then render the same page; both texts are right and the later one stays.
    std::lock_guard lock(mutex_);
    auto it = pages_.find(key);
    if (it != pages_.end() && it->second.top == top) return it->second.body;
  }
  auto body = std::make_shared<const std::string>(BoardPageBody(*top, start, max));
  std::lock_guard lock(mutex_);
  // Pages of endless statistics must not grow the map: past a bound it starts again.
  if (pages_.size() >= kMaxBoardPages && pages_.count(key) == 0) pages_.clear();
  // `top` is moved only now that the rendering has read it, while `body` is copied as a pointer
  // because it is returned too.
  pages_[key] = Page{std::move(top), body};
  return body;
}

// True means that the reply was used or handed on. False means that `reply` is untouched and no
// limit was charged, so the caller can pass the same request to Handle.
bool Api::HandleWithoutWaiting(const HttpRequest& request, Reply& reply) {
  if (std::optional<HttpResponse> page = HandleWithoutStorage(request)) {
    // Empties the caller's reply before calling it, so that it cannot be used a second time.
    std::exchange(reply, nullptr)(std::move(*page));
    return true;
  }
  auto [path, query] = SplitTarget(request.target);
  const Route* route = FindRoute(request.method, path);
  // Settled before the limits below, so that a request left to Handle is charged just once, there.
  if (route == nullptr || route->later == nullptr || !core_.AnswersLater()) return false;
  Call call{core_, storage_, metrics_, boardPages_, request, query, {}};
  call.endpoint = route->path;
  std::optional<HttpResponse> refused = route->limit == Limit::kPerAddress
                                            ? RefusedByAddress(request)
                                            : RefusedForAccount(request, call.ticket, call.session);
  if (refused) {
    std::exchange(reply, nullptr)(Named(std::move(*refused), route->path));
  } else {
    // `call` ends with this function, perhaps before the answer is made, so the handler must take
    // out of it whatever its callback needs.
    route->later(call, std::move(reply));
  }
  return true;
}

}  // namespace hv::server
