#include "platform/device_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/log.h"
#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr const char* kIdPattern = "[0-9a-f]{32}";

// The identifier is a credential: whatever happened, no log line may carry it.
class DeviceIdentityTest : public ::testing::Test {
 protected:
  void ExpectNotLogged(const std::vector<std::string>& lines, const std::string& secret) {
    for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr(secret)));
  }

  TempFolder folder_;
  RecordingLog log_;
};

TEST_F(DeviceIdentityTest, MadeOnFirstUseAndKeptAcrossRuns) {
  std::string path = folder_ / "data/device-id";
  std::string id = MakeFileDeviceIdentity(path, log_)->Get();
  EXPECT_THAT(id, MatchesRegex(kIdPattern));
  auto again = MakeFileDeviceIdentity(path, log_);
  EXPECT_EQ(again->Get(), id);
  EXPECT_EQ(again->Get(), id);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "only the player may read the credential";
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(DeviceIdentityTest, TwoDevicesDiffer) {
  std::string a = MakeFileDeviceIdentity(folder_ / "a/device-id", log_)->Get();
  std::string b = MakeFileDeviceIdentity(folder_ / "b/device-id", log_)->Get();
  EXPECT_NE(a, b);
  EXPECT_NE(MakeMemoryDeviceIdentity()->Get(), MakeMemoryDeviceIdentity()->Get());
}

TEST_F(DeviceIdentityTest, InvalidFileIsKeptAsideAndReplaced) {
  const std::vector<std::string> contents = {
      "",
      "0123456789abcdef0123456789abcde",    // one digit short
      "0123456789abcdef0123456789abcdef0",  // one too many
      "0123456789ABCDEF0123456789ABCDEF",   // not lowercase
      "0123456789abcdef0123456789abcdeg",   // not hex
      "0123456789abcdef0123456789abcdef\n\n",
      std::string(4096, 'z'),
  };
  for (const std::string& content : contents) {
    SCOPED_TRACE(content.substr(0, 40));
    TempFolder folder;
    std::string path = folder / "device-id";
    WriteFile(path, content);
    std::string id = MakeFileDeviceIdentity(path, log_)->Get();
    EXPECT_THAT(id, MatchesRegex(kIdPattern));
    EXPECT_EQ(MakeFileDeviceIdentity(path, log_)->Get(), id);

    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().filename().string().starts_with("device-id.invalid-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), content);

    std::vector<std::string> lines = log_.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(path));
    ExpectNotLogged(lines, id);
    if (!content.empty()) ExpectNotLogged(lines, content.substr(0, 16));
  }
}

TEST_F(DeviceIdentityTest, WithoutAFolderItLastsWhileTheGameRuns) {
  WriteFile(folder_ / "plain", "x");
  auto identity = MakeFileDeviceIdentity(folder_ / "plain/device-id", log_);
  std::string id = identity->Get();
  EXPECT_THAT(id, MatchesRegex(kIdPattern));
  EXPECT_EQ(identity->Get(), id);
  std::vector<std::string> lines = log_.Take();
  EXPECT_EQ(lines.size(), 1u);
  ExpectNotLogged(lines, id);
}

TEST_F(DeviceIdentityTest, MemoryAndFixedIdentities) {
  auto memory = MakeMemoryDeviceIdentity();
  std::string id = memory->Get();
  EXPECT_THAT(id, MatchesRegex(kIdPattern));
  EXPECT_EQ(memory->Get(), id);
  EXPECT_EQ(MakeFixedDeviceIdentity("test-device")->Get(), "test-device");
}

}  // namespace
}  // namespace hv::testing
