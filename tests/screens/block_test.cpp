// The block screen: the minutes label, the countdown, time away from the game, the way back to the
// farm, the texts and what reaches the store.
#include "screens/guard/block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "guard_fixture.h"

namespace hv::testing {
namespace {

using BlockTest = GuardTest;

constexpr const char* kEm = "М";

Block& Screen8(engine::Engine& engine) { return dynamic_cast<Block&>(*engine.Controller()); }

TEST_F(BlockTest, LabelShowsTheStartedMinutesLeft) {
  struct Case {
    float blockTime;
    const char* label;
  };
  for (Case c : {Case{36000, "61"}, Case{35999, "60"}, Case{18000, "31"}, Case{600, "2"}, Case{599, "1"},
                 Case{10, "1"}}) {
    SCOPED_TRACE(::testing::Message() << "blockTime " << c.blockTime);
    store.SetFloat("blockTime", c.blockTime);
    AwayFor(0);
    Open(SceneId::Block);
    EXPECT_EQ(Text("buttonText"), std::string(c.label) + kEm);
  }
}

TEST_F(BlockTest, MinutesOfValuesBeyondTheBlockRange) {
  struct Case {
    double blockTime;
    int32_t minutes;
  };
  const double huge = 1e12;
  for (Case c : {Case{-11.5, 0}, Case{-600, 0}, Case{-1200, -1}, Case{huge, 3579140}, Case{-huge, -3579138},
                 Case{std::numeric_limits<double>::quiet_NaN(), 1}}) {
    SCOPED_TRACE(::testing::Message() << "blockTime " << c.blockTime);
    EXPECT_EQ(Block::Minutes(c.blockTime), c.minutes);
  }
}

TEST_F(BlockTest, TheLetterIsTheCyrillicEm) { EXPECT_EQ(std::string(kEm), "\xD0\x9C"); }

TEST_F(BlockTest, TextsOfEachLanguageAndEnglishForAnyOtherCode) {
  struct Case {
    const char* code;
    const char* warning;
  };
  const Case cases[] = {
      {"ru", "Вы были временно заблокированы за подозрение в использовании автокликера."},
      {"en", "You have been temporarily blocked for suspicion of using an autoclicker."},
      {"ua", "Ви були тимчасово заблоковані за підозру у використанні Автокликер."},
      {"xx", "You have been temporarily blocked for suspicion of using an autoclicker."},
      {"", "You have been temporarily blocked for suspicion of using an autoclicker."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("language \"") + c.code + "\"");
    store.SetString("language", c.code);
    store.SetFloat("blockTime", 36000);
    AwayFor(0);
    Open(SceneId::Block);
    EXPECT_EQ(Text("warningText"), c.warning);
    EXPECT_EQ(Text("buttonText"), std::string("61") + kEm) << "the same in every language";
  }
}

TEST_F(BlockTest, TimeAwayShortensTheBlock) {
  struct Case {
    double awaySeconds;
    double blockTime;
    const char* label;
  };
  // Half an hour away from a one-hour block leaves half an hour; a stamp in the future lengthens it.
  // The screen starts a frame after the stamp, so -61 s reads as -60.98 s, whole seconds -60.
  for (Case c : {Case{1800, 18000, "31"}, Case{0, 36000, "61"}, Case{-61, 36600, "62"}}) {
    SCOPED_TRACE(::testing::Message() << "away " << c.awaySeconds << " s");
    store.SetFloat("blockTime", 36000);
    AwayFor(c.awaySeconds);
    Open(SceneId::Block);
    EXPECT_EQ(Text("buttonText"), std::string(c.label) + kEm);
    Frames(5);  // not yet 0.1 s: the countdown has not stepped
    EXPECT_EQ(Screen8(*engine).blockTime, c.blockTime);
  }
}

TEST_F(BlockTest, WithoutAStoredLastSessionNothingIsTakenOff) {
  store.SetFloat("blockTime", 36000);
  Open(SceneId::Block);
  EXPECT_EQ(Screen8(*engine).blockTime, 36000);
}

TEST_F(BlockTest, CountsDownATenthEveryTenthOfASecondAndStoresEachStep) {
  store.SetFloat("blockTime", 6000);
  AwayFor(0);
  Open(SceneId::Block);
  Wait(1);
  EXPECT_EQ(store.GetFloat("blockTime"), 5990);
  EXPECT_EQ(Screen8(*engine).blockTime, 5990);
  Wait(10);
  EXPECT_EQ(store.GetFloat("blockTime"), 5890);
  EXPECT_EQ(Text("buttonText"), std::string("10") + kEm);
}

TEST_F(BlockTest, StoresTheLastSessionEveryFrame) {
  store.SetFloat("blockTime", 36000);
  AwayFor(0);
  Open(SceneId::Block);
  clock.Advance(3600);  // the wall clock moves on while the screen is shown
  Frames(1);
  EXPECT_EQ(store.GetString("LastSession"), FormatDateTime(clock.Now()));
  EXPECT_EQ(Screen8(*engine).blockTime, 36000) << "only a start takes time away off";
}

TEST_F(BlockTest, TheEndTakesTwentyMoreOffAndTheFarmLetsThePlayerStay) {
  struct Case {
    float blockTime;
    int steps;
    float stored;
  };
  // 9.5 reaches the block screen (above 9) and ends at its first step: 8.5, below 10, less 20.
  for (Case c : {Case{9.5f, 1, -11.5f}, Case{12, 3, -11}, Case{10, 1, -11}}) {
    SCOPED_TRACE(::testing::Message() << "blockTime " << c.blockTime);
    store.SetFloat("blockTime", c.blockTime);
    AwayFor(0);
    Open(SceneId::MainMenu);
    Frames(1);
    ASSERT_EQ(Screen(), 8);
    for (int i = 1; i < c.steps; ++i) {
      Wait(0.1);
      ASSERT_EQ(Screen(), 8) << "step " << i;
    }
    Wait(0.1);
    EXPECT_EQ(store.GetFloat("blockTime"), c.stored);
    Frames(1);
    EXPECT_EQ(Screen(), 1);
    Frames(2);
    EXPECT_EQ(Screen(), 1) << "the farm's block test lets the player stay";
    EXPECT_EQ(store.GetFloat("blockTime"), c.stored);
  }
}

TEST_F(BlockTest, SnowOnlyInWinter) {
  for (const char* winter : {"true", "false", ""}) {
    SCOPED_TRACE(winter);
    store.SetString("isWinter", winter);
    store.SetFloat("blockTime", 36000);
    AwayFor(0);
    Open(SceneId::Block);
    EXPECT_EQ(Shown("_snow"), std::string(winter) == "true");
  }
}

TEST_F(BlockTest, ABlockRunsOutWhileTheGameIsClosed) {
  // A failed test on the farm, then the game closed on the block screen for 50 minutes and started
  // again: the farm's start takes the time away off and opens the block screen for what is left.
  AwayFor(0);
  Open(SceneId::Captcha);
  for (int i = 0; i < 25; ++i) Press("redButton");
  Frames(2);
  ASSERT_EQ(Screen(), 8);
  clock.Advance(3000);
  Open(SceneId::MainMenu);
  Frames(1);
  ASSERT_EQ(Screen(), 8);
  EXPECT_NEAR(Screen8(*engine).blockTime, 6000, 2);
  EXPECT_EQ(Text("buttonText"), std::string("11") + kEm);
  clock.Advance(600);
  Open(SceneId::MainMenu);
  Frames(1);
  EXPECT_EQ(Screen(), 1) << "the block is over";
  EXPECT_LT(store.GetFloat("blockTime"), 10);
}

}  // namespace
}  // namespace hv::testing
