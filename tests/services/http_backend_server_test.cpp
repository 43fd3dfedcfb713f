// The game's HTTP client against a real haverloo-server on loopback: every operation the game uses,
// refusals as the game hears them, the rate limit, and a server that went away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "server/test_certificate.h"
#include "services/backend_fixture.h"
#include "services/game_server.h"
#include "services/server_backend.h"

namespace hv::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Distinct enough to be searched for in the server's log, where neither id may appear.
constexpr char kDevice[] = "device-e2e-1-secret";
constexpr char kOtherDevice[] = "device-e2e-2-secret";

class HttpBackendServerTest : public ::testing::Test {
 protected:
  // Each call gives a client with a session of its own, so two clients can stand for two phones or
  // for a game started again.
  std::unique_ptr<HttpBackend> Client(const GameServer& server) {
    auto opened = OpenServerBackend(server.Url());
    EXPECT_TRUE(opened.ok()) << opened.status().ToString();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }
  // Waits for the server's answers and hands them to the game's frame.
  std::vector<std::string> Answers(BackendRun& run, HttpBackend& client) {
    client.WaitUntilIdle();
    run.Frames(1);
    return run.Take();
  }
};

TEST_F(HttpBackendServerTest, AGameLogsInNamesItselfSavesAndIsRanked) {
  GameServer server;
  // Comes before any client is opened, as a skipped server has no address to give.
  if (server.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  auto client = Client(server);
  ASSERT_TRUE(client);
  BackendRun run(*client);

  run.Login(kDevice);
  EXPECT_THAT(Answers(run, *client), ElementsAre("login new name="));
  std::string playerId = run.playerId;
  EXPECT_FALSE(playerId.empty());
  run.Name("Hrusha");
  run.Title();
  run.Data();
  // Requests in flight together are answered in any order.
  EXPECT_THAT(Answers(run, *client), UnorderedElementsAre("name Hrusha", "title Version=66", "data"));
  // Saved in one batch and read in the next: requests in flight together have no fixed order, so a
  // read sent beside the save could miss it. The record's semicolons and Cyrillic letters must
  // come back unchanged.
  run.Save("2;5;Привет");
  run.Score(7);
  EXPECT_THAT(Answers(run, *client), UnorderedElementsAre("saved 2;5;Привет", "scored"));
  run.Data();
  run.Board();
  EXPECT_THAT(Answers(run, *client), UnorderedElementsAre("data data=2;5;Привет", "board 0:Hrusha=7"));
  EXPECT_TRUE(run.AllOnMainLoop());

  // The same device on a new client (the game started again) finds its account.
  auto again = Client(server);
  BackendRun second(*again);
  second.Login(kDevice);
  EXPECT_THAT(Answers(second, *again), ElementsAre("login known name=Hrusha"));
  EXPECT_EQ(second.playerId, playerId);
  EXPECT_THAT(server.Log(), Not(HasSubstr(kDevice)));
}

TEST_F(HttpBackendServerTest, RefusalsReachTheGameWithTheServersCodes) {
  GameServer server;
  if (server.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  auto first = Client(server);
  BackendRun one(*first);
  one.Login(kDevice);
  Answers(one, *first);
  one.Name("Hrusha");
  Answers(one, *first);

  auto client = Client(server);
  BackendRun run(*client);
  run.Data();  // before any login: refused without a request
  run.Login(kOtherDevice);
  // Takes the refusal of Data() and the login's answer out of the way, so the list below holds
  // just the three that follow.
  Answers(run, *client);
  // Three refusals: a name that differs from "Hrusha" only in case, a name of two letters, and 101
  // rows where Board's usual 100 are granted.
  run.Name("hrusha");
  run.Name("Oi");
  run.Board(101);
  EXPECT_THAT(Answers(run, *client),
              UnorderedElementsAre(StartsWith("error UpdateUserTitleDisplayName failed: NameTaken: "),
                                   StartsWith("error UpdateUserTitleDisplayName failed: InvalidArgument: "),
                                   StartsWith("error GetLeaderboard failed: InvalidArgument: ")));

  std::vector<BackendError> errors;
  // Asked on the client itself, not through the run, so the handler needs no frame. errors is read
  // after WaitUntilIdle has returned, when the handler is done.
  client->LoginWithCustomId(
      "device-never-seen", /*createAccount=*/false, true, [](const LoginAnswer&) {},
      [&](const BackendError& e) { errors.push_back(e); });
  client->WaitUntilIdle();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "NotFound");
  EXPECT_TRUE(client->HasSession()) << "a refused login leaves the session held before";
}

// Two phones on one server: the farm of the first reaches the second with the first's transfer code,
// and both play on the account from then on.
TEST_F(HttpBackendServerTest, ATransferCodeBringsTheFarmToASecondPhone) {
  GameServer server;
  if (server.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  auto oldPhone = Client(server);
  BackendRun one(*oldPhone);
  one.Login(kDevice);
  Answers(one, *oldPhone);
  one.Name("Hrusha");
  one.Save("3;120;0");
  Answers(one, *oldPhone);

  // Stays empty if no code comes, which the assertion below catches.
  std::optional<TransferCode> made;
  oldPhone->MakeTransferCode([&](const TransferCode& code) { made = code; }, nullptr);
  oldPhone->WaitUntilIdle();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->code.size(), 12u);
  EXPECT_EQ(made->validSeconds, 24 * 60 * 60);

  auto newPhone = Client(server);
  BackendRun two(*newPhone);
  two.Login(kOtherDevice);  // a fresh install has an account of its own first
  Answers(two, *newPhone);
  std::vector<std::string> heard;
  // Also asked past the run, so two.playerId keeps the id of its own login. Waiting inside the
  // call makes the order in heard the order of the calls.
  auto transfer = [&](const std::string& code) {
    newPhone->LoginWithTransferCode(
        kOtherDevice, code,
        [&](const LoginAnswer& login) {
          heard.push_back("moved " + login.playerId + " " +
                          (login.profile ? login.profile->displayName : "?"));
        },
        [&](const BackendError& error) { heard.push_back("error " + error.code); });
    newPhone->WaitUntilIdle();
  };
  // Twelve characters like a real code, but not one this server gave out.
  transfer("2222 2222 2222");
  // Written in groups of four: "234567892345" would become "2345 6789 2345". The spaces must not
  // matter to the login.
  const std::string shown =
      made->code.substr(0, 4) + " " + made->code.substr(4, 4) + " " + made->code.substr(8);
  transfer(shown);
  // The same code again: the first success has used it up.
  transfer(shown);
  EXPECT_THAT(heard, ElementsAre("error NotFound", "moved " + one.playerId + " Hrusha", "error NotFound"));
  // The client now holds a session on the first phone's account, so a plain read through the same
  // run brings that farm.
  two.Data();
  EXPECT_THAT(Answers(two, *newPhone), ElementsAre("data data=3;120;0"));

  one.Save("4;130;0");
  EXPECT_THAT(Answers(one, *oldPhone), ElementsAre("saved 4;130;0")) << "the old phone plays on";
  EXPECT_THAT(server.Log(),
              AllOf(Not(HasSubstr(made->code)), Not(HasSubstr(kDevice)), Not(HasSubstr(kOtherDevice))));
}

TEST_F(HttpBackendServerTest, TheRateLimitIsHeardAsAFailure) {
  GameServer server({"--rate", "1", "--burst", "2"});
  if (server.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  auto client = Client(server);
  BackendRun run(*client);
  run.Login(kDevice);
  Answers(run, *client);
  // Six saves at once against a burst of 2: some must be let through and some refused. How many
  // depends on timing, so at least one of each is asked for.
  for (int i = 0; i < 6; ++i) run.Save("2;" + std::to_string(i));
  std::vector<std::string> answers = Answers(run, *client);
  EXPECT_THAT(answers, Contains(StartsWith("error UpdateUserData failed: RateLimited: ")));
  EXPECT_THAT(answers, Contains(StartsWith("saved 2;")));
}

TEST_F(HttpBackendServerTest, AStoppedServerIsUnavailableNotAHang) {
  GameServer server;
  if (server.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  auto client = Client(server);
  BackendRun run(*client);
  run.Login(kDevice);
  Answers(run, *client);
  // Stop waits for the process to end, so the port is closed before the requests below. 0 means
  // the server left by itself after SIGTERM; a server killed by the signal would give -1.
  // GameServer's destructor later finds no process and does nothing.
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  run.Title();
  run.Login(kDevice);
  EXPECT_THAT(Answers(run, *client),
              UnorderedElementsAre(
                  StartsWith("error GetTitleData failed: Unavailable: cannot reach the server"),
                  StartsWith("error LoginWithCustomID failed: Unavailable: cannot reach the server")));
  EXPECT_TRUE(client->HasSession()) << "the session is kept for when the server is back";
}

TEST_F(HttpBackendServerTest, HttpsChecksTheServersCertificate) {
  // Declared before the server, so the certificate and key files outlive it.
  TempFolder keys;
  ASSERT_TRUE(MakeCertificate(keys / "cert.pem", keys / "key.pem"));
  GameServer server({"--tls-cert", keys / "cert.pem", "--tls-key", keys / "key.pem"});
  if (server.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  ASSERT_THAT(server.Url(), StartsWith("https://127.0.0.1:"));

  // Not in the system's store: refused.
  unsetenv("HAVERLOO_CA_FILE");
  auto untrusting = Client(server);
  BackendRun refused(*untrusting);
  refused.Login(kDevice);
  EXPECT_THAT(
      Answers(refused, *untrusting),
      ElementsAre(AllOf(StartsWith("error LoginWithCustomID failed: Unavailable: cannot reach the server: "),
                        HasSubstr("certificate"))));

  // Trusted through the setting: the game plays.
  setenv("HAVERLOO_CA_FILE", (keys / "cert.pem").c_str(), 1);
  // The setting has to be taken while the client is opened: it is unset right after, yet the
  // requests below still rely on it. Unsetting also keeps it from tests that follow in this
  // process.
  auto client = Client(server);
  unsetenv("HAVERLOO_CA_FILE");
  BackendRun run(*client);
  run.Login(kDevice);
  // "new" also shows that the refused login above made no account for this device.
  EXPECT_THAT(Answers(run, *client), ElementsAre("login new name="));
  run.Title();
  EXPECT_THAT(Answers(run, *client), ElementsAre("title Version=66"));
}

}  // namespace
}  // namespace hv::testing
