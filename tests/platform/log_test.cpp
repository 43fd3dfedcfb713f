/*
 * Checks the recording log and the file log by writing lines and reading back what was kept. The
 * recording log is read with Take; the file log is read from disk, in some tests after the log
 * object is gone, and through captured standard error where it writes there too. Lines splits a
 * file for comparison, and the folding of repeats and the size cap are checked against exact
 * counts.
 */
#include "platform/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

// getline drops the final newline without adding an empty item, so "a\n\n" gives "a" and "", and a
// logged empty line still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RecordingLogTest, TakeReturnsTheLinesSinceTheLastTake) {
  RecordingLog log;
  log.Write("send");
  log.Write("Recieved data!");
  EXPECT_THAT(log.Take(), ::testing::ElementsAre("send", "Recieved data!"));
  EXPECT_TRUE(log.Take().empty());
  log.Write("hohoho");
  EXPECT_THAT(log.Take(), ::testing::ElementsAre("hohoho"));
}

TEST(LogTest, LineBreaksInsideALineBecomeSpaces) {
  struct Case {
    std::string written;
    std::string kept;
  };
  // Each break character becomes one space, so "\r\n" turns into two. Neighbouring entries differ,
  // otherwise the file log would fold them into a count and the sizes below would not match.
  const std::vector<Case> cases = {
      {"GetUserData failed: line one\nline two", "GetUserData failed: line one line two"},
      {"windows\r\nbreak", "windows  break"},
      {"trailing\n", "trailing "},
      {"\n", " "},
      {"", ""},
  };
  TempFolder folder;
  auto fileLog = MakeFileLog(folder / "haverloo.log", false);
  RecordingLog recording;
  for (const Case& c : cases) {
    fileLog->Write(c.written);
    recording.Write(c.written);
  }
  // The log is still open here: what was written must be in the file already.
  std::vector<std::string> fromFile = Lines(ReadFile(folder / "haverloo.log"));
  std::vector<std::string> recorded = recording.Take();
  ASSERT_EQ(fromFile.size(), cases.size());
  ASSERT_EQ(recorded.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(fromFile[i], cases[i].kept);
    EXPECT_EQ(recorded[i], cases[i].kept);
  }
}

TEST(FileLogTest, AppendsToAnEarlierFileInANewFolder) {
  TempFolder folder;
  std::string path = folder / "new/deeper/haverloo.log";
  MakeFileLog(path, false)->Write("first run");
  MakeFileLog(path, false)->Write("second run");
  EXPECT_EQ(ReadFile(path), "first run\nsecond run\n");
}

TEST(FileLogTest, AlsoWritesToStandardError) {
  TempFolder folder;
  ::testing::internal::CaptureStderr();
  MakeFileLog(folder / "haverloo.log", true)->Write("hehehe");
  // An empty path asks for no file at all and, unlike a file that fails to open, brings no
  // complaint.
  MakeFileLog("", true)->Write("no file, still seen");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "hehehe\nno file, still seen\n");
}

TEST(FileLogTest, AnUnopenableFileLeavesAWorkingLog) {
  TempFolder folder;
  WriteFile(folder / "plain", "x");
  ::testing::internal::CaptureStderr();
  auto log = MakeFileLog(folder / "plain/haverloo.log", true);
  log->Write("still here");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("cannot open the log file"));
  EXPECT_THAT(err, ::testing::EndsWith("still here\n"));
}

// Lines from several threads never mix: each arrives whole, on a line of its own.
TEST(FileLogTest, LinesFromManyThreadsStayWhole) {
  TempFolder folder;
  auto log = MakeFileLog(folder / "haverloo.log", false);
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each line its own: a line written twice in a row would be counted, not repeated.
      for (int i = 0; i < 200; ++i)
        log->Write("thread " + std::to_string(t) + " " + std::to_string(i) + " " + payload);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> lines = Lines(ReadFile(folder / "haverloo.log"));
  // 8 threads of 200 lines make 1600; a line broken in two would raise the count, and two run
  // together would fail the pattern's full match.
  EXPECT_EQ(lines.size(), 8u * 200u);
  for (const std::string& line : lines) {
    ASSERT_THAT(line, ::testing::MatchesRegex("thread [0-7] [0-9]+ p{300}"));
  }
}

TEST(FileLogTest, ALineThatKeepsComingIsWrittenOnceWithItsCount) {
  TempFolder folder;
  const std::string path = folder / "haverloo.log";
  {
    auto log = MakeFileLog(path, /*alsoStderr=*/false);
    log->Write("GetTitleData: Unavailable: the service did not answer");
    // The first of the 2500 is written as it is, leaving 2499 repeats: a count appears after 1000
    // and after 2000, and the last 499 are reported when a different line arrives. The final
    // "send" follows another line, so it is no repeat.
    for (int frame = 0; frame < 2500; ++frame)
      log->Write("GetUserData: Unavailable: the service did not answer");
    log->Write("send");
    log->Write("send");
    log->Write("Recieved data!");
    log->Write("send");
  }
  EXPECT_THAT(
      Lines(ReadFile(path)),
      ::testing::ElementsAre("GetTitleData: Unavailable: the service did not answer",
                             "GetUserData: Unavailable: the service did not answer",
                             "(the line above came 1000 more times)", "(the line above came 1000 more times)",
                             "(the line above came 499 more times)", "send",
                             "(the line above came 1 more time)", "Recieved data!", "send"));
}

TEST(FileLogTest, TheFileIsCappedAndOneOlderFileKept) {
  TempFolder folder;
  const std::string path = folder / "haverloo.log";
  // One run writes 7390 bytes: 10 lines of 13, 90 of 14 and 400 of 15, newlines included. Both
  // runs together pass two full files, so the oldest lines have to go.
  constexpr size_t kCap = 4096;
  std::string last;
  for (int run = 0; run < 2; ++run) {
    auto log = MakeFileLog(path, /*alsoStderr=*/false, kCap);
    for (int i = 0; i < 500; ++i)
      log->Write(last = "run " + std::to_string(run) + " line " + std::to_string(i));
  }
  EXPECT_LE(ReadFile(path).size(), kCap);
  EXPECT_LE(ReadFile(path + ".1").size(), kCap);
  EXPECT_FALSE(std::filesystem::exists(path + ".2"));
  std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), last);
  std::vector<std::string> older = Lines(ReadFile(path + ".1"));
  ASSERT_FALSE(older.empty());
  // "run R line N" as one count across both runs.
  auto number = [](const std::string& line) {
    return 500 * std::stoi(line.substr(4)) + std::stoi(line.substr(11));
  };
  EXPECT_EQ(number(lines.front()), number(older.back()) + 1) << "the older file ends where the newer begins";
}

}  // namespace
}  // namespace hv::testing
