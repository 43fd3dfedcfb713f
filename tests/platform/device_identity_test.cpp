/*
 * Runs the device identity factories against real files in temporary folders and checks the value,
 * the file left on disk and the log together. A test makes an identity for a path, calls Get, then
 * makes a second one for the same path: if both agree, the value came from the file and not from
 * the first object. The shared recording log is emptied by Take, so a count of lines covers what
 * happened since the previous Take. Faults that need another user or could block run in a forked
 * child, which reports back through its exit code.
 */
#include "platform/device_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/log.h"
#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// MatchesRegex must match the whole string, so this also fixes the length: 31 or 33 digits fail.
constexpr const char* kIdPattern = "[0-9a-f]{32}";

// The identifier is a credential: whatever happened, no log line may carry it.
class DeviceIdentityTest : public ::testing::Test {
 protected:
  // An empty secret is a substring of every line, so callers must leave it out.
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
  // A single newline after the 32 digits is accepted, as the unreadable-file test below shows; the
  // entry with two newlines marks where that tolerance ends.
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
    // Starts from a wider mode, so the 0600 expected of the kept copy has to be set when the file
    // is put aside, not carried over.
    chmod(path.c_str(), 0644);
    std::string id = MakeFileDeviceIdentity(path, log_)->Get();
    EXPECT_THAT(id, MatchesRegex(kIdPattern));
    // The replacement must be good on the second read: another rejection would change the
    // identifier and add a second kept copy and a second log line.
    EXPECT_EQ(MakeFileDeviceIdentity(path, log_)->Get(), id);

    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().filename().string().starts_with("device-id.invalid-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), content);
    struct stat info {};
    ASSERT_EQ(stat(kept[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the kept copy is private";

    std::vector<std::string> lines = log_.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(path));
    ExpectNotLogged(lines, id);
    if (!content.empty()) ExpectNotLogged(lines, content.substr(0, 16));
  }
}

// Something in the identifier's place that cannot be read: set up in the parent, met by a child process
// (so that a dropped user stays with it, and a hang ends in a failure instead of a stuck test).
struct Unreadable {
  const char* name;
  std::function<void(const std::string& path)> make;
  bool asOrdinaryUser;
};

TEST_F(DeviceIdentityTest, AnIdentifierThatCannotBeReadIsNeverReplaced) {
  constexpr uid_t kNobody = 65534;
  const std::vector<Unreadable> cases = {
      {"a folder in its place", [](const std::string& path) { std::filesystem::create_directory(path); },
       false},
      {"a pipe in its place", [](const std::string& path) { mkfifo(path.c_str(), 0600); }, false},
      {"not readable by the player",
       [](const std::string& path) {
         WriteFile(path, "0123456789abcdef0123456789abcdef\n");
         chmod(path.c_str(), 0);
       },
       true},
  };
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "device-id";
    c.make(path);
    const bool dropUser = c.asOrdinaryUser && geteuid() == 0;
    if (dropUser) {
      // Root reads every file: the child plays as an ordinary user owning the folder, not the file.
      for (std::string p = folder.path(); p.size() > 1; p = p.substr(0, p.rfind('/'))) {
        // Hands over the folder and its parents up to the test's temporary root so the child can
        // pass through them; TempDir ends in a slash, hence the one added for the comparison. A
        // group of -1 leaves the group as it is.
        if (p + "/" == ::testing::TempDir() || chown(p.c_str(), kNobody, static_cast<gid_t>(-1)) != 0) break;
      }
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Opening a pipe that has no writer can wait forever; the alarm's signal then ends the
      // child, and WIFEXITED is false in the parent.
      alarm(20);
      // 20 contains the bit 16, which no check below sets, so a failed setuid cannot pass for one
      // of them.
      if (dropUser && setuid(kNobody) != 0) _exit(20);
      RecordingLog log;
      auto identity = MakeFileDeviceIdentity(path, log);
      Status status = identity->Check();
      // A bit per failed check: 5 means that Check reported success and Get returned an
      // identifier.
      int code = 0;
      if (status.ok()) code |= 1;
      if (status.message().find(path) == std::string::npos) code |= 2;
      if (!identity->Get().empty()) code |= 4;
      if (log.Take().size() != 1) code |= 8;
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: read as fine, 2: message without the file, 4: an identifier made, "
           "8: not one log line";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      names.push_back(entry.path().filename());
    EXPECT_THAT(names, ::testing::ElementsAre("device-id")) << "nothing set aside, nothing new beside it";
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    if (c.asOrdinaryUser) {
      // The parent restores access to the same file, so the old identifier proves that the failed
      // attempt left the content alone.
      chmod(path.c_str(), 0600);
      EXPECT_EQ(ReadFile(path), "0123456789abcdef0123456789abcdef\n");
      EXPECT_EQ(MakeFileDeviceIdentity(path, log_)->Get(), "0123456789abcdef0123456789abcdef")
          << "once it can be read again the player is the same player";
    }
  }
}

TEST_F(DeviceIdentityTest, WithoutAFolderItLastsWhileTheGameRuns) {
  // A plain file as the parent stops the folder from being made, for root as well.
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
