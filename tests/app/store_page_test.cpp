// The store page is opened by the URL opener with the address as one argument: no shell reads it.
#include "app/store_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log.h"

namespace hv::testing {

using namespace hv::app;

namespace {

// Runs the page opener with a small shell script in place of the real URL program. SetUp writes
// that script, which records its argument count and then its arguments, one per line, in the file
// args; a test calls Open, waits for the opener and reads the record through Args. An absent args
// file therefore means that nothing was started. The process id in the folder's name keeps test
// processes that run side by side apart.
class StorePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("haverloo-store-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    opener = (dir / "opener").string();
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (dir / "args").string()
                          << "\"\n";
    chmod(opener.c_str(), 0755);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Args() {
    std::ifstream in(dir / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir;
  std::string opener;
  RecordingLog log;
};

TEST_F(StorePageTest, TheAddressReachesTheOpenerAsOneUntouchedArgument) {
  const std::string url = "https://store.example/app?id=1;touch${IFS}pwned&x=$(touch pwned)`touch pwned`";
  ASSERT_FALSE(IsOpenableUrl(url)) << "a space is no part of an address";
  // Shell syntax without a space, so IsOpenableUrl lets it through. A shell reading this line
  // would obey the final redirection and create x in the test's folder.
  const std::string tricky =
      "https://store.example/app?id=1;touch${IFS}pwned&x=$(id)|`id`>" + (dir / "x").string();
  SpawnStorePage page(log, tricky, opener);
  page.Open();
  // The opener is a process of its own; reading args before it has ended could find the file
  // absent or half written.
  page.WaitForOpeners();
  EXPECT_EQ(Args(), "1\n" + tricky + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST_F(StorePageTest, OnlyWebAddressesAreOpened) {
  for (std::string url :
       {"--help", "file:///etc/passwd", "javascript:alert(1)", "", "https://a b", "https://a\n"}) {
    SpawnStorePage page(log, url, opener);
    page.Open();
    page.WaitForOpeners();
    // The folder is shared by the whole loop, so a single opened address would leave args behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "args")) << url;
  }
  EXPECT_TRUE(IsOpenableUrl(BuildStorePageUrl())) << "the build's address";
}

TEST_F(StorePageTest, AMissingOpenerIsLoggedAndTheGameGoesOn) {
  SpawnStorePage page(log, "https://store.example/app", (dir / "no-such-opener").string());
  page.Open();
  page.WaitForOpeners();
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cannot start"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace hv::testing
