#include "platform/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

// Sets (or with nullopt unsets) an environment variable for one test and puts it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataFolderTest, FollowsXdgDataHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/data/xdg", "/home/ann", "/data/xdg/haverloo"},
      {std::nullopt, "/home/ann", "/home/ann/.local/share/haverloo"},
      {"", "/home/ann", "/home/ann/.local/share/haverloo"},
      {"relative/xdg", "/home/ann", "/home/ann/.local/share/haverloo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DefaultDataFolder(), c.expected);
  }
}

TEST(DataFolderTest, EnsureFolderMakesMissingParents) {
  TempFolder folder;
  std::string deep = folder / "a/b/c";
  EXPECT_TRUE(EnsureFolder(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(EnsureFolder(deep + "/")) << "an existing folder is fine";
  WriteFile(folder / "plain", "x");
  EXPECT_FALSE(EnsureFolder(folder / "plain"));
  EXPECT_FALSE(EnsureFolder(folder / "plain/sub"));
}

TEST(DataFolderTest, KeepAsideNeverReplacesAnEarlierCopy) {
  TempFolder folder;
  std::string path = folder / "prefs.sqlite3";
  std::vector<std::string> kept;
  for (const char* content : {"first", "second", "third"}) {
    WriteFile(path, content);
    std::optional<std::string> copy = KeepAside(path, "damaged");
    ASSERT_TRUE(copy);
    EXPECT_FALSE(std::filesystem::exists(path));
    kept.push_back(*copy);
  }
  EXPECT_EQ(ReadFile(kept[0]), "first");
  EXPECT_EQ(ReadFile(kept[1]), "second");
  EXPECT_EQ(ReadFile(kept[2]), "third");
  EXPECT_FALSE(KeepAside(folder / "missing", "damaged"));
}

}  // namespace
}  // namespace hv::testing
