#include "backend/storage_factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace hv::testing {

using namespace hv::backend;

namespace {

namespace fs = std::filesystem;

TEST(StorageFactoryTest, SqliteAddressOpensAndCreatesTheFile) {
  std::random_device random;
  fs::path dir = fs::temp_directory_path() / ("hv-factory-" + std::to_string(random()));
  fs::create_directories(dir);
  fs::path file = dir / "server.sqlite3";
  {
    Result<std::unique_ptr<Storage>> storage = OpenStorage("sqlite:" + file.string());
    ASSERT_TRUE(storage.ok()) << storage.status().ToString();
    Result<KeyValues> title = (*storage)->GetTitleData();
    ASSERT_TRUE(title.ok());
    EXPECT_EQ(title->at("Version"), "66");
  }
  EXPECT_TRUE(fs::exists(file));
  fs::remove_all(dir);
}

TEST(StorageFactoryTest, AddressesOfNoKnownFormAreRefused) {
  struct Case {
    const char* name;
    const char* url;
  };
  const Case cases[] = {
      {"empty", ""},
      {"sqlite without a path", "sqlite:"},
      {"bare path", "/tmp/backend.sqlite3"},
      {"other scheme", "mysql://user@host/db"},
      {"scheme in capitals", "SQLITE:/tmp/x.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenStorage(c.url).status().code(), StatusCode::kInvalidArgument) << c.name;
  }
}

TEST(StorageFactoryTest, PasswordsAreRedacted) {
  struct Case {
    const char* name;
    const char* url;
    const char* redacted;
  };
  const Case cases[] = {
      {"sqlite unchanged", "sqlite:/srv/a:b@c.db", "sqlite:/srv/a:b@c.db"},
      {"user and password", "postgresql://hv:s3cr@t@db.local:5432/game",
       "postgresql://hv:***@db.local:5432/game"},
      {"user only", "postgresql://hv@db.local/game", "postgresql://hv@db.local/game"},
      {"no authority", "postgresql:///game?host=/run/pg", "postgresql:///game?host=/run/pg"},
      {"password parameter", "postgresql://db/game?user=hv&password=pw&sslmode=require",
       "postgresql://db/game?user=hv&password=***&sslmode=require"},
      {"short scheme", "postgres://hv:pw@db/game", "postgres://hv:***@db/game"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactStorageUrl(c.url), c.redacted) << c.name;
}

TEST(StorageFactoryTest, AFailedPostgresOpenNeverShowsThePassword) {
  // Port 1 on loopback: nothing listens there, so the connection fails at once.
  Result<std::unique_ptr<Storage>> storage =
      OpenStorage("postgresql://hv:top-secret-pw@127.0.0.1:1/game?connect_timeout=2");
  ASSERT_FALSE(storage.ok());
  EXPECT_EQ(storage.status().code(), StatusCode::kInternal);
  EXPECT_EQ(storage.status().message().find("top-secret-pw"), std::string::npos)
      << storage.status().message();
}

}  // namespace
}  // namespace hv::testing
