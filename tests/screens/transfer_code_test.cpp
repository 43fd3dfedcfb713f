// The transfer code as the player types and reads it: what counts as a code, how it is grouped, and
// the time left in hours and minutes.
#include "screens/transfer_code.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace hv::testing {
namespace {

struct ReadCase {
  const char* name;
  const char* typed;
  std::optional<std::string> code;
};

TEST(TransferCodeTest, ReadsWhatThePlayerTypesOrNothing) {
  const ReadCase cases[] = {
      {"as shown", "ABCD EFGH JKLM", "ABCDEFGHJKLM"},
      {"run together", "23456789WXYZ", "23456789WXYZ"},
      {"lower case", "abcd-efgh-jkmn", "ABCDEFGHJKMN"},
      {"spaces and dashes anywhere", " A-B CD--EF GHJK LM ", "ABCDEFGHJKLM"},
      {"a zero", "ABCD EFGH JKL0", std::nullopt},
      {"the letter O", "ABCD EFGH JKLO", std::nullopt},
      {"a one", "ABCD EFGH JKL1", std::nullopt},
      {"the letter I", "ABCD EFGH JKLI", std::nullopt},
      {"a lower-case l, read as L", "ABCD EFGH JKMl", "ABCDEFGHJKML"},
      {"one short", "ABCD EFGH JKL", std::nullopt},
      {"one too many", "ABCD EFGH JKLM N", std::nullopt},
      {"empty", "", std::nullopt},
      {"a Cyrillic letter", "ABCD EFGH JKLА", std::nullopt},
      {"another separator", "ABCD.EFGH.JKLM", std::nullopt},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(ReadTransferCode(c.typed), c.code) << c.name;
  }
}

TEST(TransferCodeTest, ShowsGroupsOfFourWithDotsForWhatIsMissing) {
  EXPECT_EQ(ShowTransferCode(""), "···· ···· ····");
  EXPECT_EQ(ShowTransferCode("ABCDE"), "ABCD E··· ····");
  EXPECT_EQ(ShowTransferCode("ABCDEFGHJKLM"), "ABCD EFGH JKLM");
}

TEST(TransferCodeTest, SplitsTheTimeLeftRoundingMinutesUp) {
  struct Case {
    const char* name;
    double seconds;
    int64_t hours, minutes;
  } cases[] = {
      {"a new code", 86400, 24, 0},
      {"a second gone", 86399, 24, 0},
      {"a minute and a second gone", 86339, 23, 59},
      {"half a minute left", 30, 0, 1},
      {"nothing left", 0, 0, 0},
      {"past its time", -5, 0, 0},
      {"not a number", std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    const HoursMinutes hm = SplitValidity(c.seconds);
    EXPECT_EQ(hm.hours, c.hours) << c.name;
    EXPECT_EQ(hm.minutes, c.minutes) << c.name;
  }
}

}  // namespace
}  // namespace hv::testing
