// The auto-tapper test played like a player (or a tapper) would: the texts, the presses around the
// limit, the 15-second return and what reaches the store.
#include "screens/guard/captcha.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "guard_fixture.h"
#include "screens/farm/main_menu.h"

namespace hv::testing {
namespace {

using CaptchaTest = GuardTest;

TEST_F(CaptchaTest, TextsOfEachLanguageAndEnglishForAnyOtherCode) {
  struct Case {
    const char* code;
    const char* button;
    const char* warning;
  };
  // The tags are part of the expected strings and are compared character for character, spacing
  // and capitals included, so tidying them here breaks the match.
  const Case cases[] = {
      {"ru", "Не нажимать!",
       "<color=red>Внимание!</color> Возможно вы используете кликер. Не нажимайте на красный прямоугольник, "
       "иначе получите блокировку."},
      {"en", "Don't click!",
       "<color = red> Warning! </color> You may be using a clicker. Do not click on the red rectangle, "
       "otherwise you will get a lock."},
      {"ua", "Не натискати!",
       "<Color = red> Увага! </ Color> Можливо ви використовуєте клікер. Не натискайте на червоний "
       "прямокутник, інакше отримаєте блокування."},
      {"de", "Don't click!",
       "<color = red> Warning! </color> You may be using a clicker. Do not click on the red rectangle, "
       "otherwise you will get a lock."},
      {"", "Don't click!",
       "<color = red> Warning! </color> You may be using a clicker. Do not click on the red rectangle, "
       "otherwise you will get a lock."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("language \"") + c.code + "\"");
    store.SetString("language", c.code);
    Open(SceneId::Captcha);
    EXPECT_EQ(Text("buttonText"), c.button);
    EXPECT_EQ(Text("warningText"), c.warning);
  }
}

// The cases sit on both sides of the limit. With 24 presses the stored -500 and screen 7 stay; the
// 25th replaces the value with 36000, even when 50000 was stored, so the block is set rather than
// added to or kept at the larger value.
TEST_F(CaptchaTest, TheTwentyFifthPressStoresOneHourWhateverWasStored) {
  struct Case {
    int presses;
    float storedBefore;
    float storedAfter;
    int screen;
  };
  for (Case c : {Case{24, -500, -500, 7}, Case{25, -500, 36000, 8}, Case{25, 50000, 36000, 8},
                 Case{26, -500, 36000, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.presses << " presses, blockTime " << c.storedBefore);
    store.SetFloat("blockTime", c.storedBefore);
    AwayFor(0);
    Open(SceneId::Captcha);
    // All presses within one frame: a fast tapper's presses after the 25th add nothing.
    for (int i = 0; i < c.presses; ++i) Press("redButton");
    // Checked before any frame runs, so the write has to happen inside the press; the screen
    // change gets one frame.
    EXPECT_EQ(store.GetFloat("blockTime"), c.storedAfter) << "stored by the press itself";
    Frames(1);
    EXPECT_EQ(Screen(), c.screen);
  }
}

// A frame between presses must not reset the count: it reads 24 after 24 frames, and one more
// press is enough for the block.
TEST_F(CaptchaTest, PressesAcrossFramesCountTowardsTheSameLimit) {
  Open(SceneId::Captcha);
  for (int i = 0; i < 24; ++i) {
    Press("redButton");
    Frames(1);
  }
  EXPECT_EQ(Screen(), 7);
  EXPECT_EQ(dynamic_cast<Captcha&>(*engine->Controller()).clicks, 24);
  Press("redButton");
  Frames(1);
  EXPECT_EQ(Screen(), 8);
}

TEST_F(CaptchaTest, BackToTheFarmAfterFifteenSecondsWithAFreshTapCount) {
  struct Case {
    int presses;
    double seconds;
    int screen;
  };
  for (Case c : {Case{0, 14.9, 7}, Case{0, 15.05, 1}, Case{24, 14.9, 7}, Case{24, 15.05, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.presses << " presses, " << c.seconds << " s");
    store.SetFloat("blockTime", -500);
    // Sets the last session to now, so that the farm later deducts only the time spent on this
    // screen.
    AwayFor(0);  // the farm was left just now
    Open(SceneId::Captcha);
    for (int i = 0; i < c.presses; ++i) Press("redButton");
    Wait(c.seconds);
    EXPECT_EQ(Screen(), c.screen);
    if (c.screen == 1) {
      EXPECT_EQ(dynamic_cast<MainMenu&>(*engine->Controller()).clicks, 0);
      // The farm's offline step takes the seconds spent on the test off the (expired) block.
      EXPECT_LT(store.GetFloat("blockTime"), -500);
      // Time away costs 10 units a second, so 15.05 s takes off about 150; 160 leaves roughly one
      // second of slack.
      EXPECT_GE(store.GetFloat("blockTime"), -500 - 160);
    }
  }
}

TEST_F(CaptchaTest, WritesNothingButTheBlockAndNotTheLastSession) {
  AwayFor(0);
  const std::string before = store.GetString("LastSession");
  // Cleared after AwayFor, so that the list holds only what the screen itself writes.
  store.writes.clear();
  Open(SceneId::Captcha);
  // Stays below the 15-second return, which would hand over to the farm and its own writes.
  Wait(14);
  EXPECT_TRUE(store.writes.empty());
  for (int i = 0; i < 25; ++i) Press("redButton");
  // A single entry for 25 presses shows that the first 24 write nothing.
  EXPECT_EQ(store.writes, std::vector<std::string>{"blockTime"});
  EXPECT_EQ(store.GetString("LastSession"), before);
}

TEST_F(CaptchaTest, AReturnDueInTheFrameOfTheTwentyFifthPressGoesToTheBlock) {
  Open(SceneId::Captcha);
  Wait(14.5);
  ASSERT_EQ(Screen(), 7);
  for (int i = 0; i < 25; ++i) Press("redButton");
  // 14.5 s plus this 1 s frame passes the 15-second mark while the block is already due, so both
  // screen changes compete in one frame and the block has to win.
  engine->Frame(1);  // a slow frame in which the return falls due as well
  EXPECT_EQ(Screen(), 8);
}

// Tap 4998 must leave the farm open and the next one must open the test. The test's own count then
// starts at 0, so farm taps do not use up its 25 presses.
TEST_F(CaptchaTest, The4999thTapOnTheFarmOpensTheTest) {
  Open(SceneId::MainMenu);
  for (int i = 0; i < 4998; ++i) Press("_pigButton");
  Frames(1);
  EXPECT_EQ(Screen(), 1);
  Press("_pigButton");
  Frames(1);
  EXPECT_EQ(Screen(), 7);
  EXPECT_EQ(dynamic_cast<Captcha&>(*engine->Controller()).clicks, 0);
}

}  // namespace
}  // namespace hv::testing
