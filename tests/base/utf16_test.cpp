#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace hv::testing {
namespace {

struct LengthCase {
  const char* name;
  std::string utf8;
  int units;
};

class Utf16LengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(Utf16LengthTest, CountsUtf16CodeUnits) { EXPECT_EQ(Utf16Length(GetParam().utf8), GetParam().units); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16LengthTest,
    ::testing::Values(LengthCase{"Empty", "", 0}, LengthCase{"Latin", "Nif", 3},
                      LengthCase{"CyrillicTwoBytesEach", "\xd0\x9d\xd0\xb8\xd1\x84", 3},      // "Ниф"
                      LengthCase{"UkrainianLetters", "\xd2\x91\xd1\x94\xd1\x96\xd1\x97", 4},  // "ґєії"
                      LengthCase{"ThreeByteCharacter", "\xe2\x82\xac", 1},                    // the euro sign
                      LengthCase{"BeyondTheBasicPlaneCountsTwice", "a\xf0\x9f\x90\x96", 3},   // "a" and a pig
                      LengthCase{"StrayContinuationByteCountsNothing", "ab\x80", 2}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::testing
