#include "web/write_behind_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace hv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Keeps every batch the store hands over; refuses them while `refuse` is set.
class RecordingSink : public web::PreferenceSink {
 public:
  bool Write(const std::vector<PreferenceEntry>& entries) override {
    if (refuse) return false;
    batches.push_back(entries);
    return true;
  }
  std::vector<std::vector<PreferenceEntry>> batches;
  bool refuse = false;
};

std::vector<std::string> Keys(const std::vector<PreferenceEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.key);
  return keys;
}

class WriteBehindStoreTest : public ::testing::Test {
 protected:
  RecordingSink sink_;
  RecordingLog log_;
};

TEST_F(WriteBehindStoreTest, ReadsWhatWasKeptWithTheLastValueOfARepeatedKey) {
  web::WriteBehindStore store({{"Money", 5}, {"Speed", 1.5f}, {"Name", std::string("Nif")}, {"Money", 7}},
                              sink_, log_);
  EXPECT_EQ(store.GetInt("Money"), 7);
  EXPECT_EQ(store.GetFloat("Speed"), 1.5f);
  EXPECT_EQ(store.GetString("Name"), "Nif");
  // Another type than the stored one reads as the type's zero.
  EXPECT_EQ(store.GetInt("Speed"), 0);
  EXPECT_EQ(store.GetString("Money"), "");
  EXPECT_FALSE(store.HasKey("Level"));
  EXPECT_THAT(Keys(store.Entries()), ElementsAre("Money", "Name", "Speed"));
  // What was read at start is not written back.
  store.Tick(10);
  EXPECT_THAT(sink_.batches, IsEmpty());
}

// The changes of one moment go out together once the oldest is due, each key once with its last value.
TEST_F(WriteBehindStoreTest, ChangesGoOutInOneBatchOnceTheOldestIsDue) {
  struct Case {
    const char* name;
    double changedAt;    // the frame time when the changes are made
    double laterFrame;   // the frame that may write them
    size_t writesAfter;  // batches by then
  };
  const Case cases[] = {
      {"the next frame is too early", 1.0, 1.0 + 1.0 / 60, 0},
      {"just before the delay", 1.0, 1.0 + web::kWriteBehindSeconds - 0.01, 0},
      {"at the delay", 1.0, 1.0 + web::kWriteBehindSeconds, 1},
      {"a long stall", 1.0, 100.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    web::WriteBehindStore store({}, sink, log_);
    store.Tick(c.changedAt);
    store.SetInt("Money", 1);
    store.SetInt("Money", 2);
    store.SetFloat("Speed", 0.25f);
    store.Tick(c.laterFrame);
    ASSERT_THAT(sink.batches, SizeIs(c.writesAfter));
    if (c.writesAfter == 0) {
      EXPECT_EQ(store.PendingCount(), 2u);
      continue;
    }
    EXPECT_THAT(Keys(sink.batches[0]), ElementsAre("Money", "Speed"));
    EXPECT_EQ(std::get<int32_t>(sink.batches[0][0].value), 2);
    EXPECT_EQ(store.PendingCount(), 0u);
  }
}

TEST_F(WriteBehindStoreTest, AChangeAfterAWriteWaitsItsOwnDelay) {
  web::WriteBehindStore store({}, sink_, log_);
  store.Tick(0);
  store.SetInt("Money", 1);
  store.Tick(web::kWriteBehindSeconds);
  ASSERT_THAT(sink_.batches, SizeIs(1));
  store.Tick(web::kWriteBehindSeconds + 0.1);
  store.SetInt("Money", 2);
  store.Tick(web::kWriteBehindSeconds + 0.2);
  EXPECT_THAT(sink_.batches, SizeIs(1));
  store.Tick(2 * web::kWriteBehindSeconds + 0.1);
  ASSERT_THAT(sink_.batches, SizeIs(2));
  EXPECT_EQ(std::get<int32_t>(sink_.batches[1][0].value), 2);
}

TEST_F(WriteBehindStoreTest, TheSameValueAgainIsNoChange) {
  web::WriteBehindStore store({{"Money", 3}, {"Speed", 0.1f}, {"Name", std::string("Nif")}}, sink_, log_);
  store.SetInt("Money", 3);
  store.SetFloat("Speed", 0.1f);
  store.SetString("Name", "Nif");
  EXPECT_EQ(store.PendingCount(), 0u);
  // The same number under another type, or a float of other bits, is a change.
  store.SetFloat("Money", 3.0f);
  store.SetFloat("Zero", -0.0f);
  store.SetFloat("Zero", 0.0f);
  EXPECT_EQ(store.PendingCount(), 2u);
  EXPECT_TRUE(store.Flush());
  ASSERT_THAT(sink_.batches, SizeIs(1));
  EXPECT_EQ(std::get<float>(sink_.batches[0][0].value), 3.0f);
  EXPECT_FALSE(std::signbit(std::get<float>(sink_.batches[0][1].value)));
}

TEST_F(WriteBehindStoreTest, FlushHandsOverAtOnceAndValuesPassUnchanged) {
  web::WriteBehindStore store({}, sink_, log_);
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::string bytes("a\0\xff\xd0\x96", 5);  // a zero byte and a stray byte stay as they are
  store.SetFloat("Tiny", tiny);
  store.SetInt("Least", std::numeric_limits<int32_t>::min());
  store.SetString("Bytes", bytes);
  EXPECT_TRUE(store.Flush());
  ASSERT_THAT(sink_.batches, SizeIs(1));
  const auto& batch = sink_.batches[0];
  EXPECT_THAT(Keys(batch), ElementsAre("Bytes", "Least", "Tiny"));
  EXPECT_EQ(std::get<std::string>(batch[0].value), bytes);
  EXPECT_EQ(std::get<int32_t>(batch[1].value), std::numeric_limits<int32_t>::min());
  float written = std::get<float>(batch[2].value);
  EXPECT_EQ(std::bit_cast<uint32_t>(written), std::bit_cast<uint32_t>(tiny));
  // Nothing left: a second flush writes nothing and succeeds.
  EXPECT_TRUE(store.Flush());
  EXPECT_THAT(sink_.batches, SizeIs(1));
}

TEST_F(WriteBehindStoreTest, ARefusedWriteKeepsTheChangesForTheNextTry) {
  web::WriteBehindStore store({}, sink_, log_);
  sink_.refuse = true;
  store.Tick(0);
  store.SetInt("Money", 9);
  EXPECT_FALSE(store.Flush());
  store.Tick(1);
  store.Tick(2);
  EXPECT_EQ(store.PendingCount(), 1u);
  EXPECT_EQ(store.GetInt("Money"), 9);
  // Said once, not at every try.
  EXPECT_THAT(log_.Take(), SizeIs(1));
  sink_.refuse = false;
  store.Tick(3);
  ASSERT_THAT(sink_.batches, SizeIs(1));
  EXPECT_EQ(std::get<int32_t>(sink_.batches[0][0].value), 9);
  EXPECT_EQ(store.PendingCount(), 0u);
}

}  // namespace
}  // namespace hv::testing
