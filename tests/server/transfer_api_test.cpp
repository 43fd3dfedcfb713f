// Moving a farm through the API: POST /v1/transfer-code and POST /v1/transfer, their answers, errors
// and limits, on a clock of the test's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "backend/memory_storage.h"
#include "server/api.h"

namespace hv::server {
namespace {

using Json = nlohmann::json;

// Calls the API in-process, with memory storage and no sockets. The storage, clock and metrics
// exist before the constructor body runs, and members are destroyed in reverse order of
// declaration, so api_ goes before core_ and core_ before storage_, on which both were built.
class TransferApiTest : public testing::Test {
 protected:
  TransferApiTest() {
    backend::BackendOptions options;
    options.signedTickets = backend::SignedTickets::Make(std::string(32, 'k')).value();
    // The lambda reads clock_ anew on each call, so a test moves time by assigning to the member.
    options.nowSeconds = [this] { return clock_; };
    core_ = std::make_unique<backend::BackendCore>(*storage_, options);
    api_ = std::make_unique<Api>(*core_, *storage_, metrics_, ApiOptions{100, 100, [] { return 0.0; }});
    HttpResponse login = Send("POST", "/v1/login", Json{{"custom_id", "old phone"}, {"create", true}}.dump());
    ticket_ = Json::parse(login.body).value("ticket", "");
    playerId_ = Json::parse(login.body).value("player_id", "");
    EXPECT_EQ(Send("POST", "/v1/display-name", R"({"display_name": "Hamhock"})", ticket_).status, 200);
  }

  HttpResponse Send(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& ticket = "", const std::string& address = "10.0.0.1") {
    return api_->Handle(HttpRequest{method, target, ticket.empty() ? "" : "Bearer " + ticket, body, address});
  }

  // Each call uses up one of the account's five codes for the hour. The check is EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::string MakeCode() {
    HttpResponse made = Send("POST", "/v1/transfer-code", "", ticket_);
    EXPECT_EQ(made.status, 200) << made.body;
    return Json::parse(made.body).value("code", "");
  }

  HttpResponse Transfer(const std::string& code, const std::string& address = "10.0.0.1") {
    return Send("POST", "/v1/transfer", Json{{"custom_id", "new phone"}, {"code", code}}.dump(), "", address);
  }

  std::unique_ptr<backend::Storage> storage_ = backend::NewMemoryStorage();
  std::unique_ptr<backend::BackendCore> core_;
  Metrics metrics_;
  std::int64_t clock_ = 1'700'000'020;  // 40 s into a minute
  std::unique_ptr<Api> api_;
  std::string ticket_;
  std::string playerId_;
};

TEST_F(TransferApiTest, ACodeLogsTheNewPhoneInToTheOldAccountOnce) {
  HttpResponse made = Send("POST", "/v1/transfer-code", "", ticket_);
  ASSERT_EQ(made.status, 200) << made.body;
  Json code = Json::parse(made.body);
  EXPECT_EQ(code["code"].get<std::string>().size(), 12u);
  EXPECT_EQ(code["valid_seconds"], 86400);
  EXPECT_EQ(code["expires_at"], clock_ + 86400);
  EXPECT_EQ(made.endpoint, "/v1/transfer-code");

  HttpResponse moved = Transfer(code["code"]);
  ASSERT_EQ(moved.status, 200) << moved.body;
  Json login = Json::parse(moved.body);
  EXPECT_EQ(login["player_id"], playerId_);
  EXPECT_EQ(login["display_name"], "Hamhock");
  EXPECT_EQ(login["created"], false);
  EXPECT_EQ(Send("GET", "/v1/player-data", "", login["ticket"]).status, 200);
  EXPECT_EQ(moved.endpoint, "/v1/transfer");

  HttpResponse again = Transfer(code["code"]);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(
      Json::parse(again.body),
      (Json{{"error", {{"code", "NotFound"}, {"message", "no such transfer code, or it has expired"}}}}));
}

TEST_F(TransferApiTest, MalformedRequestsAreRefusedAndChangeNothing) {
  std::string code = MakeCode();
  const struct {
    const char* name;
    std::string body;
    int status;
  } requests[] = {
      {"not JSON", "custom_id=x", 400},
      {"no custom id", Json{{"code", code}}.dump(), 400},
      {"no code", Json{{"custom_id", "new phone"}}.dump(), 400},
      {"a code that is a number", Json{{"custom_id", "new phone"}, {"code", 42}}.dump(), 400},
      {"an empty custom id", Json{{"custom_id", ""}, {"code", code}}.dump(), 400},
  };
  for (const auto& r : requests) {
    EXPECT_EQ(Send("POST", "/v1/transfer", r.body, "", std::string("10.0.1.") + r.name).status, r.status)
        << r.name;
  }
  EXPECT_EQ(Send("POST", "/v1/transfer-code", "", "forged").status, 401);
  EXPECT_EQ(Send("GET", "/v1/transfer", "").status, 405);
  EXPECT_EQ(Transfer(code).status, 200) << "the code outlived every refused request";
}

TEST_F(TransferApiTest, FiveWrongCodesAMinuteFromOneAddressThen429) {
  std::string code = MakeCode();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Transfer("2222-2222-2222").status, 404) << i;
  // The limit comes before the code: even the right one is refused as the sixth try.
  HttpResponse refused = Transfer(code);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(Json::parse(refused.body)["error"]["code"], "RateLimited");
  EXPECT_EQ(refused.headers, (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "60"}}));
  // 1700000020 is 40 s past a multiple of 60, so 20 more seconds reach 1700000040, where a new
  // count starts.
  clock_ += 20;  // the next minute
  EXPECT_EQ(Transfer(code).status, 200) << "the refused try used nothing up";
}

TEST_F(TransferApiTest, AddressesOfOneIpv6NetworkShareTheirTries) {
  const struct {
    const char* name;
    const char* first;
    const char* second;
    bool shared;
  } cases[] = {
      {"one /64", "2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
      {"two /64s", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"an IPv4 address and the same one mapped", "192.0.2.5", "::ffff:192.0.2.5", true},
      {"two IPv4 addresses", "192.0.2.5", "192.0.2.6", false},
  };
  for (const auto& c : cases) {
    // A new minute gives each case a fresh count, since cases reuse addresses: 2001:db8:1:2::1
    // opens the first two.
    clock_ += 60;
    for (int i = 0; i < 5; ++i) Transfer("2222 2222 2222", c.first);
    // The sixth try tells the counts apart: 429 when the second address falls under the first
    // one's full count, 404 when this is the first try of its own. 2001:db8:1:2::1 and
    // 2001:db8:1:2:ffff::9 agree in their first 64 bits, so they share.
    EXPECT_EQ(Transfer("2222 2222 2222", c.second).status, c.shared ? 429 : 404) << c.name;
  }
}

TEST_F(TransferApiTest, FiveCodesAnHourPerAccountThen429) {
  // 1700002800 is 472223 times 3600, so all five codes fall in one hour, and adding 3600 later
  // lands on the start of the next.
  clock_ = 1'700'002'800;  // the start of an hour
  for (int i = 0; i < 5; ++i) MakeCode();
  HttpResponse refused = Send("POST", "/v1/transfer-code", "", ticket_);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(Json::parse(refused.body)["error"]["code"], "RateLimited");
  clock_ += 3600;
  // The ticket dates from 1700000020, so it must also still be valid 6380 seconds later.
  EXPECT_EQ(Send("POST", "/v1/transfer-code", "", ticket_).status, 200);
}

}  // namespace
}  // namespace hv::server
