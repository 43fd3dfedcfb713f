// The API as plain functions, without a socket: routing, the error forms and their statuses, the
// rate limits on a clock of the test's own, and the hook for paths outside the API.
#include "server/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "backend/memory_storage.h"
#include "server/timed_storage.h"

namespace hv::server {
namespace {

using Json = nlohmann::json;

// Returns the error code of an answer, or an empty string if there is none. Parsing with
// exceptions off turns a body that is not JSON into a value that is no object, so an HTML page or
// an empty body gives "" too. It reads Body() and not the body field, so it also works on answers
// that share a kept page.
std::string Code(const HttpResponse& response) {
  Json body = Json::parse(response.Body(), nullptr, false);
  if (!body.is_object() || !body.contains("error")) return "";
  return body["error"].value("code", "");
}

// Runs an Api over a memory storage, with a clock that moves only when a test adds to now_.
// Requests made in a row therefore happen at the same instant, and the limits can be counted
// exactly.
class ApiTest : public testing::Test {
 protected:
  // By default boards have a maximum age of zero and each bucket holds three requests.
  ApiTest() { MakeApi({}, 3); }

  void MakeApi(std::chrono::milliseconds boardMaxAge, double burst) {
    backend::BackendOptions options;
    // The same 32-byte key each time, so a rebuilt core accepts the tickets of the one before.
    options.signedTickets = backend::SignedTickets::Make(std::string(32, 'k')).value();
    options.boardMaxAge = boardMaxAge;
    core_ = std::make_unique<backend::BackendCore>(*storage_, options);
    // Two tokens a second flow back into each bucket, up to `burst`. The clock captures this and
    // reads now_ at each call, so a change to now_ takes effect at once.
    api_ = std::make_unique<Api>(*core_, *storage_, metrics_, ApiOptions{2, burst, [this] { return now_; }});
  }

  // The server's way: boards kept in memory (here for as long as the test runs).
  void KeepBoards(double burst) {
    // The Api was built on the core that MakeApi is about to replace, so it has to go first. The
    // storage stays, and with it the accounts and data.
    api_.reset();
    MakeApi(std::chrono::hours(1), burst);
  }

  HttpResponse Send(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& ticket = "", const std::string& address = "10.0.0.1") {
    // An empty ticket sends no authorization at all, which is not the same as sending "Bearer "
    // with nothing after it.
    HttpRequest request{method, target, ticket.empty() ? "" : "Bearer " + ticket, body, address};
    return api_->Handle(request);
  }

  std::string Login(const std::string& device) {
    HttpResponse response = Send("POST", "/v1/login", Json{{"custom_id", device}, {"create", true}}.dump());
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns a string.
    EXPECT_EQ(response.status, 200) << response.body;
    return Json::parse(response.body).value("ticket", "");
  }

  // The order of the members matters: they are destroyed from the last to the first, so the Api
  // goes before the metrics and the core it was built on, and the core before its storage.
  std::unique_ptr<backend::Storage> storage_ = backend::NewMemoryStorage();
  std::unique_ptr<backend::BackendCore> core_;
  Metrics metrics_;
  double now_ = 1000;
  std::unique_ptr<Api> api_;
};

// The last two rows are easy to mix up: the Internal status stands for a storage failure and goes
// out as 503 "Unavailable", while Corruption goes out as 500 under the code "Internal".
TEST(StatusResponseTest, MapsEveryCodeToItsStatus) {
  const struct {
    Status status;
    int http;
    const char* code;
  } cases[] = {
      {Status::InvalidArgument("bad"), 400, "InvalidArgument"},
      {Status::Unauthorized("who"), 401, "Unauthorized"},
      {Status::NotFound("none"), 404, "NotFound"},
      {Status::NameTaken("taken"), 409, "NameTaken"},
      {Status::RateLimited("too often"), 429, "RateLimited"},
      {Status::Internal("storage down"), 503, "Unavailable"},
      {Status::Corruption("damaged"), 500, "Internal"},
  };
  for (const auto& c : cases) {
    HttpResponse response = StatusResponse(c.status);
    EXPECT_EQ(response.status, c.http) << c.code;
    EXPECT_EQ(response.contentType, "application/json");
    // The whole body is compared, so an additional member in the error object would fail the test
    // as well.
    EXPECT_EQ(Json::parse(response.body),
              (Json{{"error", {{"code", c.code}, {"message", c.status.message()}}}}))
        << c.code;
  }
  HttpResponse unavailable = StatusResponse(Status::Internal("storage down"));
  // Stops here if there is no header, since the next line reads the first one.
  ASSERT_EQ(unavailable.headers.size(), 1u);
  EXPECT_EQ(unavailable.headers[0], (std::pair<std::string, std::string>("Retry-After", "1")))
      << "a client may retry a storage failure";
}

TEST_F(ApiTest, LimitsLoginsPerAddressOnItsClock) {
  // Empties the bucket of three without moving the clock, so the fourth login is refused.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Send("POST", "/v1/login", R"({"custom_id": "d", "create": true})").status, 200);
  HttpResponse refused = Send("POST", "/v1/login", R"({"custom_id": "d", "create": true})");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(Code(refused), "RateLimited");
  EXPECT_EQ(refused.headers, (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
  EXPECT_EQ(Send("POST", "/v1/login", R"({"custom_id": "d", "create": true})", "", "10.0.0.2").status, 200)
      << "another address has its own bucket";
  // Half a second at two tokens a second gives exactly one login; the one after it is refused
  // again.
  now_ += 0.5;  // two a second: one token back
  EXPECT_EQ(Send("POST", "/v1/login", R"({"custom_id": "d", "create": true})").status, 200);
  EXPECT_EQ(Send("POST", "/v1/login", R"({"custom_id": "d", "create": true})").status, 429);
}

TEST_F(ApiTest, RefusesBeforeLimitingAndLimitsPerAccountNotPerTicket) {
  std::string first = Login("device-1");
  // Ten seconds would bring twenty tokens, but the bucket holds no more than three.
  now_ += 10;  // the address's bucket fills again
  std::string second = Login("device-1");
  // The two tickets take turns, second, first, second. With a bucket for each ticket, the request
  // after the loop would still be let through.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Send("GET", "/v1/title-data", "", i % 2 ? first : second).status, 200);
  EXPECT_EQ(Send("GET", "/v1/title-data", "", first).status, 429)
      << "both tickets draw on the account's bucket";
  // The answer is 401 and not 429 although no time has passed: the ticket is checked before a
  // bucket is charged.
  EXPECT_EQ(Send("GET", "/v1/title-data", "", "forged").status, 401) << "a bad ticket is refused as such";
}

// A connection's requests keep its ticket and its bucket between them; they are refused and limited
// as any request is: per account whichever ticket, a changed ticket as such.
TEST_F(ApiTest, RequestsOverOneConnectionAreCheckedAndLimitedAsAnyOther) {
  const std::string first = Login("device-1");
  now_ += 10;
  const std::string second = Login("device-1");
  now_ += 10;
  const std::string other = Login("device-2");
  // Swaps the last character for a different one, whatever it was, so the changed ticket keeps its
  // length and differs in one place only.
  std::string changed = first;
  changed.back() = changed.back() == '0' ? '1' : '0';
  // One memo serves all the steps, as it would on a single connection, so what one request leaves
  // in it meets the next request's ticket.
  ConnectionMemo memo;
  // The order is part of the test. The clock stands still, so the account's three tokens go to the
  // first three steps whichever ticket is used. The other account and the refused tickets in
  // between must neither refill that bucket nor get the first account's answer from the memo.
  const struct {
    const char* name;
    std::string ticket;
    int status;
  } steps[] = {
      {"the account's first ticket", first, 200},
      {"its second ticket", second, 200},
      {"the first again", first, 200},
      {"the account's fourth request", second, 429},
      {"another account's ticket", other, 200},
      {"a changed ticket", changed, 401},
      {"the first once more: still over its limit", first, 429},
      {"no ticket", "", 401},
      {"the other account again", other, 200},
  };
  for (const auto& step : steps) {
    // Built by hand instead of through Send, which has no way to attach the memo.
    HttpRequest request{"GET", "/v1/title-data", step.ticket.empty() ? "" : "Bearer " + step.ticket, "",
                        "10.0.0.1"};
    request.memo = &memo;
    EXPECT_EQ(api_->Handle(request).status, step.status) << step.name;
  }
}

// The game's own bodies are read without a JSON tree; any other form of the same JSON (white space,
// members in another order or twice, escapes, other bytes) reads the same, and what is not a body of
// the right shape is refused as before.
TEST_F(ApiTest, ReadsEveryFormOfABodyAsJson) {
  const std::string ticket = Login("device-1");
  struct Case {
    const char* name;
    std::string body;
    int status;
    // Checked only for rows that expect 200, so the refused ones leave it out.
    std::int64_t stored = 0;
  };
  // The pairs of long numbers mark the limits: eighteen digits always fit 64 bits, nineteen may or
  // may not. 9223372036854775807 is the largest value that fits and must be stored exactly; one
  // more is refused rather than wrapped or rounded.
  const Case levels[] = {
      {"plain", R"({"statistic":"Top Farmers","value":12})", 200, 12},
      {"white space, other order", " {\n \"value\" : -3 ,\t\"statistic\":\"Top Farmers\" }\r\n", 200, -3},
      {"an escape", R"({"statistic":"Top \u0046armers","value":5})", 200, 5},
      {"a member twice", R"({"statistic":"Top Farmers","value":1,"value":7})", 200, 7},
      {"another member", R"({"statistic":"Top Farmers","value":8,"note":"x"})", 200, 8},
      {"eighteen digits", R"({"statistic":"Top Farmers","value":999999999999999999})", 200,
       999999999999999999},
      {"nineteen digits", R"({"statistic":"Top Farmers","value":9223372036854775807})", 200, INT64_MAX},
      {"past 64 bits", R"({"statistic":"Top Farmers","value":9223372036854775808})", 400},
      {"a fraction", R"({"statistic":"Top Farmers","value":1.5})", 400},
      {"an exponent", R"({"statistic":"Top Farmers","value":1e2})", 400},
      {"a leading zero", R"({"statistic":"Top Farmers","value":01})", 400},
      {"a sign alone", R"({"statistic":"Top Farmers","value":-})", 400},
      {"a number as text", R"({"statistic":"Top Farmers","value":"5"})", 400},
      {"no value", R"({"statistic":"Top Farmers"})", 400},
      {"a trailing comma", R"({"statistic":"Top Farmers","value":5,})", 400},
      {"text after the object", R"({"statistic":"Top Farmers","value":5}x)", 400},
      {"cut short", R"({"statistic":"Top Farmers","value":5)", 400},
  };
  for (const Case& c : levels) {
    now_ += 10;  // the account's bucket fills again
    HttpResponse response = Send("POST", "/v1/statistics", c.body, ticket);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    if (c.status != 200) continue;
    // Looks into the storage itself, so the check does not depend on how the API writes a board.
    // Only one account has posted, hence exactly one row.
    Result<std::vector<backend::StatisticRow>> board = storage_->GetLeaderboard("Top Farmers", 0, 10);
    ASSERT_TRUE(board.ok() && board->size() == 1) << c.name;
    EXPECT_EQ(board->front().value, c.stored) << c.name;
  }

  struct Save {
    const char* name;
    std::string body;
    int status;
    Json stored = nullptr;
  };
  // The rows build on each other, as a save changes only the keys it names. "extra" is still "x"
  // after the second row, which sends "data" alone, and becomes "café" in the third, so rows
  // cannot be reordered without new expected values.
  const Save saves[] = {
      {"plain", R"({"data":{"data":"2;1","extra":"x"}})", 200, Json{{"data", "2;1"}, {"extra", "x"}}},
      {"an escape", R"( { "data" : { "data" : "a\"b" } } )", 200, Json{{"data", "a\"b"}, {"extra", "x"}}},
      {"other bytes", "{\"data\":{\"extra\":\"caf\xc3\xa9\"}}", 200,
       Json{{"data", "a\"b"}, {"extra", "café"}}},
      {"a key twice", R"({"data":{"data":"1","data":"2"}})", 200, Json{{"data", "2"}, {"extra", "café"}}},
      {"another member", R"({"data":{"data":"3"},"note":1})", 200, Json{{"data", "3"}, {"extra", "café"}}},
      {"a number", R"({"data":{"data":5}})", 400},
      {"no object", R"({"data":"5"})", 400},
      {"text after the object", R"({"data":{"data":"4"}}])", 400},
      {"cut short", R"({"data":{"data":"4"})", 400},
  };
  for (const Save& c : saves) {
    now_ += 10;
    HttpResponse response = Send("POST", "/v1/player-data", c.body, ticket);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    if (c.status != 200) continue;
    // The save and the read after it both count against the account, so the bucket is filled again
    // between them.
    now_ += 10;
    HttpResponse read = Send("GET", "/v1/player-data", "", ticket);
    EXPECT_EQ(Json::parse(read.body)["data"], c.stored) << c.name;
  }

  // Without "create" a login only looks the device up, so the unknown device-3 gives 404. A number
  // or a misspelled word in its place is a malformed body, 400, and not taken as true.
  const std::pair<std::string, int> logins[] = {
      {R"({"create":true,"custom_id":"device-2"})", 200},
      {R"({"custom_id":"device-3"})", 404},
      {R"({"custom_id":"device-3","create":1})", 400},
      {R"({"custom_id":"device-3","create":truex})", 400},
  };
  for (const auto& [body, status] : logins) {
    now_ += 10;
    HttpResponse response = Send("POST", "/v1/login", body);
    EXPECT_EQ(response.status, status) << body << ": " << response.body;
  }
}

TEST_F(ApiTest, SendsOtherPathsToTheFallback) {
  EXPECT_EQ(Code(Send("GET", "/index.html")), "NotFound") << "without a fallback";
  // An empty optional means that the fallback does not know the path either, and the API then
  // answers its own NotFound, as the request for the missing image shows.
  api_->SetFallback([](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.target != "/index.html") return std::nullopt;
    HttpResponse page;
    page.contentType = "text/html";
    page.body = "<html></html>";
    page.endpoint = "static";
    return page;
  });
  HttpResponse page = Send("GET", "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<html></html>");
  EXPECT_EQ(Code(Send("GET", "/missing.png")), "NotFound");
  EXPECT_EQ(Code(Send("GET", "/v1/index.html")), "NotFound") << "the API's own paths never reach it";
}

TEST_F(ApiTest, KeptBoardPagesAreAnsweredWithoutTheStorageAsTheStorageWould) {
  // A burst of 1000 keeps the rate limit out of this test, which sends many requests at one
  // instant.
  KeepBoards(1000);
  std::string anna = Login("anna"), boris = Login("boris");
  ASSERT_EQ(Send("POST", "/v1/display-name", R"({"display_name": "Anna"})", anna).status, 200);
  ASSERT_EQ(Send("POST", "/v1/statistics", R"({"statistic": "Top Farmers", "value": 5})", anna).status, 200);
  ASSERT_EQ(Send("POST", "/v1/statistics", R"({"statistic": "Top Farmers", "value": 3})", boris).status, 200);
  // Asks the path that must not touch the storage. An empty result is not an error but means that
  // the request has to go through Handle.
  auto quick = [&](const std::string& target, const std::string& ticket) {
    return api_->HandleWithoutStorage(HttpRequest{"GET", target, "Bearer " + ticket, "", "10.0.0.1"});
  };
  const std::string board = "/v1/leaderboard?statistic=Top%20Farmers";
  EXPECT_FALSE(quick(board, anna)) << "nothing is kept before the first read";

  // The whole board, a part of it and a page past its end. The last is empty here, yet it has to
  // be kept and answered like the others.
  const std::string pages[] = {board, board + "&start=1&max=1", board + "&start=99&max=1"};
  for (const std::string& page : pages) {
    HttpResponse read = Send("GET", page, "", anna);
    ASSERT_EQ(read.status, 200) << page;
    // Read by one account and then asked for by another, as a kept page belongs to the board and
    // not to whoever read it first.
    std::optional<HttpResponse> kept = quick(page, boris);
    ASSERT_TRUE(kept) << page;
    EXPECT_EQ(kept->status, 200);
    EXPECT_EQ(kept->Body(), read.Body()) << page;
    EXPECT_EQ(kept->endpoint, "/v1/leaderboard");
  }
  // Positions count from 0, and a player who has not chosen a name appears with an empty one.
  EXPECT_EQ(Json::parse(quick(board, anna)->Body())["entries"],
            (Json::array({{{"position", 0}, {"display_name", "Anna"}, {"value", 5}},
                          {{"position", 1}, {"display_name", ""}, {"value", 3}}})));
  std::optional<HttpResponse> forged = quick(board, "forged");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 401) << "a kept board is no reason to skip the ticket";
  // The statistic is missing, max is one too high, start is one too high, and the last is no board
  // at all. The pages above include start=99, so 99 and 100 are the two sides of the limit.
  for (const char* bad : {"/v1/leaderboard?max=10", "/v1/leaderboard?statistic=Top%20Farmers&max=101",
                          "/v1/leaderboard?statistic=Top%20Farmers&start=100&max=1", "/v1/title-data"}) {
    EXPECT_FALSE(quick(bad, anna)) << bad << ": left to the storage threads, which answer it as ever";
  }

  ASSERT_EQ(Send("POST", "/v1/statistics", R"({"statistic": "Top Farmers", "value": 9})", boris).status, 200);
  EXPECT_FALSE(quick(board, anna)) << "a level that changes the board drops the kept one";
  // This read goes to the storage and keeps the board again, which is why the quick path can
  // answer in the lines below.
  EXPECT_EQ(Json::parse(Send("GET", board, "", anna).Body())["entries"][0]["value"], 9);
  ASSERT_TRUE(quick(board, anna));
  EXPECT_EQ(Json::parse(quick(board, anna)->Body())["entries"][0]["value"], 9);
}

TEST_F(ApiTest, AKeptPageAnswerKeepsItsBytesWhileTheBoardIsKeptAnew) {
  KeepBoards(1000);
  std::string anna = Login("anna");
  ASSERT_EQ(Send("POST", "/v1/statistics", R"({"statistic": "Top Farmers", "value": 5})", anna).status, 200);
  const std::string board = "/v1/leaderboard?statistic=Top%20Farmers";
  HttpResponse read = Send("GET", board, "", anna);
  ASSERT_EQ(read.status, 200);
  std::optional<HttpResponse> sending =
      api_->HandleWithoutStorage(HttpRequest{"GET", board, "Bearer " + anna, "", "10.0.0.1"});
  ASSERT_TRUE(sending);
  // Guards the point of the test: with an answer that owned a copy, the comparison below would
  // hold whatever happened to the kept page.
  ASSERT_TRUE(sending->keptBody) << "a kept page is shared, not copied";
  // A copy of the bytes made before the board changes; comparing the answer with itself later
  // would prove nothing.
  const std::string before(sending->Body());

  // The board changes and is read and kept anew while the answer above is still on its way.
  ASSERT_EQ(Send("POST", "/v1/statistics", R"({"statistic": "Top Farmers", "value": 9})", anna).status, 200);
  HttpResponse renewed = Send("GET", board, "", anna);
  ASSERT_EQ(Json::parse(renewed.Body())["entries"][0]["value"], 9);
  EXPECT_EQ(sending->Body(), before);
  EXPECT_EQ(Json::parse(sending->Body())["entries"][0]["value"], 5);
}

TEST_F(ApiTest, KeptBoardAnswersDrawOnTheAccountsLimit) {
  // Three tokens go to the first read through Handle and the two kept answers, so the fourth
  // request is over the limit.
  KeepBoards(3);
  std::string anna = Login("anna");
  HttpRequest board{"GET", "/v1/leaderboard?statistic=Top%20Farmers", "Bearer " + anna, "", "10.0.0.1"};
  EXPECT_EQ(api_->Handle(board).status, 200);
  EXPECT_EQ(api_->HandleWithoutStorage(board)->status, 200);
  EXPECT_EQ(api_->HandleWithoutStorage(board)->status, 200);
  // The refusal is an answer in its own right. An empty result would send the request on to the
  // storage although the account has used up its requests.
  std::optional<HttpResponse> refused = api_->HandleWithoutStorage(board);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(Code(refused.value()), "RateLimited");
}

// A memory store that can be taken down: every call then fails as a lost database connection does.
// With `later`, it answers saves, level posts and logins' accounts only when the test commits them, as
// a server's database does.
class SwitchableStorage final : public backend::Storage {
 public:
  // Read when a call reaches the storage, so a test can switch it at any moment, even between a
  // deferred write and its commit.
  bool down = false;
  // Changes only what AnswersLater reports. The direct calls keep working at once, so a login
  // through Handle needs no commit.
  bool later = false;

  bool AnswersLater() const override { return later; }
  void UpdatePlayerDataLater(std::string_view playerId, const backend::KeyValues& changes,
                             const std::vector<std::string>& historyKeys, int historyDepth,
                             WriteDone done) override {
    // The write runs after this call has returned, when the caller's string views may point at
    // nothing, so the player id is copied into a string. The changes and history keys, passed by
    // reference, are copied by the capture as well.
    waiting_.push_back([=, this, player = std::string(playerId)] {
      done(UpdatePlayerData(player, changes, historyKeys, historyDepth));
    });
  }
  void SetStatisticLater(std::string_view playerId, std::string_view statistic, std::int64_t value,
                         WriteDone done) override {
    // Both views become strings for the same reason as above; the value is copied as it is.
    waiting_.push_back([=, this, player = std::string(playerId), name = std::string(statistic)] {
      done(SetStatistic(player, name, value));
    });
  }
  void FindOrCreateAccountLater(std::string_view idHash, bool create, std::string_view newPlayerId,
                                AccountDone done) override {
    // The lookup itself is deferred too, so whether the account exists is decided at the commit
    // and not when the login is offered.
    waiting_.push_back([=, this, id = std::string(idHash), player = std::string(newPlayerId)] {
      done(FindOrCreateAccount(id, create, player));
    });
  }
  // Writes and answers every write waiting.
  void Commit() {
    // Runs the writes in the order they came, each calling its `done` before the next begins. A
    // `done` must not queue another write, since that would grow the list while it is being
    // walked.
    for (auto& write : waiting_) write();
    waiting_.clear();
  }

  // This and the other direct calls below follow one pattern: fail while `down` is set, otherwise
  // pass the arguments on unchanged. A failed call does not reach the inner store, so nothing is
  // half written.
  Result<backend::AccountLookup> FindOrCreateAccount(std::string_view idHash, bool create,
                                                     std::string_view newPlayerId) override {
    if (down) return Lost();
    return inner_->FindOrCreateAccount(idHash, create, newPlayerId);
  }
  Status LinkCustomId(std::string_view idHash, std::string_view playerId) override {
    if (down) return Lost();
    return inner_->LinkCustomId(idHash, playerId);
  }
  Status PutTransferCode(std::string_view playerId, std::string_view codeHash, std::int64_t expiresAt,
                         std::int64_t now) override {
    if (down) return Lost();
    return inner_->PutTransferCode(playerId, codeHash, expiresAt, now);
  }
  Result<backend::AccountRecord> RedeemTransferCode(std::string_view codeHash, std::int64_t now,
                                                    std::string_view idHash) override {
    if (down) return Lost();
    return inner_->RedeemTransferCode(codeHash, now, idHash);
  }
  Result<bool> TakeAllowance(std::string_view key, std::int64_t now, std::int64_t windowSeconds,
                             int limit) override {
    if (down) return Lost();
    return inner_->TakeAllowance(key, now, windowSeconds, limit);
  }
  Result<backend::AccountRecord> GetAccount(std::string_view playerId) override {
    if (down) return Lost();
    return inner_->GetAccount(playerId);
  }
  Result<std::vector<backend::AccountRecord>> FindAccountsByNameKey(std::string_view nameKey) override {
    if (down) return Lost();
    return inner_->FindAccountsByNameKey(nameKey);
  }
  Status AddSession(std::string_view ticketHash, std::string_view playerId, std::int64_t createdAt,
                    std::int64_t dropCreatedBefore) override {
    if (down) return Lost();
    return inner_->AddSession(ticketHash, playerId, createdAt, dropCreatedBefore);
  }
  Result<backend::SessionRecord> FindSession(std::string_view ticketHash) override {
    if (down) return Lost();
    return inner_->FindSession(ticketHash);
  }
  Status SetDisplayName(std::string_view playerId, std::string_view name, std::string_view nameKey) override {
    if (down) return Lost();
    return inner_->SetDisplayName(playerId, name, nameKey);
  }
  Result<backend::KeyValues> GetTitleData() override {
    if (down) return Lost();
    return inner_->GetTitleData();
  }
  Status SetTitleData(std::string_view key, std::string_view value) override {
    if (down) return Lost();
    return inner_->SetTitleData(key, value);
  }
  Result<backend::KeyValues> GetPlayerData(std::string_view playerId) override {
    if (down) return Lost();
    return inner_->GetPlayerData(playerId);
  }
  Status UpdatePlayerData(std::string_view playerId, const backend::KeyValues& changes,
                          const std::vector<std::string>& historyKeys, int historyDepth) override {
    if (down) return Lost();
    return inner_->UpdatePlayerData(playerId, changes, historyKeys, historyDepth);
  }
  Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view playerId,
                                                        std::string_view key) override {
    if (down) return Lost();
    return inner_->GetPlayerDataHistory(playerId, key);
  }
  Result<std::int64_t> PlayerDataChangedAt(std::string_view playerId, std::string_view key) override {
    if (down) return Lost();
    return inner_->PlayerDataChangedAt(playerId, key);
  }
  Status SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) override {
    if (down) return Lost();
    return inner_->SetStatistic(playerId, statistic, value);
  }
  Result<std::vector<backend::StatisticRow>> GetLeaderboard(std::string_view statistic, int startPosition,
                                                            int maxResults) override {
    if (down) return Lost();
    return inner_->GetLeaderboard(statistic, startPosition, maxResults);
  }

 private:
  // Internal is the status that the API turns into 503, so a request that meets it is reported as
  // worth a retry.
  static Status Lost() { return Status::Internal("database connection lost"); }
  std::unique_ptr<backend::Storage> inner_ = backend::NewMemoryStorage();
  // Deferred writes in order of arrival, emptied by Commit.
  std::vector<std::function<void()>> waiting_;
};

backend::BackendOptions WithSignedTickets() {
  backend::BackendOptions options;
  options.signedTickets = backend::SignedTickets::Make(std::string(32, 'k')).value();
  return options;
}

// A server's API over a storage that answers later.
struct LaterApi {
  // Takes the options by value and moves them into the Api. `later` is switched on once everything
  // is built.
  explicit LaterApi(ApiOptions options = {}) : api(core, storage, metrics, std::move(options)) {
    storage.later = true;
  }
  // Members are built in this order and destroyed in reverse: the core needs the storage, and the
  // Api needs all three. Moving the Api up would hand it objects that do not exist yet.
  SwitchableStorage storage;
  Metrics metrics;
  backend::BackendCore core{storage, WithSignedTickets()};
  Api api;
};

// With a storage that answers its writes later, saves and level posts are taken without waiting and
// answered once written; a refused one is answered at once; the rest is left for Handle.
TEST(ApiStorageTest, SavesAreTakenWithoutWaitingAndAnsweredOnceWritten) {
  LaterApi server;
  SwitchableStorage& storage = server.storage;
  Api& api = server.api;
  // Goes through Handle, which uses the direct calls, so the ticket is there without a commit.
  HttpResponse login =
      api.Handle(HttpRequest{"POST", "/v1/login", "", R"({"custom_id": "d", "create": true})", "10.0.0.1"});
  ASSERT_EQ(login.status, 200);
  const std::string ticket = Json::parse(login.body)["ticket"];

  // Collects the answers in the order they are given, which is not the order of the requests:
  // refusals come first and the writes follow at the commit.
  std::vector<HttpResponse> answers;
  // Returns true if the API has taken the request and will answer through `reply`, at once or
  // later. On false the reply is not used, and the request is left for the caller to pass to
  // Handle.
  auto offer = [&](const char* method, const char* target, const char* body, const std::string& with) {
    Api::Reply reply = [&answers](HttpResponse response) { answers.push_back(std::move(response)); };
    return api.HandleWithoutWaiting(HttpRequest{method, target, "Bearer " + with, body, "10.0.0.1"}, reply);
  };
  EXPECT_TRUE(offer("POST", "/v1/player-data", R"({"data": {"data": "2;1"}})", ticket));
  EXPECT_TRUE(offer("POST", "/v1/statistics", R"({"statistic": "Top Farmers", "value": 2})", ticket));
  EXPECT_TRUE(answers.empty()) << "nothing is answered before it is written";
  // A forged ticket and a body without a value are both "taken" in that sense: they return true
  // because their refusal has been sent already.
  EXPECT_TRUE(offer("POST", "/v1/player-data", R"({"data": {"data": "2;1"}})", "forged"));
  EXPECT_TRUE(offer("POST", "/v1/statistics", R"({"statistic": "Top Farmers"})", ticket));
  ASSERT_EQ(answers.size(), 2u) << "refusals need no write";
  EXPECT_EQ(answers[0].status, 401);
  EXPECT_EQ(answers[1].status, 400);
  EXPECT_FALSE(offer("GET", "/v1/leaderboard?statistic=Top%20Farmers", "", ticket));
  EXPECT_FALSE(offer("GET", "/nowhere", "", ticket));
  // The two requests that were not taken must not have produced an answer as well, or a client
  // would get two.
  EXPECT_EQ(answers.size(), 2u);

  // Now the two writes are done, in the order they were offered, so the save's answer is number 2
  // and the level's number 3.
  storage.Commit();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[2].status, 200);
  EXPECT_EQ(answers[2].body, "{}");
  EXPECT_EQ(answers[2].endpoint, "/v1/player-data");
  EXPECT_EQ(answers[3].endpoint, "/v1/statistics");
  HttpResponse data = api.Handle(HttpRequest{"GET", "/v1/player-data", "Bearer " + ticket, "", "10.0.0.1"});
  EXPECT_EQ(Json::parse(data.body)["data"]["data"], "2;1");

  // The storage is asked anew for each request, so the same save that was taken above is now left
  // for Handle.
  storage.later = false;
  EXPECT_FALSE(offer("POST", "/v1/player-data", R"({"data": {"data": "2;2"}})", ticket))
      << "a storage that waits keeps saves off the I/O threads";
}

// Logins too are taken without waiting and answered once their account is written, within the login
// limit of their address.
TEST(ApiStorageTest, LoginsAreTakenWithoutWaitingWithinTheirAddressesLimit) {
  // A burst of two on a clock that stands still at 1000: no token comes back, so the third login
  // is certain to be refused.
  LaterApi server(ApiOptions{1, 2, [] { return 1000.0; }});
  std::vector<HttpResponse> answers;
  auto offer = [&](const char* body) {
    Api::Reply reply = [&answers](HttpResponse response) { answers.push_back(std::move(response)); };
    return server.api.HandleWithoutWaiting(HttpRequest{"POST", "/v1/login", "", body, "10.0.0.1"}, reply);
  };
  EXPECT_TRUE(offer(R"({"custom_id": "new-phone", "create": true})"));
  // Without "create" and for an unknown device, this login will end in 404, but only the storage
  // can tell, so it is taken and uses up a token like the first.
  EXPECT_TRUE(offer(R"({"custom_id": "unknown-phone"})"));
  EXPECT_TRUE(answers.empty()) << "nothing is answered before its account is written";
  EXPECT_TRUE(offer(R"({"custom_id": "third-phone", "create": true})"));
  ASSERT_EQ(answers.size(), 1u) << "over the address's limit, refused at once";
  EXPECT_EQ(answers[0].status, 429);

  server.storage.Commit();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(answers[1].endpoint, "/v1/login");
  Json made = Json::parse(answers[1].body);
  EXPECT_EQ(made["created"], true);
  // The ticket in the answer must already lead to the player it names, so the account and the
  // session belong together.
  EXPECT_EQ(*server.core.SessionPlayer(made["ticket"].get<std::string>()), made["player_id"]);
  EXPECT_EQ(answers[2].status, 404);
  EXPECT_EQ(Code(answers[2]), "NotFound");
}

// While the database is down every request that needs it answers 503 (worth a retry) and the health
// check fails; once it is back, everything answers again, and the metrics counted the failures.
TEST(ApiStorageTest, ADatabaseThatIsDownAnswers503) {
  SwitchableStorage database;
  Metrics metrics;
  // The timing layer sits between the API and the switchable store, so it sees each failed call
  // and counts it in the metrics read below.
  TimedStorage storage(database, metrics);
  backend::BackendOptions options;
  options.signedTickets = backend::SignedTickets::Make(std::string(32, 'k')).value();
  backend::BackendCore core(storage, options);
  Api api(core, storage, metrics);
  auto send = [&api](const std::string& method, const std::string& target, const std::string& body,
                     const std::string& ticket) {
    return api.Handle(HttpRequest{method, target, "Bearer " + ticket, body, "10.0.0.1"});
  };
  HttpResponse login = send("POST", "/v1/login", R"({"custom_id": "d", "create": true})", "");
  ASSERT_EQ(login.status, 200);
  // Fetched while the database still answers. The requests below then carry a valid ticket, and a
  // 503 cannot be confused with a 401.
  const std::string ticket = Json::parse(login.body)["ticket"];

  database.down = true;
  // Reads, writes, logins and account transfers each take their own way through the core, and each
  // has to pass the storage failure on instead of turning it into an answer such as "not found" or
  // an empty list.
  const struct {
    const char* method;
    const char* target;
    const char* body;
  } requests[] = {
      {"POST", "/v1/login", R"({"custom_id": "d", "create": true})"},
      {"POST", "/v1/display-name", R"({"display_name": "Farmer"})"},
      {"GET", "/v1/title-data", ""},
      {"GET", "/v1/player-data", ""},
      {"POST", "/v1/player-data", R"({"data": {"data": "2;1"}})"},
      {"POST", "/v1/statistics", R"({"statistic": "Top Farmers", "value": 2})"},
      {"GET", "/v1/leaderboard?statistic=Top%20Farmers", ""},
      {"POST", "/v1/transfer-code", ""},
      {"POST", "/v1/transfer", R"({"custom_id": "e", "code": "2222 2222 2222"})"},
  };
  for (const auto& r : requests) {
    HttpResponse response = send(r.method, r.target, r.body, ticket);
    EXPECT_EQ(response.status, 503) << r.target << " " << response.body;
    EXPECT_EQ(Code(response), "Unavailable") << r.target;
  }
  EXPECT_EQ(send("GET", "/healthz", "", "").status, 503);
  EXPECT_EQ(send("GET", "/metrics", "", "").status, 200) << "the metrics need no database";
  // The count is exact, so a further request that reads the title data while the database is down,
  // added before this line, changes the expected 2.
  EXPECT_NE(send("GET", "/metrics", "", "")
                .body.find("haverloo_storage_errors_total{operation=\"GetTitleData\"} 2"),
            std::string::npos);

  // Nothing is rebuilt: the same Api, core and ticket must work again as soon as the storage does.
  database.down = false;
  EXPECT_EQ(send("GET", "/healthz", "", "").status, 200);
  EXPECT_EQ(send("GET", "/v1/player-data", "", ticket).body, R"({"data":{}})")
      << "the refused save wrote nothing";
}

}  // namespace
}  // namespace hv::server
