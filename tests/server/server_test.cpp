// The API through a real haverloo-server on loopback: every endpoint, every error with its status and
// code, tickets forged or of another account, the rate limits, HTTPS, and the graceful stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/signed_tickets.h"
#include "server_process.h"

namespace hv::server::testing {
namespace {

// The tests write the session key themselves, so that they can sign tickets the server has never
// issued: expired ones, and ones for other players.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string LoginBody(const std::string& device, bool create = true) {
  return Json{{"custom_id", device}, {"create", create}}.dump();
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ServerProgram().empty()) << "HAVERLOO_SERVER names no program";
    std::ofstream(dir_.path() / "haverloo-server.key") << kKey << "\n";
  }

  std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "--listen", "127.0.0.1:0", "--database", "sqlite:server.sqlite3", "--threads", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<ServerProcess>(dir_.path(), args);
    EXPECT_NE(server->port(), 0);
    return server;
  }

  // Logs `device` in on `client` and answers the ticket.
  static std::string Login(Client& client, const std::string& device) {
    Reply reply = client.Send("POST", "/v1/login", LoginBody(device));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().value("ticket", "");
  }

  TempDir dir_;
};

TEST_F(ServerTest, PlaysEveryEndpoint) {
  auto server = Start();
  Client client(server->port());

  Reply first = client.Send("POST", "/v1/login", LoginBody("device-a"));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(first.json()["created"].get<bool>());
  EXPECT_EQ(first.json()["display_name"], "");
  EXPECT_EQ(first.headers["cache-control"], "no-store") << "an answer carrying a ticket is never cached";
  Reply again = client.Send("POST", "/v1/login", LoginBody("device-a", false));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_FALSE(again.json()["created"].get<bool>());
  EXPECT_EQ(again.json()["player_id"], first.json()["player_id"]);
  const std::string ticket = again.json()["ticket"];

  Reply name = client.Send("POST", "/v1/display-name", Json{{"display_name", "Хрюша"}}.dump(), ticket);
  ASSERT_EQ(name.status, 200) << name.body;
  EXPECT_EQ(name.json(), (Json{{"display_name", "Хрюша"}}));

  Reply title = client.Send("GET", "/v1/title-data", "", ticket);
  ASSERT_EQ(title.status, 200) << title.body;
  EXPECT_EQ(title.json()["data"]["Version"], "66") << "a new database holds the build's version";

  Reply empty = client.Send("GET", "/v1/player-data", "", ticket);
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.json(), (Json{{"data", Json::object()}}));
  Reply saved = client.Send("POST", "/v1/player-data", Json{{"data", {{"data", "2;100;0"}}}}.dump(), ticket);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json(), Json::object());
  EXPECT_EQ(client.Send("GET", "/v1/player-data", "", ticket).json()["data"]["data"], "2;100;0");

  Reply posted =
      client.Send("POST", "/v1/statistics", Json{{"statistic", "Top Farmers"}, {"value", 5}}.dump(), ticket);
  ASSERT_EQ(posted.status, 200) << posted.body;
  std::string otherTicket = Login(client, "device-b");
  client.Send("POST", "/v1/statistics", Json{{"statistic", "Top Farmers"}, {"value", 7}}.dump(), otherTicket);
  Reply board = client.Send("GET", "/v1/leaderboard?statistic=Top%20Farmers&start=0&max=100", "", ticket);
  ASSERT_EQ(board.status, 200) << board.body;
  EXPECT_EQ(board.json(), (Json{{"entries",
                                 {{{"position", 0}, {"display_name", ""}, {"value", 7}},
                                  {{"position", 1}, {"display_name", "Хрюша"}, {"value", 5}}}}}));
  Reply second = client.Send("GET", "/v1/leaderboard?statistic=Top+Farmers&start=1&max=1", "", ticket);
  EXPECT_EQ(second.json()["entries"].size(), 1u);
  EXPECT_EQ(second.json()["entries"][0]["position"], 1);
  // The board the server keeps in memory follows a change made through it at once.
  ASSERT_EQ(client
                .Send("POST", "/v1/statistics", Json{{"statistic", "Top Farmers"}, {"value", 3}}.dump(),
                      otherTicket)
                .status,
            200);
  EXPECT_EQ(
      client.Send("GET", "/v1/leaderboard?statistic=Top%20Farmers", "", ticket).json()["entries"][0]["value"],
      5);

  Reply health = client.Send("GET", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  Reply metrics = client.Send("GET", "/metrics");
  EXPECT_EQ(metrics.status, 200);
  for (const char* line : {"haverloo_http_requests_total{endpoint=\"/v1/login\",status=\"200\"} 3",
                           "haverloo_http_request_duration_seconds_count{endpoint=\"/v1/leaderboard\"} 3",
                           "haverloo_storage_duration_seconds_count{operation=\"UpdatePlayerData\"} 1",
                           "haverloo_open_connections 1"}) {
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << "\nin\n" << metrics.body;
  }
  EXPECT_TRUE(metrics.keepAlive);
  EXPECT_EQ(server->Log(), "") << "nothing went wrong, so nothing is logged";
}

TEST_F(ServerTest, AnswersEveryErrorWithItsStatusAndChangesNothing) {
  auto server = Start();
  Client client(server->port());
  const std::string ticket = Login(client, "device-a");
  const std::string player = backend::SignedTickets::Make(kKey).value().Read(ticket)->playerId;
  ASSERT_EQ(
      client.Send("POST", "/v1/player-data", Json{{"data", {{"data", "2;kept"}}}}.dump(), ticket).status,
      200);
  ASSERT_EQ(client.Send("POST", "/v1/display-name", Json{{"display_name", "Taken"}}.dump(), ticket).status,
            200);
  const std::string other = Login(client, "device-b");

  const backend::SignedTickets signer = backend::SignedTickets::Make(kKey).value();
  const backend::SignedTickets strangerKey = backend::SignedTickets::Make(std::string(64, 'z')).value();
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string expired = signer.Issue(player, now - 8 * 24 * 3600);
  const std::string forged = strangerKey.Issue(player, now);
  // The other player's ticket with this player's id put in: its signature no longer fits.
  std::string swapped = other;
  std::string otherPlayer = signer.Read(other)->playerId;
  swapped.replace(swapped.find(otherPlayer), otherPlayer.size(), player);
  const std::string save = Json{{"data", {{"data", "1;overwritten"}}}}.dump();

  const struct {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::string ticket;
    int status;
    const char* code;
  } cases[] = {
      {"no ticket", "POST", "/v1/player-data", save, "", 401, "Unauthorized"},
      {"expired ticket", "POST", "/v1/player-data", save, expired, 401, "Unauthorized"},
      {"ticket signed with another key", "POST", "/v1/player-data", save, forged, 401, "Unauthorized"},
      {"another account's ticket made out to this one", "POST", "/v1/player-data", save, swapped, 401,
       "Unauthorized"},
      {"random ticket", "GET", "/v1/title-data", "", "0123456789abcdef", 401, "Unauthorized"},
      {"unknown path", "GET", "/v1/nothing", "", ticket, 404, "NotFound"},
      {"wrong method", "DELETE", "/v1/player-data", "", ticket, 405, "MethodNotAllowed"},
      {"login without creation of an unknown device", "POST", "/v1/login", LoginBody("device-new", false), "",
       404, "NotFound"},
      {"name taken in another letter case", "POST", "/v1/display-name",
       Json{{"display_name", "TAKEN"}}.dump(), other, 409, "NameTaken"},
      {"name too short", "POST", "/v1/display-name", Json{{"display_name", "ab"}}.dump(), other, 400,
       "InvalidArgument"},
      {"body over 64 KiB", "POST", "/v1/player-data",
       Json{{"data", {{"data", std::string(70 * 1024, 'x')}}}}.dump(), ticket, 413, "PayloadTooLarge"},
      {"malformed JSON", "POST", "/v1/player-data", "{\"data\": {", ticket, 400, "InvalidArgument"},
      {"body not an object", "POST", "/v1/player-data", "[1, 2]", ticket, 400, "InvalidArgument"},
      {"data value not a string", "POST", "/v1/player-data", Json{{"data", {{"data", 5}}}}.dump(), ticket,
       400, "InvalidArgument"},
      {"statistic value not whole", "POST", "/v1/statistics",
       Json{{"statistic", "Top Farmers"}, {"value", 2.5}}.dump(), ticket, 400, "InvalidArgument"},
      {"custom id not a string", "POST", "/v1/login", Json{{"custom_id", 12}}.dump(), "", 400,
       "InvalidArgument"},
      {"leaderboard without a statistic", "GET", "/v1/leaderboard?max=10", "", ticket, 400,
       "InvalidArgument"},
      {"leaderboard of too many", "GET", "/v1/leaderboard?statistic=Top%20Farmers&max=101", "", ticket, 400,
       "InvalidArgument"},
      {"leaderboard count not a number", "GET", "/v1/leaderboard?statistic=Top%20Farmers&max=ten", "", ticket,
       400, "InvalidArgument"},
      {"too many data keys", "POST", "/v1/player-data",
       Json{{"data",
             {{"a", ""},
              {"b", ""},
              {"c", ""},
              {"d", ""},
              {"e", ""},
              {"f", ""},
              {"g", ""},
              {"h", ""},
              {"i", ""},
              {"j", ""},
              {"k", "1;overwritten"}}}}
           .dump(),
       ticket, 400, "InvalidArgument"},
  };
  for (const auto& c : cases) {
    // A refused request may close its connection (the 413 does): each case gets its own.
    Client fresh(server->port());
    Reply reply = fresh.Send(c.method, c.target, c.body, c.ticket);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.code(), c.code) << c.name << ": " << reply.body;
    EXPECT_FALSE(reply.json()["error"].value("message", "").empty()) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(reply.headers["www-authenticate"], "Bearer") << c.name;
    }
    if (c.status == 405) {
      EXPECT_EQ(reply.headers["allow"], "GET, POST") << c.name;
    }
  }

  Reply kept = client.Send("GET", "/v1/player-data", "", ticket);
  EXPECT_EQ(kept.json(), (Json{{"data", {{"data", "2;kept"}}}})) << "no refused request wrote anything";
  Reply other_data = client.Send("GET", "/v1/player-data", "", other);
  EXPECT_EQ(other_data.json(), (Json{{"data", Json::object()}}));
  EXPECT_EQ(client.Send("POST", "/v1/login", LoginBody("device-new", true)).json()["created"], true)
      << "the refused login made no account";
  const std::string log = server->Log();
  EXPECT_EQ(log.find(ticket), std::string::npos) << "a ticket in the log";
  EXPECT_EQ(log.find("device-a"), std::string::npos) << "a custom id in the log";
}

// A player's requests act on the player's own account only, whoever else is logged in on the same
// connection.
TEST_F(ServerTest, ATicketActsOnItsOwnAccountOnly) {
  auto server = Start();
  Client client(server->port());
  const std::string a = Login(client, "device-a");
  const std::string b = Login(client, "device-b");
  ASSERT_EQ(
      client.Send("POST", "/v1/player-data", Json{{"data", {{"data", "record of a"}}}}.dump(), a).status,
      200);
  ASSERT_EQ(
      client.Send("POST", "/v1/player-data", Json{{"data", {{"data", "record of b"}}}}.dump(), b).status,
      200);
  EXPECT_EQ(client.Send("GET", "/v1/player-data", "", a).json()["data"]["data"], "record of a");
  EXPECT_EQ(client.Send("GET", "/v1/player-data", "", b).json()["data"]["data"], "record of b");
}

// One token back every 20 s: nothing refills while the test runs (the refill itself is the API test's,
// on a clock of its own).
TEST_F(ServerTest, LimitsLoginsPerAddressAndRequestsPerAccount) {
  auto server = Start({"--rate", "0.05", "--burst", "2"});
  Client client(server->port());
  const std::string ticket = Login(client, "device-a");
  EXPECT_EQ(client.Send("POST", "/v1/login", LoginBody("device-b")).status, 200);
  Reply refused = client.Send("POST", "/v1/login", LoginBody("device-c"));
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_EQ(refused.code(), "RateLimited");
  EXPECT_GE(std::stoi(refused.headers["retry-after"]), 19);
  EXPECT_TRUE(refused.keepAlive) << "a limited client may keep its connection";

  // The account's own bucket is apart from the address's.
  EXPECT_EQ(client.Send("GET", "/v1/title-data", "", ticket).status, 200);
  EXPECT_EQ(client.Send("GET", "/v1/title-data", "", ticket).status, 200);
  Reply limited = client.Send("GET", "/v1/title-data", "", ticket);
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_EQ(limited.headers.count("retry-after"), 1u);
  EXPECT_EQ(client.Send("GET", "/healthz").status, 200) << "health checks are not limited";
}

// The server reads only a few parts of a request (method, target, Authorization, Accept-Encoding,
// X-Forwarded-For, the body): however a client sends them, in any case of name, twice, or the body in
// chunks, they must read as they always have.
TEST_F(ServerTest, ReadsTheRequestPartsItUsesHoweverTheyAreSent) {
  auto server = Start({"--rate", "0.05", "--burst", "1", "--trusted-proxies", "127.0.0.1"});
  Client client(server->port());
  int logins = 0;
  auto login = [&](const std::string& forwarded) {
    std::string body = LoginBody("device-" + std::to_string(++logins));
    client.SendRaw("POST /v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\n" + forwarded +
                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return client.ReadReply();
  };
  struct Case {
    const char* name;
    std::string forwarded;  // the X-Forwarded-For fields of a login
    int status;
  };
  const Case cases[] = {
      {"a phone behind the proxy", "X-Forwarded-For: 10.1.1.1\r\n", 200},
      {"the same phone, the name in lower case: over its limit", "x-forwarded-for: 10.1.1.1\r\n", 429},
      {"another phone, the name in capitals", "X-FORWARDED-FOR: 10.1.1.2\r\n", 200},
      {"named twice: the first counts", "X-Forwarded-For: 10.1.1.3\r\nX-Forwarded-For: 10.1.1.1\r\n", 200},
      {"the nearest address not a proxy", "X-Forwarded-For: 10.1.1.1, 10.1.1.4\r\n", 200},
  };
  std::string ticket;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = login(c.forwarded);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (reply.status == 200 && ticket.empty()) ticket = reply.json().value("ticket", "");
  }
  ASSERT_FALSE(ticket.empty());

  // A body in chunks, and the Authorization field twice (the first counts).
  std::string level = R"({"statistic":"Top Farmers","value":7})";  // 37 bytes: 10 and 0x1b
  client.SendRaw("POST /v1/statistics HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: Bearer " + ticket +
                 "\r\nAuthorization: Bearer forged\r\nTransfer-Encoding: chunked\r\n\r\n" + "a\r\n" +
                 level.substr(0, 10) + "\r\n1b\r\n" + level.substr(10) + "\r\n0\r\n\r\n");
  Reply posted = client.ReadReply();
  EXPECT_EQ(posted.status, 200) << posted.body;

  Reply head = client.Send("HEAD", "/healthz");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "3") << "a HEAD is answered the length of the GET's body";
  EXPECT_EQ(head.body, "");
  EXPECT_TRUE(head.keepAlive);

  client.SendRaw("GET /healthz HTTP/1.0\r\n\r\n");
  Reply old = client.ReadReply();
  EXPECT_EQ(old.status, 200);
  EXPECT_FALSE(old.keepAlive) << "HTTP/1.0 without keep-alive closes";
}

// A client holding many connections, trickling a request in or refused again and again keeps its
// connections only so long.
TEST_F(ServerTest, LimitsEachAddressConnectionsSlowRequestsAndRefusals) {
  auto server = Start({"--max-connections-per-address", "2", "--request-timeout", "1"});
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<Client>(server->port()));
    ASSERT_EQ(held.back()->Send("GET", "/healthz").status, 200);
  }
  Client beyond(server->port());
  Reply refused = beyond.ReadReply();
  EXPECT_EQ(refused.status, 429) << "a connection beyond the cap is told so before it asks";
  EXPECT_EQ(refused.code(), "TooManyConnections");
  EXPECT_FALSE(refused.keepAlive);
  EXPECT_EQ(beyond.ReadReply().status, 0) << "and closed";

  // A request that has begun but does not finish within the request timeout loses its connection,
  // and with it its place.
  held[0]->SendRaw("POST /v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n{\"cus");
  auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(held[0]->ReadReply().status, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(900));
  int status = 0;
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    Client again(server->port());
    status = again.Send("GET", "/healthz").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200) << "the place of the closed connection is free again";
  EXPECT_EQ(held[1]->Send("GET", "/healthz").status, 200)
      << "an idle connection outlives the request timeout";

  // An address refused more often than its budget allows is shut out for a while.
  server.reset();
  auto strict = Start({"--refusal-burst", "3", "--refusal-rate", "0.05"});
  Client flooder(strict->port());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(flooder.Send("GET", "/v1/title-data").keepAlive) << i;
  Reply last = flooder.Send("GET", "/v1/title-data");
  EXPECT_EQ(last.status, 401) << "the answer still comes";
  EXPECT_FALSE(last.keepAlive) << "but the connection goes with it";
  Client shutOut(strict->port());
  Reply turnedAway = shutOut.ReadReply();
  EXPECT_EQ(turnedAway.status, 429);
  EXPECT_EQ(turnedAway.code(), "RateLimited");

  // A load balancer carries every client: it has no cap.
  server.reset();
  auto proxied = Start({"--max-connections-per-address", "1", "--trusted-proxies", "127.0.0.1"});
  Client first(proxied->port());
  Client second(proxied->port());
  EXPECT_EQ(first.Send("GET", "/healthz").status, 200);
  EXPECT_EQ(second.Send("GET", "/healthz").status, 200);
}

TEST_F(ServerTest, AConnectionIdleForTheIdleTimeoutIsClosed) {
  auto server = Start({"--idle-timeout", "1"});
  Client busy(server->port());
  Client idle(server->port());
  ASSERT_EQ(idle.Send("GET", "/healthz").status, 200);
  // A connection that asks again within the timeout keeps it, however long it lives.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(busy.Send("GET", "/healthz").status, 200) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_EQ(idle.ReadReply().status, 0) << "the idle one is closed";
  EXPECT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(5));
  EXPECT_EQ(busy.Send("GET", "/healthz").status, 200);
}

// Requests sent together in one write, some answered at once on the connection's thread (a refusal),
// some later from the storage (a login, a save, the health check), are each answered, in order, and
// the connection stays usable; as does one whose request comes in pieces.
TEST_F(ServerTest, AnswersRequestsSentTogetherInTheirOrder) {
  auto server = Start();
  Client client(server->port());
  const std::string ticket = Login(client, "device-a");
  auto request = [](const std::string& method, const std::string& target, const std::string& body,
                    const std::string& bearer) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!bearer.empty()) text += "Authorization: Bearer " + bearer + "\r\n";
    return text + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const std::string save = Json{{"data", {{"data", "2;together"}}}}.dump();
  client.SendRaw(request("POST", "/v1/statistics", R"({"statistic":"Top Farmers","value":1})", "") +
                 request("POST", "/v1/login", LoginBody("device-b"), "") +
                 request("POST", "/v1/player-data", save, ticket) + request("GET", "/healthz", "", "") +
                 request("POST", "/v1/statistics", R"({"statistic":"Top Farmers","value":1})", "nope"));
  EXPECT_EQ(client.ReadReply().status, 401);
  Reply login = client.ReadReply();
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_TRUE(login.json()["created"].get<bool>());
  EXPECT_EQ(client.ReadReply().status, 200);
  EXPECT_EQ(client.ReadReply().body, "ok\n");
  EXPECT_EQ(client.ReadReply().status, 401);

  const std::string halves = request("GET", "/v1/player-data", "", ticket);
  client.SendRaw(halves.substr(0, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  client.SendRaw(halves.substr(20));
  Reply read = client.ReadReply();
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["data"]["data"], "2;together");
  EXPECT_EQ(client.Send("GET", "/healthz").status, 200);
}

TEST_F(ServerTest, StopsGracefully) {
  auto server = Start();
  Client client(server->port());
  const std::string ticket = Login(client, "device-a");
  Client idle(server->port());
  ASSERT_EQ(idle.Send("GET", "/healthz").status, 200);

  // A save whose body has only half arrived when the stop comes is still answered.
  Client saving(server->port());
  const std::string body = Json{{"data", {{"data", "2;saved during the stop"}}}}.dump();
  saving.SendRaw("POST /v1/player-data HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + ticket +
                 "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n\r\n" + body.substr(0, body.size() / 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // for the server to read the first half
  server->Signal(SIGTERM);
  EXPECT_EQ(idle.ReadReply().status, 0) << "an idle connection is closed";
  EXPECT_THROW(Client late(server->port()), std::exception) << "no new connections";
  saving.SendRaw(body.substr(body.size() / 2));
  Reply answered = saving.ReadReply();
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_FALSE(answered.keepAlive);
  EXPECT_EQ(server->Wait(), 0);

  auto again = Start();
  Client after(again->port());
  EXPECT_EQ(after.Send("GET", "/v1/player-data", "", ticket).json()["data"]["data"],
            "2;saved during the stop")
      << "the save answered during the stop is in the database, and the ticket still good";
}

// Saves arriving on many connections when the stop comes: the server exits cleanly every time, and each
// save it answered as saved is in the database afterwards.
TEST_F(ServerTest, StopsCleanlyUnderSaves) {
  constexpr int kPlayers = 8;
  for (int round = 0; round < 3; ++round) {
    auto server = Start({"--rate", "1000000", "--burst", "1000000"});
    std::vector<std::string> tickets(kPlayers);
    std::vector<int> acknowledged(kPlayers, -1);
    std::vector<std::thread> players;
    for (int p = 0; p < kPlayers; ++p) {
      Client login(server->port());
      tickets[p] = Login(login, "stopping-" + std::to_string(p));
    }
    for (int p = 0; p < kPlayers; ++p) {
      players.emplace_back([&, p] {
        try {
          Client client(server->port());
          for (int n = 0;; ++n) {
            const std::string body = Json{{"data", {{"data", "2;" + std::to_string(n)}}}}.dump();
            if (client.Send("POST", "/v1/player-data", body, tickets[p]).status != 200) return;
            acknowledged[p] = n;
          }
        } catch (const std::exception&) {
          // Refused or cut off by the stop: nothing more to send.
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 50 * round));
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << "round " << round;
    for (std::thread& player : players) player.join();

    auto again = Start();
    Client after(again->port());
    for (int p = 0; p < kPlayers; ++p) {
      if (acknowledged[p] < 0) continue;
      Reply stored = after.Send("GET", "/v1/player-data", "", tickets[p]);
      ASSERT_EQ(stored.status, 200) << stored.body;
      EXPECT_GE(std::stoi(stored.json()["data"].value("data", "2;-1").substr(2)), acknowledged[p])
          << "round " << round << ", player " << p << ": an answered save was lost";
    }
  }
}

// A plain connection to 127.0.0.1:`port`, or -1; many of these cost far less than Clients.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connections of every kind (idle, answered and kept alive, a request half sent) going away in a burst
// just before, at or just after the stop: the server ends cleanly each time, however its threads find
// their connections gone (under the sanitizers a connection torn down after its thread's loop shows).
TEST_F(ServerTest, StopsCleanlyAsItsConnectionsGoAwayAroundIt) {
  constexpr int kConnections = 300;
  std::mt19937 random(7);
  for (int round = 0; round < 6; ++round) {
    auto server = Start({"--threads", "4", "--max-connections-per-address", "100000"});
    std::vector<int> open;
    for (int i = 0; i < kConnections; ++i) {
      int fd = Connect(server->port());
      ASSERT_GE(fd, 0) << "connection " << i;
      std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      if (i % 3 == 1) request = "POST /v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n{";
      if (i % 3 != 2) {
        ASSERT_GT(send(fd, request.data(), request.size(), MSG_NOSIGNAL), 0);
      }
      open.push_back(fd);
    }
    {
      Client settled(server->port());  // every connection above has been taken by now
      ASSERT_EQ(settled.Send("GET", "/healthz").status, 200);
    }
    const auto offset = std::chrono::microseconds(std::uniform_int_distribution<int>(-2000, 3000)(random));
    std::thread closer([&open, offset] {
      if (offset.count() > 0) std::this_thread::sleep_for(offset);
      for (int fd : open) close(fd);
    });
    if (offset.count() < 0) std::this_thread::sleep_for(-offset);
    server->Signal(SIGTERM);
    closer.join();
    EXPECT_EQ(server->Wait(), 0) << "round " << round << ", connections closed " << offset.count()
                                 << " us after the signal (before it when negative)\n"
                                 << server->Log();
  }
}

// A stop signal repeated over and over while the server stops, and while its database closes after
// that, is held back: the process still ends as a finished stop does.
TEST_F(ServerTest, AStopSignalRepeatedDuringTheStopIsHeldBack) {
  for (int signal : {SIGTERM, SIGINT}) {
    for (int round = 0; round < 3; ++round) {
      auto server = Start();
      Client client(server->port());
      Login(client, "repeated-stop");
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < until &&
             server->StillRunningAfter(std::chrono::milliseconds(0))) {
        server->Signal(signal);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      EXPECT_FALSE(server->StillRunningAfter(std::chrono::milliseconds(0)));
      EXPECT_EQ(server->exitStatus(), 0) << strsignal(signal) << ", round " << round << "\n" << server->Log();
    }
  }
}

}  // namespace
}  // namespace hv::server::testing
