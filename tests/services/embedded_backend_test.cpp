// The embedded backend: the backend core on a SQLite file in the data folder, requests on a worker
// thread, answers on the main loop, data kept across backend objects, safe shutdown.
#include "services/embedded_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/log.h"
#include "platform/temp_folder.h"
#include "services/backend_fixture.h"
#include "services/controlled_backend.h"

namespace hv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each test has a folder of its own, so the first login with this id makes a new account; a later
// one finds it again as long as the database is kept.
constexpr char kDevice[] = "device-embedded-1";

class EmbeddedBackendTest : public ::testing::Test {
 protected:
  // A helper that returns a value cannot end the test with an assertion, so a failure is recorded
  // here and the caller gets null.
  std::unique_ptr<EmbeddedBackend> Open() {
    auto opened = EmbeddedBackend::Open(folder.path(), log);
    EXPECT_TRUE(opened.ok()) << opened.status().ToString();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  // Runs frames until `count` answers have been handled; the worker answers in its own time.
  std::vector<std::string> Await(BackendRun& run, EmbeddedBackend& service, std::size_t count) {
    // One frame is enough: once the worker is idle its answers are posted to the main loop, and
    // the frame runs them. count is checked, not waited for.
    service.WaitUntilIdle();
    run.Frames(1);
    auto answers = run.Take();
    EXPECT_EQ(answers.size(), count);
    return answers;
  }

  TempFolder folder;
  RecordingLog log;
};

TEST_F(EmbeddedBackendTest, AnswersArriveOnTheMainLoopInALaterFrame) {
  auto service = Open();
  ASSERT_TRUE(service);
  BackendRun run(*service);
  run.Login(kDevice);
  run.Title();
  run.Data();
  run.Board();
  EXPECT_THAT(run.Take(), IsEmpty());
  service->WaitUntilIdle();
  EXPECT_THAT(run.Take(), IsEmpty()) << "carried out, but not yet handed to the game";
  run.Frames(1);
  // The worker takes the requests in turn, so the order is fixed. A new account has a profile with
  // an empty name, no record and no score, which leaves nothing after "name=", "data" and "board".
  EXPECT_THAT(run.Take(), ElementsAre("login new name=", "title Version=66", "data", "board"));
  EXPECT_TRUE(run.AllOnMainLoop());
  EXPECT_TRUE(std::filesystem::exists(folder / kEmbeddedBackendFile));
}

TEST_F(EmbeddedBackendTest, DataSurvivesANewBackendOnTheSameFolder) {
  std::string playerId;
  {
    auto service = Open();
    BackendRun run(*service);
    run.Login(kDevice);
    run.Name("Hrumpel");
    run.Save("2;kept");
    run.Score(2);
    // The answers must be in before the block ends: a backend that goes drops the requests still
    // queued, and these saves would go with them.
    Await(run, *service, 4);
    playerId = run.playerId;
    // Differs from the 66 a new database starts with, so reopening must not write the default over
    // it.
    ASSERT_TRUE(service->SetTitleData("Version", "67").ok());
  }
  auto service = Open();
  BackendRun run(*service);
  run.Login(kDevice);
  run.Data();
  run.Title();
  run.Board();
  EXPECT_THAT(Await(run, *service, 4), ElementsAre("login known name=Hrumpel", "data data=2;kept",
                                                   "title Version=67", "board 0:Hrumpel=2"));
  EXPECT_EQ(run.playerId, playerId);
  EXPECT_EQ(*service->Record(), "2;kept");
}

TEST_F(EmbeddedBackendTest, HoldAndFailActOnTheWorkersAnswers) {
  auto service = Open();
  ControlledBackend control(*service, [&service] { service->WaitUntilIdle(); });
  BackendRun run(control);
  run.Login(kDevice);
  Await(run, *service, 1);

  control.SetHold(true);
  run.Title();
  run.Data();
  service->WaitUntilIdle();
  run.Frames(2);
  EXPECT_THAT(run.Take(), IsEmpty());
  EXPECT_THAT(control.HeldOperations(), ElementsAre("GetTitleData", "GetUserData"));
  // Title was asked first and data second; released newest first, they are handled the other way
  // round. They still need a frame to reach the run.
  control.ReleaseNewestFirst();
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("data", "title Version=66"));

  control.SetHold(false);
  control.SetFail(true);
  run.Save("2;lost");
  EXPECT_THAT(Await(run, *service, 1),
              ElementsAre("error UpdateUserData failed: Unavailable: the service did not answer"));
  control.SetFail(false);
  // A failed save must not reach the database: asked directly, the service still has no record.
  EXPECT_EQ(*service->Record(), std::nullopt);
  EXPECT_THAT(control.TakeRequests(),
              ElementsAre("LoginWithCustomID", "GetTitleData", "GetUserData", "UpdateUserData"));
  // Locals are destroyed in reverse order, so without this line control would go while the service
  // still stood.
  service.reset();  // before the controls it answers through
}

TEST_F(EmbeddedBackendTest, ShutdownWithRequestsInFlightDropsThemSafely) {
  auto token = std::make_shared<int>(0);
  std::atomic<int> handled{0};
  // Atomic, as there is no main loop here to bring the handlers onto the test's thread.
  auto service = Open();
  auto control = std::make_unique<ControlledBackend>(*service, [&service] { service->WaitUntilIdle(); });
  for (int round = 0; round < 2; ++round) {
    // The second round has answers held as well as requests queued.
    control->SetHold(round == 1);
    for (int i = 0; i < 200; ++i) {
      // Each request carries token in both its handlers, of which one runs at most. Two rounds of
      // 200 pairs make 800 requests and up to 1600 copies, and all of them must be gone at the
      // end.
      control->UpdateUserData(
          {{"data", std::to_string(i)}}, [token, &handled] { ++handled; },
          [token, &handled](const BackendError&) { ++handled; });
      control->GetTitleData([token, &handled](const KeyValues&) { ++handled; },
                            [token, &handled](const BackendError&) { ++handled; });
    }
  }
  service.reset();
  control.reset();
  const int handledAtShutdown = handled;
  // The 400 requests of the first round may have been answered; those of the second were held, so
  // none of them may count.
  EXPECT_LE(handledAtShutdown, 400);
  EXPECT_EQ(token.use_count(), 1) << "every handler not run was freed with the backend";

  // Through a run, as the game uses it: answers already on the main loop are still handled after the
  // backend went, the rest are dropped.
  service = Open();
  BackendRun run(*service);
  run.Login(kDevice);
  for (int i = 0; i < 50; ++i) run.Save(std::to_string(i));
  // One login and 50 saves have been asked for, and none is handled yet because no frame has run.
  // After this the run may step frames but must not ask for anything.
  service.reset();
  run.Frames(2);
  EXPECT_LE(run.Take().size(), 51u);
  EXPECT_EQ(handled, handledAtShutdown);
}

TEST_F(EmbeddedBackendTest, DamagedDatabaseIsKeptAsideAndReplaced) {
  // This has no SQLite header, so the file cannot be read as a database at all.
  WriteFile(folder / kEmbeddedBackendFile, std::string(4096, 'x'));
  auto service = Open();
  ASSERT_TRUE(service);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("damaged"));
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    if (entry.path().filename().string().starts_with(std::string(kEmbeddedBackendFile) + ".damaged-")) {
      ++kept;
      EXPECT_EQ(ReadFile(entry.path().string()), std::string(4096, 'x'));
    }
  }
  EXPECT_EQ(kept, 1);
  BackendRun run(*service);
  run.Title();
  service->WaitUntilIdle();
  run.Frames(1);
  // The refusal is the proof: it comes from a working backend on which no one has logged in.
  EXPECT_THAT(run.Take(), ElementsAre("error GetTitleData failed: Unauthorized: not logged in"));
}

TEST_F(EmbeddedBackendTest, ForeignOrIncompleteDatabaseIsKeptAsideAndReplaced) {
  const struct {
    const char* what;
    const char* sql;
    bool oursFirst;  // the sql runs on a database the backend made
  } cases[] = {
      {"another program's database", "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT)", false},
      {"a table dropped", "DROP TABLE player_data", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, or its ".damaged-" file would be counted too.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      std::filesystem::remove_all(entry.path());
    }
    const std::string path = folder / kEmbeddedBackendFile;
    // The block closes the backend before the file is opened by hand below.
    if (c.oursFirst) {
      auto first = Open();
      BackendRun run(*first);
      run.Login(kDevice);
      first->WaitUntilIdle();
    }
    sqlite3* db = nullptr;
    // Creates the file where there is none, as in the first case. Either way the result is a
    // readable SQLite database with the wrong tables, unlike the plain bytes of the test above.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Drops what the first opening may have logged, so the one line counted below is from the
    // second.
    log.Take();

    auto service = Open();
    ASSERT_TRUE(service);
    auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      kept += entry.path().filename().string().starts_with(std::string(kEmbeddedBackendFile) + ".damaged-");
    }
    EXPECT_EQ(kept, 1);
    // The new database works: a fresh account is made and its saves are kept.
    BackendRun run(*service);
    run.Login(kDevice);
    run.Save("2;10");
    service->WaitUntilIdle();
    run.Frames(1);
    auto answers = run.Take();
    ASSERT_EQ(answers.size(), 2u);
    // In the second case this device already had an account; "new" shows that the old database is
    // out of use.
    EXPECT_THAT(answers[0], HasSubstr("login new"));
    EXPECT_THAT(answers[1], Not(HasSubstr("error")));
  }
}

TEST_F(EmbeddedBackendTest, UnusableFolderFailsToOpen) {
  // A plain file where the folder should be leaves no place for the database, and Open must say so
  // in its status.
  WriteFile(folder / "plain-file", "not a folder");
  auto opened = EmbeddedBackend::Open(folder / "plain-file", log);
  EXPECT_FALSE(opened.ok());
}

}  // namespace
}  // namespace hv::testing
