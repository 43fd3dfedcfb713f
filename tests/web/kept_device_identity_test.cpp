/*
 * Checks that a device identity is made from random bytes when no usable one was kept, and is
 * otherwise read back unchanged. The random source and the keeping are lambdas that count their
 * calls, so a table row can tell a new identity from a kept one.
 */
#include "web/kept_device_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The largest byte is 15 * 17 = 255, so the cast loses nothing, and byte i reads as the hex digit
// i twice.
std::array<uint8_t, 16> Counting() {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 17);
  return bytes;
}
constexpr const char* kFromCounting = "00112233445566778899aabbccddeeff";

TEST(KeptDeviceIdentityTest, MadeOnceKeptOnceOrReadBack) {
  struct Case {
    const char* name;
    std::optional<std::string> kept;
    bool keepSucceeds;
    std::string expected;
    // Also the expected number of random calls, since an identity that is made is offered for
    // keeping once, even if that is refused.
    int expectedKeeps;
    bool expectLog;
  };
  const std::string earlier = "0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {"nothing kept: made and kept", std::nullopt, true, kFromCounting, 1, false},
      {"kept by an earlier visit", earlier, true, earlier, 0, false},
      {"damaged: too short", earlier.substr(1), true, kFromCounting, 1, true},
      {"damaged: upper case", "0123456789ABCDEF0123456789ABCDEF", true, kFromCounting, 1, true},
      {"damaged: not hex", std::string(32, 'g'), true, kFromCounting, 1, true},
      {"the browser keeps nothing", std::nullopt, false, kFromCounting, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLog log;
    int randomCalls = 0, keeps = 0;
    std::string keptId;
    web::KeptDeviceIdentity identity(
        c.kept,
        [&] {
          ++randomCalls;
          return Counting();
        },
        [&](const std::string& id) {
          ++keeps;
          keptId = id;
          return c.keepSucceeds;
        },
        log);
    EXPECT_EQ(identity.Get(), c.expected);
    // The second call must give the same identity without making or offering it again; the counts
    // below would show it.
    EXPECT_EQ(identity.Get(), c.expected);
    EXPECT_EQ(keeps, c.expectedKeeps);
    EXPECT_EQ(randomCalls, c.expectedKeeps);
    if (c.expectedKeeps > 0) {
      EXPECT_EQ(keptId, c.expected);
    }
    auto lines = log.Take();
    EXPECT_EQ(!lines.empty(), c.expectLog);
    // A credential: never in the log, neither the new one nor a damaged one.
    for (const auto& line : lines) {
      EXPECT_THAT(line, Not(HasSubstr(c.expected)));
      // An empty string is a substring of any line, so it would fail the check below.
      if (c.kept && !c.kept->empty()) {
        EXPECT_THAT(line, Not(HasSubstr(*c.kept)));
      }
    }
  }
}

}  // namespace
}  // namespace hv::testing
