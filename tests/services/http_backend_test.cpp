// The HTTP backend against the recording transport: the requests it builds for the server's API, how
// it reads the answers, every failure the game can meet mapped to one error report with the server's
// code and message, and answers that reach the game on the main loop only.
#include "services/http_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "services/backend_fixture.h"

namespace hv::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kServer[] = "http://127.0.0.1:8080/game";
constexpr char kDevice[] = "device-4d1e-secret";
constexpr char kTicket[] = "ticket-9f2b-secret";
constexpr char kLoginAnswer[] =
    R"({"player_id": "p1", "created": true, "display_name": "", "ticket": "ticket-9f2b-secret"})";

std::string Header(const HttpRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "(none)";
}

class HttpBackendTest : public ::testing::Test {
 protected:
  HttpBackendTest() {
    auto owned = std::make_unique<RecordingHttpTransport>();
    transport = owned.get();
    auto opened = HttpBackend::Open(kServer, std::move(owned));
    EXPECT_TRUE(opened.ok()) << opened.status().ToString();
    backend = std::move(opened).value();
  }

  // Logs in and answers the login, outside any run.
  void LogIn() {
    backend->LoginWithCustomId(
        kDevice, true, true, [](const LoginAnswer&) {}, [](const BackendError&) {});
    ASSERT_TRUE(transport->Respond(200, kLoginAnswer));
  }

  RecordingHttpTransport* transport = nullptr;
  std::unique_ptr<HttpBackend> backend;
};

// One request of the game, as the server must receive it.
struct RequestCase {
  const char* name;
  std::function<void(BackendRun&)> send;
  const char* method;
  const char* path;
  const char* body;  // JSON, or "" for none
};

TEST_F(HttpBackendTest, EveryRequestReachesItsEndpointWithTheSession) {
  BackendRun run(*backend);
  run.Login(kDevice);
  ASSERT_EQ(transport->PendingCount(), 1u);
  HttpRequest login = transport->Pending();
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.url, std::string(kServer) + "/v1/login");
  EXPECT_EQ(json::parse(login.body), json::parse(R"({"custom_id": "device-4d1e-secret", "create": true})"));
  EXPECT_EQ(Header(login, "Authorization"), "(none)");
  EXPECT_EQ(Header(login, "Content-Type"), "application/json");
  EXPECT_EQ(login.timeoutSeconds, 10);
  transport->Respond(200, kLoginAnswer);
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("login new name="));

  const RequestCase cases[] = {
      {"display name", [](BackendRun& r) { r.Name("Hrusha"); }, "POST", "/v1/display-name",
       R"({"display_name": "Hrusha"})"},
      {"title data", [](BackendRun& r) { r.Title(); }, "GET", "/v1/title-data", ""},
      {"player data", [](BackendRun& r) { r.Data(); }, "GET", "/v1/player-data", ""},
      {"save", [](BackendRun& r) { r.Save("2;5"); }, "POST", "/v1/player-data",
       R"({"data": {"data": "2;5"}})"},
      {"statistic", [](BackendRun& r) { r.Score(5); }, "POST", "/v1/statistics",
       R"({"statistic": "Top Farmers", "value": 5})"},
      {"leaderboard", [](BackendRun& r) { r.Board(); }, "GET",
       "/v1/leaderboard?statistic=Top%20Farmers&start=0&max=100", ""},
      {"transfer code", [](BackendRun& r) { r.Backend().MakeTransferCode(nullptr, nullptr); }, "POST",
       "/v1/transfer-code", "{}"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.send(run);
    ASSERT_EQ(transport->PendingCount(), 1u);
    HttpRequest request = transport->Pending();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.url, std::string(kServer) + c.path);
    EXPECT_EQ(Header(request, "Authorization"), std::string("Bearer ") + kTicket);
    EXPECT_EQ(request.timeoutSeconds, 10);
    if (*c.body) {
      EXPECT_EQ(json::parse(request.body), json::parse(c.body));
      EXPECT_EQ(Header(request, "Content-Type"), "application/json");
    } else {
      EXPECT_EQ(request.body, "");
    }
    transport->Respond(500, "");
  }
}

TEST_F(HttpBackendTest, AnswersAreReadIntoWhatTheGameHandles) {
  BackendRun run(*backend);
  run.Login(kDevice, /*wantProfile=*/true);
  transport->Respond(200,
                     R"({"player_id": "p7", "created": false, "display_name": "Hrusha", "ticket": "t"})");
  run.Login(kDevice, /*wantProfile=*/false);
  transport->Respond(200, R"({"player_id": "p7", "created": false, "display_name": null, "ticket": "t"})");
  run.Name("Hrusha");
  transport->Respond(200, R"({"display_name": "Hrusha"})");
  run.Title();
  transport->Respond(200, R"({"data": {"Version": "66", "Motd": "Привет"}})");
  run.Data();
  transport->Respond(200, R"({"data": {}})");
  run.Data();
  transport->Respond(200, R"({"data": {"data": "2;5;x"}})");
  run.Save("2;5");
  transport->Respond(200, "{}");
  run.Score(5);
  transport->Respond(204, "");
  run.Board();
  transport->Respond(200, R"({"entries": [{"position": 0, "display_name": "Hrusha", "value": 12},
                                          {"position": 1, "display_name": null, "value": 99999999999}]})");
  EXPECT_THAT(run.Take(), IsEmpty()) << "nothing is handled before a frame";
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("login known name=Hrusha", "login known no-profile", "name Hrusha",
                                      "title Motd=Привет Version=66", "data", "data data=2;5;x", "saved 2;5",
                                      "scored", "board 0:Hrusha=12 1:=2147483647"));
  EXPECT_EQ(run.playerId, "p7");
}

// One way a request can go wrong, and the report the game's error handler must get.
struct FailureCase {
  const char* name;
  HttpResponse response;
  const char* report;
  const char* code;
};

HttpResponse Answer(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

HttpResponse NoAnswer(HttpOutcome outcome, std::string error) {
  HttpResponse response;
  response.outcome = outcome;
  response.error = std::move(error);
  return response;
}

std::string ErrorBody(const std::string& code, const std::string& message) {
  return json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

TEST_F(HttpBackendTest, EveryFailureReachesTheErrorHandlerWithTheServersWords) {
  const FailureCase cases[] = {
      {"invalid argument", Answer(400, ErrorBody("InvalidArgument", "display name is too long")),
       "GetUserData failed: InvalidArgument: display name is too long", "InvalidArgument"},
      {"malformed request", Answer(400, ErrorBody("InvalidArgument", "the body is not JSON")),
       "GetUserData failed: InvalidArgument: the body is not JSON", "InvalidArgument"},
      {"session refused", Answer(401, ErrorBody("Unauthorized", "the ticket has expired")),
       "GetUserData failed: Unauthorized: the ticket has expired", "Unauthorized"},
      {"session refused in other words", Answer(401, ErrorBody("Forged", "bad signature")),
       "GetUserData failed: Unauthorized: bad signature", "Unauthorized"},
      {"not found", Answer(404, ErrorBody("NotFound", "no such account")),
       "GetUserData failed: NotFound: no such account", "NotFound"},
      {"unknown path", Answer(404, ErrorBody("NotFound", "no such endpoint")),
       "GetUserData failed: NotFound: no such endpoint", "NotFound"},
      {"wrong method", Answer(405, ErrorBody("MethodNotAllowed", "use GET")),
       "GetUserData failed: MethodNotAllowed: use GET", "MethodNotAllowed"},
      {"name taken", Answer(409, ErrorBody("NameTaken", "display name is taken")),
       "GetUserData failed: NameTaken: display name is taken", "NameTaken"},
      {"body too large", Answer(413, ErrorBody("PayloadTooLarge", "the body is over 64 KiB")),
       "GetUserData failed: PayloadTooLarge: the body is over 64 KiB", "PayloadTooLarge"},
      {"rate limit", Answer(429, ErrorBody("RateLimited", "too many requests; retry in 1 s")),
       "GetUserData failed: RateLimited: too many requests; retry in 1 s", "RateLimited"},
      {"storage down", Answer(503, ErrorBody("Unavailable", "the database does not answer")),
       "GetUserData failed: Unavailable: the database does not answer", "Unavailable"},
      {"server fault", Answer(500, ErrorBody("Internal", "unexpected")),
       "GetUserData failed: Internal: unexpected", "Internal"},
      {"proxy page instead of JSON", Answer(502, "<html>Bad Gateway</html>"),
       "GetUserData failed: Unavailable: the server answered HTTP 502", "Unavailable"},
      {"refusal without a body", Answer(429, ""),
       "GetUserData failed: RateLimited: the server answered HTTP 429", "RateLimited"},
      {"refusal of an odd shape", Answer(418, R"({"error": "teapot"})"),
       "GetUserData failed: Internal: the server answered HTTP 418", "Internal"},
      {"success that is not JSON", Answer(200, "<html>welcome</html>"),
       "GetUserData failed: Internal: the server's answer is not a JSON object", "Internal"},
      {"success without the data", Answer(200, R"({"entries": []})"),
       "GetUserData failed: Internal: the server's answer lacks the player data", "Internal"},
      {"success with a number for a text", Answer(200, R"({"data": {"data": 5}})"),
       "GetUserData failed: Internal: the server's answer lacks the player data", "Internal"},
      {"timeout", NoAnswer(HttpOutcome::kTimedOut, "no answer in time"),
       "GetUserData failed: Unavailable: the server did not answer within 10 s", "Unavailable"},
      {"unreachable", NoAnswer(HttpOutcome::kFailed, "Couldn't connect to server"),
       "GetUserData failed: Unavailable: cannot reach the server: Couldn't connect to server", "Unavailable"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogIn();
    std::vector<BackendError> errors;
    int successes = 0;
    backend->GetUserData([&](const KeyValues&) { ++successes; },
                         [&](const BackendError& error) { errors.push_back(error); });
    ASSERT_TRUE(transport->Finish(c.response));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(errors[0].Report(), c.report);
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_EQ(errors[0].SessionLost(), std::string(c.code) == kSessionLost);
    EXPECT_THAT(errors[0].Report(), Not(HasSubstr(kTicket)));
  }
}

TEST_F(HttpBackendTest, BadAnswersOfEachEndpointAreFailuresNotGuesses) {
  LogIn();
  std::vector<std::string> reports;
  auto error = [&](const BackendError& e) { reports.push_back(e.Report()); };
  backend->LoginWithCustomId(
      kDevice, true, true, [](const LoginAnswer&) { ADD_FAILURE(); }, error);
  transport->Respond(200, R"({"player_id": "p1", "created": true, "display_name": ""})");
  backend->UpdateDisplayName(
      "Hrusha", [](const std::string&) { ADD_FAILURE(); }, error);
  transport->Respond(200, "{}");
  backend->GetTitleData([](const KeyValues&) { ADD_FAILURE(); }, error);
  transport->Respond(200, R"({"data": ["Version", "66"]})");
  backend->GetLeaderboard(
      "Top Farmers", 0, 100, [](const std::vector<LeaderboardRow>&) { ADD_FAILURE(); }, error);
  transport->Respond(200, R"({"entries": [{"position": 0, "display_name": "A"}]})");
  backend->UpdateUserData(
      {{"data", "2"}}, [] { ADD_FAILURE(); }, error);
  transport->Respond(200, "[1, 2]");
  backend->MakeTransferCode([](const TransferCode&) { ADD_FAILURE(); }, error);
  transport->Respond(200, R"({"code": "K7QM4TXD9HBW"})");
  backend->LoginWithTransferCode(
      "new phone", "K7QM4TXD9HBW", [](const LoginAnswer&) { ADD_FAILURE(); }, error);
  transport->Respond(200, R"({"player_id": "p2", "created": false, "display_name": "Hrusha"})");
  EXPECT_THAT(
      reports,
      ElementsAre(
          "LoginWithCustomID failed: Internal: the server's answer lacks the player, the "
          "ticket or the profile",
          "UpdateUserTitleDisplayName failed: Internal: the server's answer lacks the display name",
          "GetTitleData failed: Internal: the server's answer lacks the title data",
          "GetLeaderboard failed: Internal: the server's answer has an entry without its "
          "position, name or value",
          "UpdateUserData failed: Internal: the server's answer is not a JSON object",
          "MakeTransferCode failed: Internal: the server's answer lacks the code or how long it is valid",
          "LoginWithTransferCode failed: Internal: the server's answer lacks the player, the ticket or "
          "the profile"));
  EXPECT_TRUE(backend->HasSession()) << "a broken login answer keeps the session held before";
}

TEST_F(HttpBackendTest, WithoutASessionNothingIsSentAndTheGameHearsItIsNotLoggedIn) {
  std::vector<BackendError> errors;
  auto error = [&](const BackendError& e) { errors.push_back(e); };
  backend->GetUserData([](const KeyValues&) {}, error);
  EXPECT_EQ(transport->Sent().size(), 0u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Report(), "GetUserData failed: Unauthorized: not logged in");
  EXPECT_TRUE(errors[0].SessionLost());

  // A session the server refuses is forgotten: the next request fails at once, until a new login.
  LogIn();
  backend->UpdateUserData(
      {{"data", "2"}}, [] {}, error);
  transport->Respond(401, ErrorBody("Unauthorized", "the ticket has expired"));
  EXPECT_FALSE(backend->HasSession());
  backend->UpdateUserData(
      {{"data", "2"}}, [] {}, error);
  EXPECT_EQ(transport->PendingCount(), 0u);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2].Report(), "UpdateUserData failed: Unauthorized: not logged in");

  LogIn();
  backend->UpdateUserData(
      {{"data", "2"}}, [] {}, error);
  EXPECT_EQ(Header(transport->Pending(), "Authorization"), std::string("Bearer ") + kTicket);
}

TEST_F(HttpBackendTest, ARefusalOfAnOlderSessionKeepsTheNewerOne) {
  LogIn();
  backend->GetUserData([](const KeyValues&) {}, [](const BackendError&) {});
  backend->LoginWithCustomId(
      kDevice, true, true, [](const LoginAnswer&) {}, [](const BackendError&) {});
  transport->Respond(200, R"({"player_id": "p1", "created": false, "display_name": "", "ticket": "newer"})",
                     1);
  transport->Respond(401, ErrorBody("Unauthorized", "the ticket has expired"));
  EXPECT_TRUE(backend->HasSession());
  backend->GetTitleData([](const KeyValues&) {}, [](const BackendError&) {});
  EXPECT_EQ(Header(transport->Pending(), "Authorization"), "Bearer newer");
}

TEST_F(HttpBackendTest, ATextThatIsNotUtf8IsRefusedBeforeSending) {
  LogIn();
  std::vector<std::string> reports;
  backend->UpdateDisplayName(
      "Hru\xff", [](const std::string&) {}, [&](const BackendError& e) { reports.push_back(e.Report()); });
  EXPECT_THAT(reports,
              ElementsAre("UpdateUserTitleDisplayName failed: InvalidArgument: a text is not UTF-8"));
  EXPECT_EQ(transport->PendingCount(), 0u);
}

TEST_F(HttpBackendTest, AnswersFromTheTransportsThreadReachTheGameOnlyOnItsMainLoop) {
  BackendRun run(*backend);
  run.Login(kDevice);
  run.Title();  // refused at once: no session yet
  std::thread([this] { transport->Respond(200, kLoginAnswer); }).join();
  run.Title();
  run.Data();
  run.Board();
  std::thread([this] {
    transport->Respond(200, R"({"data": {"Version": "66"}})");
    transport->Finish(NoAnswer(HttpOutcome::kTimedOut, ""));
    transport->Respond(200, R"({"entries": []})");
  }).join();
  EXPECT_THAT(run.Take(), IsEmpty());
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("error GetTitleData failed: Unauthorized: not logged in",
                                      "login new name=", "title Version=66",
                                      "error GetUserData failed: Unavailable: the server did not answer "
                                      "within 10 s",
                                      "board"));
  EXPECT_TRUE(run.AllOnMainLoop());

  // Once the run has ended, a late answer reaches nothing.
  run.Data();
  run.End();
  std::thread([this] { transport->Respond(200, R"({"data": {}})"); }).join();
  EXPECT_THAT(run.Take(), IsEmpty());
}

TEST_F(HttpBackendTest, TheTimeoutIsASettingOfTheClient) {
  auto owned = std::make_unique<RecordingHttpTransport>();
  RecordingHttpTransport* quick = owned.get();
  auto opened = HttpBackend::Open(kServer, std::move(owned), HttpBackendOptions{2.5});
  ASSERT_TRUE(opened.ok());
  std::vector<std::string> reports;
  (*opened)->LoginWithCustomId(
      kDevice, true, true, [](const LoginAnswer&) {},
      [&](const BackendError& e) { reports.push_back(e.Report()); });
  EXPECT_EQ(quick->Pending().timeoutSeconds, 2.5);
  quick->Finish(NoAnswer(HttpOutcome::kTimedOut, ""));
  EXPECT_THAT(reports,
              ElementsAre("LoginWithCustomID failed: Unavailable: the server did not answer within 2.5 s"));
}

struct UrlCase {
  const char* url;
  const char* checked;  // nullptr: refused
};

TEST(ServerUrlTest, OnlyPlainHttpAndHttpsAddressesAreTaken) {
  const UrlCase cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://game.example/", "https://game.example"},
      {"https://game.example/haverloo/", "https://game.example/haverloo"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"ftp://game.example", nullptr},
      {"game.example:8080", nullptr},
      {"http://", nullptr},
      {"http://:8080", nullptr},
      {"http://host:0", nullptr},
      {"http://host:65536", nullptr},
      {"http://host:80x", nullptr},
      {"http://user:secret@host", nullptr},
      {"http://host/path?x=1", nullptr},
      {"http://host/a b", nullptr},
      {"http://[::1", nullptr},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = CheckServerUrl(c.url);
    if (c.checked) {
      ASSERT_TRUE(checked.ok()) << checked.status().ToString();
      EXPECT_EQ(*checked, c.checked);
    } else {
      EXPECT_FALSE(checked.ok());
      EXPECT_EQ(checked.status().code(), StatusCode::kInvalidArgument);
    }
  }
}

}  // namespace
}  // namespace hv::testing
