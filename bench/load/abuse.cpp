// bench/abuse: the abusers of a game server, run beside the well-behaved players of bench/load.
//
//   abuse --port N [--key-file FILE] [--seconds S] [--slowloris N] ...
//
// Each abuser works from a loopback address of its own (127.0.0.2 and up), so the server counts it apart
// from the players, who come through 127.0.0.1. A victim account is set up first (a record, a name, a
// place on a board of its own); then, for --seconds (or one round each), the abusers send requests
// without a ticket, with expired, forged and spliced tickets, bodies over the limit, bad names, absurd
// board ranges, invalid UTF-8 and deeply nested JSON, while others flood from one account and with new
// accounts from one address, and a slow client holds as many connections as it can and trickles bytes
// into them. Every answer must be the refusal expected (or 429, the rate limit's); at the end the
// victim's record, name and board are as they were, and no refused login made an account.
//
// Prints one JSON object; exits 0 when every check held, 1 otherwise, 2 for bad options.
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/signed_tickets.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string keyFile;         // the server's session key, to sign an expired ticket; skipped when empty
  double seconds = 0;          // how long the abusers go on; 0: one round each
  int slowloris = 300;         // connections the slow client tries to hold
  int capPerAddress = 256;     // the server's --max-connections-per-address
  double requestTimeout = 10;  // the server's --request-timeout
  double rate = 20;            // the server's --rate and --burst
  double burst = 40;
  int newAccounts = 200;          // logins of new accounts from one address, a round
  int floodRequests = 300;        // requests of one account, a round
  std::string tag = "abuse";      // device ids are TAG-..., so runs on one database keep apart
  std::vector<std::string> only;  // the abusers to run; all when empty
};

const char kHelp[] = R"(usage: abuse --port N [OPTIONS]

  --port N             the server's port on --host (default host 127.0.0.1; abusers bind 127.0.0.2..)
  --key-file FILE      the server's session key file, to sign an expired ticket (the case is skipped
                       without it)
  --seconds S          go on for S seconds (default 0: one round of each abuser)
  --slowloris N        connections the slow client tries to hold (default 300)
  --cap N              the server's --max-connections-per-address (default 256)
  --request-timeout S  the server's --request-timeout (default 10)
  --rate R --burst B   the server's rate limit (default 20 and 40)
  --new-accounts N     new accounts one address tries to make, a round (default 200)
  --flood N            requests of one account, a round (default 300)
  --tag TEXT           prefix of the abusers' device ids (default abuse)
  --only NAME          run only this abuser (repeat for several): requests, account-flood,
                       new-accounts, slowloris

Prints one JSON object; exits 0 when every abusive request was refused as expected and changed nothing.
)";

// ---- one blocking HTTP client on a source address of its own ----------------------------------------

struct Answer {
  int status = 0;  // 0: no answer (the connection closed or failed)
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
};

class Client {
 public:
  Client(const Options& options, std::string source) : options_(options), source_(std::move(source)) {}

  Answer Send(const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& ticket = "") {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!stream_ && !Connect()) return {};
      http::request<http::string_body> request(http::string_to_verb(method), target, 11);
      request.set(http::field::host, options_.host);
      if (!ticket.empty()) request.set(http::field::authorization, "Bearer " + ticket);
      if (method == "POST") {
        request.set(http::field::content_type, "application/json");
        request.body() = body;
        request.prepare_payload();
      }
      request.keep_alive(true);
      beast::error_code ec;
      stream_->expires_after(std::chrono::seconds(30));
      http::write(*stream_, request, ec);
      http::response_parser<http::string_body> parser;
      parser.body_limit(16 * 1024 * 1024);
      if (!ec) http::read(*stream_, buffer_, parser, ec);
      if (ec) {
        // A keep-alive connection the server closed meanwhile: once more on a new one.
        stream_.reset();
        buffer_.clear();
        continue;
      }
      Answer answer{static_cast<int>(parser.get().result_int()), parser.get().body()};
      if (!parser.get().keep_alive()) {
        stream_.reset();
        buffer_.clear();
      }
      return answer;
    }
    return {};
  }

  // Send, waiting out the rate limit: for the checks, which must see the state, not a refusal.
  Answer Patiently(const std::string& method, const std::string& target, const std::string& body = "",
                   const std::string& ticket = "") {
    Answer answer;
    for (int attempt = 0; attempt < 40; ++attempt) {
      answer = Send(method, target, body, ticket);
      if (answer.status != 429) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return answer;
  }

 private:
  bool Connect() {
    stream_.emplace(ioc_);
    beast::error_code ec;
    tcp::socket& socket = stream_->socket();
    socket.open(tcp::v4(), ec);
    if (!ec) socket.bind(tcp::endpoint(net::ip::make_address(source_), 0), ec);
    if (!ec) {
      stream_->expires_after(std::chrono::seconds(10));
      stream_->connect(
          tcp::endpoint(net::ip::make_address(options_.host), static_cast<unsigned short>(options_.port)),
          ec);
    }
    if (ec) stream_.reset();
    return stream_.has_value();
  }

  const Options& options_;
  std::string source_;
  net::io_context ioc_;
  std::optional<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

// ---- what the abusers saw --------------------------------------------------------------------------

struct CaseTally {
  std::int64_t sent = 0;
  std::int64_t expected = 0;     // the refusal the case expects
  std::int64_t rateLimited = 0;  // 429: refused by the rate limit first, which changes nothing either
  std::int64_t wrong = 0;        // anything else
  std::map<int, std::int64_t> wrongStatuses;
};

class Report {
 public:
  void Count(const std::string& name, int expected, int got) {
    std::lock_guard lock(mutex_);
    CaseTally& tally = cases_[name];
    ++tally.sent;
    if (got == expected) {
      ++tally.expected;
    } else if (got == 429) {
      ++tally.rateLimited;
    } else {
      ++tally.wrong;
      ++tally.wrongStatuses[got];
    }
  }
  void Fail(const std::string& what) {
    std::lock_guard lock(mutex_);
    failures_.push_back(what);
  }
  void Set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    extra_[key] = std::move(value);
  }

  bool ok() {
    std::lock_guard lock(mutex_);
    if (!failures_.empty()) return false;
    for (const auto& [name, tally] : cases_) {
      if (tally.wrong > 0 || tally.expected == 0) return false;
    }
    return true;
  }

  Json ToJson() {
    bool good = ok();
    std::lock_guard lock(mutex_);
    Json cases = Json::object();
    std::int64_t sent = 0;
    for (const auto& [name, tally] : cases_) {
      Json wrong = Json::object();
      for (const auto& [status, n] : tally.wrongStatuses) wrong[std::to_string(status)] = n;
      cases[name] = {{"sent", tally.sent},
                     {"expected", tally.expected},
                     {"rate_limited", tally.rateLimited},
                     {"wrong", wrong}};
      sent += tally.sent;
    }
    Json out = extra_;
    out["requests"] = sent;
    out["cases"] = cases;
    out["failures"] = failures_;
    out["ok"] = good;
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, CaseTally> cases_;
  std::vector<std::string> failures_;
  Json extra_ = Json::object();
};

// ---- the victim --------------------------------------------------------------------------------------

constexpr char kBoard[] = "Abuse Board";
constexpr char kBoardQuery[] = "/v1/leaderboard?statistic=Abuse%20Board&start=0&max=100";

struct Victim {
  std::string ticket;
  std::string playerId;
  std::string otherTicket;  // of a second account, for the spliced ticket
  std::string otherPlayerId;
};

struct VictimState {
  Json data;
  std::string name;
  Json board;
  bool operator==(const VictimState&) const = default;
};

std::string LoginBody(const std::string& device, bool create) {
  return Json{{"custom_id", device}, {"create", create}}.dump();
}

std::optional<Victim> SetUpVictim(const Options& options, Client& client, Report& report) {
  Victim victim;
  const std::string tag = options.tag;
  Answer login = client.Patiently("POST", "/v1/login", LoginBody(tag + "-victim", true));
  Answer other = client.Patiently("POST", "/v1/login", LoginBody(tag + "-other", true));
  if (login.status != 200 || other.status != 200) {
    report.Fail("the victim cannot log in: " + std::to_string(login.status) + " " + login.body);
    return std::nullopt;
  }
  victim.ticket = login.json().value("ticket", "");
  victim.playerId = login.json().value("player_id", "");
  victim.otherTicket = other.json().value("ticket", "");
  victim.otherPlayerId = other.json().value("player_id", "");
  // A name of its own: a number from the clock keeps runs on one database apart.
  std::string name =
      "Victim" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000000);
  const std::pair<std::string, std::string> setup[] = {
      {"/v1/player-data", Json{{"data", {{"data", "3;the victim's own record"}}}}.dump()},
      {"/v1/display-name", Json{{"display_name", name}}.dump()},
      {"/v1/statistics", Json{{"statistic", kBoard}, {"value", 7}}.dump()},
  };
  for (const auto& [target, body] : setup) {
    Answer answer = client.Patiently("POST", target, body, victim.ticket);
    if (answer.status != 200 && !(target == "/v1/display-name" && answer.status == 409)) {
      report.Fail("the victim cannot be set up: " + target + " " + std::to_string(answer.status) + " " +
                  answer.body);
      return std::nullopt;
    }
  }
  return victim;
}

std::optional<VictimState> ReadVictim(const Options& options, Client& client, const Victim& victim) {
  Answer data = client.Patiently("GET", "/v1/player-data", "", victim.ticket);
  Answer login = client.Patiently("POST", "/v1/login", LoginBody(options.tag + "-victim", false));
  Answer board = client.Patiently("GET", kBoardQuery, "", victim.ticket);
  if (data.status != 200 || login.status != 200 || board.status != 200) return std::nullopt;
  return VictimState{data.json(), login.json().value("display_name", ""), board.json()};
}

// ---- the abusive requests ------------------------------------------------------------------------------

struct Case {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  std::string ticket;
  int status;
};

std::string Nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

std::vector<Case> AbusiveRequests(const Options& options, const Victim& victim) {
  const std::string save = Json{{"data", {{"data", "1;overwritten by an abuser"}}}}.dump();
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::string spliced = victim.otherTicket;
  if (std::size_t at = spliced.find(victim.otherPlayerId); at != std::string::npos) {
    spliced.replace(at, victim.otherPlayerId.size(), victim.playerId);
  }
  const std::string forged =
      hv::backend::SignedTickets::Make(std::string(64, 'f')).value().Issue(victim.playerId, now);
  auto name = [&](const std::string& text) { return std::string("{\"display_name\":\"") + text + "\"}"; };
  const std::string& t = victim.ticket;

  std::vector<Case> cases = {
      {"no ticket", "POST", "/v1/player-data", save, "", 401},
      {"forged ticket", "POST", "/v1/player-data", save, forged, 401},
      {"another player's ticket made out to the victim", "POST", "/v1/player-data", save, spliced, 401},
      {"garbage ticket", "POST", "/v1/statistics", Json{{"statistic", kBoard}, {"value", 1}}.dump(), "x.y.z",
       401},
      {"body over the limit", "POST", "/v1/player-data",
       Json{{"data", {{"data", std::string(70 * 1024, 'x')}}}}.dump(), t, 413},
      {"name with a control character", "POST", "/v1/display-name", name("Pig\\u0007gy"), t, 400},
      {"name with a semicolon", "POST", "/v1/display-name", name("Pig;gy"), t, 400},
      {"name with an invisible character", "POST", "/v1/display-name", name("Pig\\u200bgy"), t, 400},
      {"name with a direction override", "POST", "/v1/display-name", name("Pig\\u202egy"), t, 400},
      {"name of 10000 characters", "POST", "/v1/display-name", name(std::string(10000, 'p')), t, 400},
      {"board from a negative place", "GET", "/v1/leaderboard?statistic=Abuse%20Board&start=-1&max=10", "", t,
       400},
      {"board of no rows", "GET", "/v1/leaderboard?statistic=Abuse%20Board&max=0", "", t, 400},
      {"board of too many rows", "GET", "/v1/leaderboard?statistic=Abuse%20Board&max=1000000", "", t, 400},
      {"board beyond every number", "GET",
       "/v1/leaderboard?statistic=Abuse%20Board&start=99999999999999999999&max=10", "", t, 400},
      {"board of a name too long", "GET", "/v1/leaderboard?statistic=" + std::string(300, 'a'), "", t, 400},
      {"invalid UTF-8 in a record", "POST", "/v1/player-data", "{\"data\":{\"data\":\"1;\xff\xfe\"}}", t,
       400},
      {"invalid UTF-8 in a name", "POST", "/v1/display-name", "{\"display_name\":\"Pig\xc3\x28gy\"}", t, 400},
      {"invalid UTF-8 in a device id", "POST", "/v1/login", "{\"custom_id\":\"dev\xed\xa0\x80\"}", "", 400},
      {"invalid UTF-8 in a board's name", "GET", "/v1/leaderboard?statistic=%FF%FE", "", t, 400},
      {"deeply nested arrays", "POST", "/v1/player-data", Nested(30000, "[", "]"), t, 400},
      {"deeply nested record", "POST", "/v1/player-data",
       "{\"data\":{\"data\":" + Nested(10000, "{\"a\":", "}").replace(10000 * 5, 0, "1") + "}}", t, 400},
      {"deeply nested login", "POST", "/v1/login",
       Nested(4000, "{\"custom_id\":", "}").replace(4000 * 13, 0, "\"x\""), "", 400},
  };
  // The absurd but well-formed range: far beyond the last row, nothing to show.
  cases.push_back({"board far beyond its last row", "GET",
                   "/v1/leaderboard?statistic=Abuse%20Board&start=2147483647&max=100", "", t, 200});
  if (!options.keyFile.empty()) {
    std::ifstream file(options.keyFile);
    std::string key((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.erase(0, 1);
    hv::Result<hv::backend::SignedTickets> signer = hv::backend::SignedTickets::Make(key);
    if (signer.ok()) {
      cases.push_back({"expired ticket", "POST", "/v1/player-data", save,
                       signer->Issue(victim.playerId, now - 8 * 24 * 3600), 401});
    }
  }
  return cases;
}

// ---- the abusers -------------------------------------------------------------------------------------

std::atomic<bool> gInterrupted{false};

bool GoOn(const Options& options, Clock::time_point until, int round) {
  if (gInterrupted) return false;
  return options.seconds > 0 ? Clock::now() < until : round == 0;
}

void SendAbusiveRequests(const Options& options, const std::vector<Case>& cases, Clock::time_point until,
                         Report& report) {
  Client client(options, "127.0.0.2");
  for (int round = 0; GoOn(options, until, round); ++round) {
    for (const Case& c : cases) {
      Answer answer = client.Send(c.method, c.target, c.body, c.ticket);
      report.Count(c.name, c.status, answer.status);
      if (c.status == 200 && answer.status == 200 && !answer.json().value("entries", Json::array()).empty())
        report.Fail(c.name + ": rows where there are none: " + answer.body);
    }
  }
}

// One account sending far beyond its rate: no more are accepted than the limit lets through, and of
// its saves, the one stored is the last accepted.
void FloodFromOneAccount(const Options& options, Clock::time_point until, Report& report) {
  Client client(options, "127.0.0.3");
  Answer login = client.Patiently("POST", "/v1/login", LoginBody(options.tag + "-flooder", true));
  std::string ticket = login.json().value("ticket", "");
  if (login.status != 200 || ticket.empty()) return report.Fail("the flooder cannot log in: " + login.body);
  std::int64_t accepted = 0;
  std::int64_t refused = 0;
  std::string lastAccepted;
  Clock::time_point start = Clock::now();
  for (int round = 0; GoOn(options, until, round); ++round) {
    for (int i = 0; i < options.floodRequests; ++i) {
      std::string record = "2;flood " + std::to_string(round) + " " + std::to_string(i);
      Answer answer =
          client.Send("POST", "/v1/player-data", Json{{"data", {{"data", record}}}}.dump(), ticket);
      report.Count("flood from one account", 429, answer.status == 200 ? 429 : answer.status);
      if (answer.status == 200) {
        ++accepted;
        lastAccepted = record;
      } else if (answer.status == 429) {
        ++refused;
      }
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The bucket's tokens: the burst, the rate over the time taken, and one for the edge.
  double allowed = options.burst + options.rate * seconds + 1;
  if (static_cast<double>(accepted) > allowed)
    report.Fail("the flooding account got " + std::to_string(accepted) + " requests through, at most " +
                std::to_string(allowed) + " allowed");
  if (refused == 0) report.Fail("the flooding account was never refused");
  Answer stored = client.Patiently("GET", "/v1/player-data", "", ticket);
  std::string record = stored.json()["data"].value("data", "");
  if (record != lastAccepted)
    report.Fail("the flooder's stored record is \"" + record + "\", not its last accepted one \"" +
                lastAccepted + "\"");
  report.Set("flood_one_account", {{"accepted", accepted}, {"refused", refused}, {"seconds", seconds}});
}

// Many new accounts from one address: the address's login limit lets through no more than its burst
// and rate, and the refused ones made no account.
void FloodNewAccounts(const Options& options, Clock::time_point until, Report& report) {
  Client client(options, "127.0.0.4");
  std::int64_t accepted = 0;
  std::vector<std::string> refusedIds;
  Clock::time_point start = Clock::now();
  std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  for (int round = 0; GoOn(options, until, round); ++round) {
    for (int i = 0; i < options.newAccounts; ++i) {
      std::string id = options.tag + "-new-" + run + "-" + std::to_string(round) + "-" + std::to_string(i);
      Answer answer = client.Send("POST", "/v1/login", LoginBody(id, true));
      report.Count("new accounts from one address", 429, answer.status == 200 ? 429 : answer.status);
      if (answer.status == 200) ++accepted;
      if (answer.status == 429 && refusedIds.size() < 20) refusedIds.push_back(id);
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double allowed = options.burst + options.rate * seconds + 1;
  if (static_cast<double>(accepted) > allowed)
    report.Fail("one address made " + std::to_string(accepted) + " accounts, at most " +
                std::to_string(allowed) + " allowed");
  if (refusedIds.empty()) report.Fail("one address making accounts was never refused");
  // Checked from another address, whose own limit is untouched.
  Client checker(options, "127.0.0.6");
  for (const std::string& id : refusedIds) {
    Answer answer = checker.Patiently("POST", "/v1/login", LoginBody(id, false));
    if (answer.status != 404)
      report.Fail("a refused login made an account: " + std::to_string(answer.status));
  }
  report.Set("flood_new_accounts", {{"accepted", accepted}, {"seconds", seconds}});
}

// The slow client: opens --slowloris connections from one address and trickles a header byte into each
// every second, never finishing a request. The server must answer those beyond its cap 429 at once and
// cut the others off once the request timeout has passed. Over --seconds, each connection that goes is
// opened again shortly after, to keep the pressure on; a connection still open well past its timeout
// when the run ends is counted late.
class Slowloris {
 public:
  Slowloris(const Options& options, Report& report) : options_(options), report_(report), deadline_(ioc_) {}

  void Run(Clock::time_point until) {
    until_ = until;
    for (int i = 0; i < options_.slowloris; ++i) Open(true);
    auto slack = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options_.requestTimeout + 6));
    deadline_.expires_at(std::max(until, Clock::now()) + slack);
    deadline_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      stopped_ = true;
      for (const auto& weak : live_) {
        if (auto c = weak.lock()) {
          c->abandoned = true;
          boost::system::error_code ignored;
          c->socket.close(ignored);
        }
      }
    });
    ioc_.run();
    report_.Set("slowloris", {{"opened", opened_},
                              {"refused_at_once", refused_},
                              {"cut_off", cut_},
                              {"late", late_},
                              {"most_held", mostHeld_},
                              {"unexpected", unexpected_}});
    if (mostHeld_ > options_.capPerAddress)
      report_.Fail("the slow client held " + std::to_string(mostHeld_) + " connections, more than the cap");
    if (options_.slowloris > options_.capPerAddress && refused_ == 0)
      report_.Fail("no connection of the slow client was refused");
    if (cut_ == 0) report_.Fail("no connection of the slow client was cut off");
    if (late_ > 0) report_.Fail(std::to_string(late_) + " slow connections outlived the request timeout");
    if (unexpected_ > 0) report_.Fail(std::to_string(unexpected_) + " slow connections got another answer");
  }

 private:
  struct Connection {
    tcp::socket socket;
    net::steady_timer timer;
    std::string answer;
    std::array<char, 512> chunk{};
    bool held = false;
    bool abandoned = false;
    explicit Connection(net::io_context& ioc) : socket(ioc), timer(ioc) {}
  };

  // `first`: of the first batch, opened even in a run of a single round.
  void Open(bool first = false) {
    if (gInterrupted || stopped_ || (!first && Clock::now() >= until_)) return;
    auto c = std::make_shared<Connection>(ioc_);
    boost::system::error_code ec;
    c->socket.open(tcp::v4(), ec);
    if (!ec) c->socket.bind(tcp::endpoint(net::ip::make_address("127.0.0.5"), 0), ec);
    if (ec) return report_.Fail("the slow client cannot open a socket: " + ec.message());
    ++opened_;
    live_.push_back(c);
    tcp::endpoint server(net::ip::make_address(options_.host), static_cast<unsigned short>(options_.port));
    c->socket.async_connect(server, [this, c](boost::system::error_code ec) {
      if (ec) return Finish(c);
      ReadAnswer(c);
      Trickle(c, "POST /v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", true);
    });
  }

  // The first bytes go at once, one more a quarter of a second later, then one a second, never
  // finishing the headers. A connection still open for its second byte was not refused: it is held.
  void Trickle(const std::shared_ptr<Connection>& c, std::string bytes, bool first = false) {
    auto text = std::make_shared<std::string>(std::move(bytes));
    net::async_write(
        c->socket, net::buffer(*text), [this, c, text, first](boost::system::error_code ec, std::size_t) {
          if (ec) return;  // the server closed it: the read says how
          if (!first && !c->held) {
            c->held = true;
            mostHeld_ = std::max(mostHeld_, ++held_);
          }
          c->timer.expires_after(first ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000));
          c->timer.async_wait([this, c](boost::system::error_code ec) {
            if (!ec) Trickle(c, "a");
          });
        });
  }

  void ReadAnswer(const std::shared_ptr<Connection>& c) {
    c->socket.async_read_some(net::buffer(c->chunk), [this, c](boost::system::error_code ec, std::size_t n) {
      c->answer.append(c->chunk.data(), n);
      if (!ec) return ReadAnswer(c);
      Finish(c);
    });
  }

  void Finish(const std::shared_ptr<Connection>& c) {
    c->timer.cancel();
    boost::system::error_code ignored;
    c->socket.close(ignored);
    if (c->abandoned) {
      ++late_;
    } else if (c->answer.rfind("HTTP/1.1 429", 0) == 0) {
      // Beyond the cap, or once the address's refusals have run past their budget.
      ++refused_;
    } else if (c->answer.empty()) {
      ++cut_;
    } else {
      ++unexpected_;
    }
    if (c->held) --held_;
    std::erase_if(live_, [&c](const std::weak_ptr<Connection>& weak) {
      auto other = weak.lock();
      return !other || other == c;
    });
    if (stopped_ || Clock::now() >= until_) {
      if (live_.empty()) deadline_.cancel();  // the last one: the run is over
      return;
    }
    // Again shortly, so that the refusals do not become a storm of connections of their own.
    auto again = std::make_shared<net::steady_timer>(ioc_, std::chrono::milliseconds(200));
    again->async_wait([this, again](boost::system::error_code) { Open(); });
  }

  const Options& options_;
  Report& report_;
  net::io_context ioc_;
  net::steady_timer deadline_;
  Clock::time_point until_;
  bool stopped_ = false;
  std::vector<std::weak_ptr<Connection>> live_;
  int held_ = 0;
  int mostHeld_ = 0;
  std::int64_t opened_ = 0;
  std::int64_t refused_ = 0;
  std::int64_t cut_ = 0;
  std::int64_t late_ = 0;
  std::int64_t unexpected_ = 0;
};

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i + 1 >= args.size()) {
      *error = arg + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    char* end = nullptr;
    double number = std::strtod(value.c_str(), &end);
    bool numeric = !value.empty() && end == value.c_str() + value.size() && number >= 0;
    auto need = [&](bool ok) {
      if (!ok) *error = arg + " needs a number of at least 0";
      return ok;
    };
    if (arg == "--port") {
      if (!need(numeric && number >= 1)) return false;
      options->port = static_cast<int>(number);
    } else if (arg == "--host") {
      options->host = value;
    } else if (arg == "--key-file") {
      options->keyFile = value;
    } else if (arg == "--tag") {
      options->tag = value;
    } else if (arg == "--only") {
      if (value != "requests" && value != "account-flood" && value != "new-accounts" &&
          value != "slowloris") {
        *error = "unknown abuser " + value;
        return false;
      }
      options->only.push_back(value);
    } else if (arg == "--seconds") {
      if (!need(numeric)) return false;
      options->seconds = number;
    } else if (arg == "--slowloris") {
      if (!need(numeric)) return false;
      options->slowloris = static_cast<int>(number);
    } else if (arg == "--cap") {
      if (!need(numeric)) return false;
      options->capPerAddress = static_cast<int>(number);
    } else if (arg == "--request-timeout") {
      if (!need(numeric)) return false;
      options->requestTimeout = number;
    } else if (arg == "--rate") {
      if (!need(numeric)) return false;
      options->rate = number;
    } else if (arg == "--burst") {
      if (!need(numeric)) return false;
      options->burst = number;
    } else if (arg == "--new-accounts") {
      if (!need(numeric && number >= 1)) return false;
      options->newAccounts = static_cast<int>(number);
    } else if (arg == "--flood") {
      if (!need(numeric && number >= 1)) return false;
      options->floodRequests = static_cast<int>(number);
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  if (options->port == 0) {
    *error = "--port is required";
    return false;
  }
  return true;
}

int Abuse(const Options& options) {
  Report report;
  Client checker(options, "127.0.0.6");
  std::optional<Victim> victim = SetUpVictim(options, checker, report);
  std::optional<VictimState> before = victim ? ReadVictim(options, checker, *victim) : std::nullopt;
  if (victim && !before) report.Fail("the victim's state cannot be read");
  if (before) {
    std::vector<Case> cases = AbusiveRequests(options, *victim);
    Clock::time_point start = Clock::now();
    Clock::time_point until =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    auto runs = [&options](const char* name) {
      return options.only.empty() ||
             std::find(options.only.begin(), options.only.end(), name) != options.only.end();
    };
    std::vector<std::thread> abusers;
    if (runs("requests")) abusers.emplace_back([&] { SendAbusiveRequests(options, cases, until, report); });
    if (runs("account-flood")) abusers.emplace_back([&] { FloodFromOneAccount(options, until, report); });
    if (runs("new-accounts")) abusers.emplace_back([&] { FloodNewAccounts(options, until, report); });
    if (runs("slowloris") && options.slowloris > 0)
      abusers.emplace_back([&] { Slowloris(options, report).Run(until); });
    for (std::thread& abuser : abusers) abuser.join();
    report.Set("seconds", std::chrono::duration<double>(Clock::now() - start).count());

    std::optional<VictimState> after = ReadVictim(options, checker, *victim);
    if (!after) {
      report.Fail("the victim's state cannot be read after the abuse");
    } else if (!(*after == *before)) {
      report.Fail("the victim changed: before " +
                  Json{{"data", before->data}, {"name", before->name}, {"board", before->board}}.dump() +
                  ", after " +
                  Json{{"data", after->data}, {"name", after->name}, {"board", after->board}}.dump());
    }
    report.Set("victim_unchanged", after && *after == *before);
  }
  bool good = report.ok();
  std::cout << report.ToJson().dump() << std::endl;
  return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  Options options;
  std::string error;
  if (!ParseOptions(args, &options, &error)) {
    std::fprintf(stderr, "abuse: %s (see --help)\n", error.c_str());
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, [](int) { gInterrupted = true; });
  std::signal(SIGTERM, [](int) { gInterrupted = true; });
  return Abuse(options);
}
