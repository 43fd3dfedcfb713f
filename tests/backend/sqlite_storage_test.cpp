// What only a file-backed store has to get right: data outliving the process, damaged files, and
// credentials never reaching the disk in the clear.
#include "backend/sqlite_storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_core.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

namespace fs = std::filesystem;

constexpr char kDevice[] = "device-41d8cd98f00b204e9800998ecf8427e";

class SqliteStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("hv-sqlite-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
    path_ = (dir_ / "backend.db").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::unique_ptr<Storage> Open() {
    Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_);
    EXPECT_TRUE(storage.ok()) << storage.status().ToString();
    return storage.ok() ? std::move(storage).value() : nullptr;
  }

  // A database with a few hundred rows, closed, so that it spans several pages.
  void MakeFilledDatabase() {
    std::unique_ptr<Storage> storage = Open();
    ASSERT_NE(storage, nullptr);
    BackendCore core(*storage);
    for (int i = 0; i < 200; ++i) {
      Result<LoginResult> login = core.LoginWithCustomId("device-" + std::to_string(i), true);
      ASSERT_TRUE(login.ok());
      ASSERT_TRUE(core.UpdatePlayerData(login->sessionTicket, {{"data", std::string(300, 'r')}}).ok());
      ASSERT_TRUE(core.UpdateStatistic(login->sessionTicket, "Top Farmers", i).ok());
    }
  }

  std::string ReadFiles() {
    std::string bytes;
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(path_ + suffix, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
  }

  void Overwrite(std::size_t offset, const std::string& bytes) {
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SqliteStorageTest, EverythingSurvivesReopening) {
  std::string playerId;
  {
    std::unique_ptr<Storage> storage = Open();
    BackendCore core(*storage);
    Result<LoginResult> login = core.LoginWithCustomId(kDevice, true);
    ASSERT_TRUE(login.ok());
    playerId = login->playerId;
    const std::string& t = login->sessionTicket;
    ASSERT_TRUE(core.UpdateDisplayName(t, "Свинарка").ok());
    ASSERT_TRUE(core.UpdatePlayerData(t, {{"data", "old"}}).ok());
    ASSERT_TRUE(core.UpdatePlayerData(t, {{"data", "new"}}).ok());
    ASSERT_TRUE(core.UpdateStatistic(t, "Top Farmers", 12).ok());
    ASSERT_TRUE(core.SetTitleData("Version", "67").ok());
  }
  std::unique_ptr<Storage> storage = Open();
  BackendCore core(*storage);
  Result<LoginResult> login = core.LoginWithCustomId(kDevice, false);
  ASSERT_TRUE(login.ok()) << login.status().ToString();
  const std::string& t = login->sessionTicket;
  EXPECT_EQ(login->playerId, playerId);
  EXPECT_EQ(login->profile.displayName, "Свинарка");
  EXPECT_EQ(*core.GetPlayerData(t), (KeyValues{{"data", "new"}}));
  EXPECT_EQ(*core.GetPlayerDataHistory(t, "data"), std::vector<std::string>{"old"});
  // Seeding happens when the file is created, not at every open.
  EXPECT_EQ(core.GetTitleData(t)->at("Version"), "67");
  auto board = core.GetLeaderboard(t, "Top Farmers", 0, 100);
  ASSERT_TRUE(board.ok());
  ASSERT_EQ(board->size(), 1u);
  EXPECT_EQ((*board)[0].value, 12);
  // The name index survived too.
  Result<LoginResult> other = core.LoginWithCustomId("other", true);
  EXPECT_EQ(core.UpdateDisplayName(other->sessionTicket, "СВИНАРКА").status().code(), StatusCode::kNameTaken);
}

TEST_F(SqliteStorageTest, CredentialsNeverReachTheFileInTheClear) {
  std::string ticket;
  {
    std::unique_ptr<Storage> storage = Open();
    BackendCore core(*storage);
    Result<LoginResult> login = core.LoginWithCustomId(kDevice, true);
    ASSERT_TRUE(login.ok());
    ticket = login->sessionTicket;
    ASSERT_TRUE(core.UpdateDisplayName(ticket, "Farmer").ok());
    std::string bytes = ReadFiles();
    EXPECT_EQ(bytes.find(kDevice), std::string::npos);
    EXPECT_EQ(bytes.find(ticket), std::string::npos);
  }
  std::string bytes = ReadFiles();
  EXPECT_NE(bytes.find("Farmer"), std::string::npos) << "the search would not have found anything";
  EXPECT_EQ(bytes.find(kDevice), std::string::npos);
  EXPECT_EQ(bytes.find(ticket), std::string::npos);
}

TEST_F(SqliteStorageTest, StoresOpeningOneNewFileTogetherAllSucceed) {
  for (int round = 0; round < 20; ++round) {
    std::string path = (dir_ / ("together-" + std::to_string(round) + ".db")).string();
    std::vector<Status> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = OpenSqliteStorage(path).status(); });
    }
    for (std::thread& t : threads) t.join();
    for (const Status& s : results) EXPECT_TRUE(s.ok()) << "round " << round << ": " << s.ToString();
  }
}

TEST_F(SqliteStorageTest, DamagedFileIsReportedAtOpen) {
  const struct {
    const char* what;
    std::size_t offset;
    std::string bytes;
  } damages[] = {
      {"header overwritten", 0, std::string(100, 'x')},
      {"a table page overwritten", 3 * 4096, std::string(4096, '\xAB')},
      {"an index page overwritten", 12 * 4096, std::string(4096, '\x00') + std::string(100, '\x11')},
  };
  for (const auto& damage : damages) {
    fs::remove(path_);
    MakeFilledDatabase();
    ASSERT_GT(fs::file_size(path_), damage.offset + damage.bytes.size()) << damage.what;
    Overwrite(damage.offset, damage.bytes);
    Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_);
    EXPECT_EQ(storage.status().code(), StatusCode::kCorruption)
        << damage.what << ": " << storage.status().ToString();
  }
}

TEST_F(SqliteStorageTest, FileThatIsNotADatabaseIsReportedAtOpen) {
  std::ofstream(path_, std::ios::binary) << std::string(8192, 'p') << "not a database";
  Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_);
  EXPECT_EQ(storage.status().code(), StatusCode::kCorruption) << storage.status().ToString();
}

TEST_F(SqliteStorageTest, UnopenableOrNewerDatabaseIsAnError) {
  EXPECT_EQ(OpenSqliteStorage((dir_ / "no-such-dir" / "x.db").string()).status().code(),
            StatusCode::kInternal);

  Open().reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_);
  EXPECT_EQ(storage.status().code(), StatusCode::kInternal);
  EXPECT_NE(storage.status().message().find("newer"), std::string::npos) << storage.status().ToString();
}

}  // namespace
}  // namespace hv::testing
