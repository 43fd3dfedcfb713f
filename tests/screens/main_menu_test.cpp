// The farm screen played like a player would: taps, navigation, panels, the timed routines and what
// reaches the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "farm_fixture.h"

namespace hv::testing {
namespace {

using MainMenuTest = FarmTest;

// Play proper starts at level 2; level 3 avoids the level-2 loading overlay's extra saves.
void Level(PreferenceStore& store, int lvl) { store.SetInt("lvl", lvl); }

// The gain is pigsPerClick, doubled when premiumTime is above zero, plus 1: 10 x 2 + 1 = 21. The 1
// stands outside the factor, so a tap without upgrades pays 1 with or without premium.
struct TapCase {
  float pigsPerClick;
  float premiumTime;
  double gain;
};

TEST_F(MainMenuTest, TapPaysUpgradesTimesPremiumPlusOne) {
  for (TapCase c : {TapCase{0, 0, 1}, TapCase{0, 600, 1}, TapCase{10, 0, 11}, TapCase{10, 600, 21}}) {
    SCOPED_TRACE(::testing::Message()
                 << "pigsPerClick " << c.pigsPerClick << " premiumTime " << c.premiumTime);
    Level(store, 3);
    store.SetFloat("pigs", 100);
    store.SetFloat("maxProfit", 500);
    store.SetFloat("pigsPerClick", c.pigsPerClick);
    store.SetFloat("premiumTime", c.premiumTime);
    StartFarm();
    Tap("_pigButton");
    EXPECT_EQ(Farm().pigs, 100 + c.gain);
    EXPECT_EQ(Farm().maxProfit, 500 + c.gain);
    Frames(1);
    EXPECT_EQ(store.GetFloat("pigs"), static_cast<float>(100 + c.gain));
  }
}

TEST_F(MainMenuTest, The4999thTapOfAStayLeadsToTheTest) {
  Level(store, 3);
  StartFarm();
  for (int i = 0; i < 4998; ++i) Farm().ButtonClick();
  Frames(1);
  EXPECT_EQ(Screen(), 1) << "4998 taps do nothing special";
  Tap("_pigButton");
  Frames(1);
  EXPECT_EQ(Screen(), 7);
}

TEST_F(MainMenuTest, TapCountStartsAgainOnEveryEntry) {
  Level(store, 3);
  StartFarm();
  for (int i = 0; i < 4998; ++i) Farm().ButtonClick();
  Frames(1);
  // The count lives in the farm object and not in the store, so a new start puts it back to zero.
  // Had it survived, the single tap below would be the 4999th and lead to screen 7.
  StartFarm();  // back from another screen
  Tap("_pigButton");
  Frames(1);
  EXPECT_EQ(Screen(), 1);
  EXPECT_EQ(Farm().clicks, 1);
}

// The offline step takes ten units off blockTime for each second away, and the check against 9
// comes after it. So 100 with 10 s away ends at 0 and the farm stays, while 200 ends at 100 and
// screen 8 comes up. The limit itself does not block: 9 stays on the farm, 9.5 does not.
TEST_F(MainMenuTest, BlockScreenWhileBlockTimeAboveNineAfterTheOfflineStep) {
  struct Case {
    float blockTime;
    double awaySeconds;  // negative: no "LastSession"
    float storedAfter;
    int screen;
  };
  for (Case c : {Case{9, -1, 9, 1}, Case{9.5f, -1, 9.5f, 8}, Case{100, 10, 0, 1}, Case{200, 10, 100, 8}}) {
    SCOPED_TRACE(::testing::Message() << "blockTime " << c.blockTime << " away " << c.awaySeconds);
    // Earlier cases leave a LastSession behind from their frame writes, and the cases without an
    // absence need that key missing.
    store = RecordingStore();
    Level(store, 3);
    store.SetFloat("blockTime", c.blockTime);
    if (c.awaySeconds >= 0) AwayFor(c.awaySeconds);
    StartFarm();
    // blockTime is not among the keys a frame writes, so the value read here has to come from the
    // start.
    EXPECT_EQ(store.GetFloat("blockTime"), c.storedAfter) << "stored by the start itself";
    Frames(1);
    EXPECT_EQ(Screen(), c.screen);
  }
}

TEST_F(MainMenuTest, LevelZeroStartStoresOneAndGoesToTheTutorialAfterFinishingItsStart) {
  // The start is not cut short when it asks for the tutorial: it raises lvl to 1 and posts that
  // level, and the first frame still writes its keys before screen 10 takes over.
  StartFarm();  // its start and its first frame run, then the switch
  EXPECT_EQ(Screen(), 10);
  EXPECT_EQ(store.GetInt("lvl"), 1);
  EXPECT_EQ(cloudCalls, (std::vector<std::string>{"SendLeaderboard 1"})) << "still posts level 1";
  EXPECT_TRUE(store.HasKey("pigs"));
  EXPECT_EQ(store.GetFloat("pigs"), 0);
  EXPECT_EQ(store.GetFloat("moneyPigs"), 0);
}

// How an absence is settled: the seconds are cut to whole ones, then credited at moneyTime each,
// up to a cap of 14400 without premium or 86400 with it. The timers ignore the cap and move by ten
// per second. For 90000 s with premium the credit is 86400 x 2 = 172800, the 2 being moneyTime and
// not the premium factor, while the timers move by 900000.
struct OfflineCase {
  const char* name;
  float premiumTime;
  double away;  // seconds
  double credit;
  // Stays at 0 when there was no premium. Otherwise it loses ten per second and may end below zero
  // without lowering the cap: 1000 left still earns the full day.
  double premiumTimeAfter;
  double rewardedVideoTimerAfter;
  double blockTimeAfter;
};

// pigs start at 1000, moneyTime 2, rewardedVideoTimer 0, blockTime 0.
TEST_F(MainMenuTest, OfflineEarningsAtStart) {
  const OfflineCase cases[] = {
      {"4 h without premium", 0, 14400, 28800, 0, 144000, -144000},
      {"a second past the cap", 0, 14401, 28800, 0, 144010, -144010},
      {"far past the cap", 0, 100000, 28800, 0, 1000000, -1000000},
      {"just under a day with premium", 1e7f, 86399, 172798, 1e7 - 863990, 863990, -863990},
      {"past a day with premium", 1e7f, 90000, 172800, 1e7 - 900000, 900000, -900000},
      {"premium running out while away", 1000, 90000, 172800, 1000 - 900000, 900000, -900000},
      {"59.9 s counts as 59", 0, 59.9, 118, 0, 590, -590},
      {"clock set back", 0, -100, -200, 0, -1000, 1000},
  };
  for (const OfflineCase& c : cases) {
    SCOPED_TRACE(c.name);
    store = RecordingStore();
    Level(store, 3);
    store.SetString("language", "en");
    store.SetFloat("pigs", 1000);
    store.SetFloat("maxProfit", 5000);
    store.SetFloat("moneyTime", 2);
    store.SetFloat("premiumTime", c.premiumTime);
    AwayFor(c.away);
    StartFarm();
    // The start's own writes and its first frame's write carry the results.
    EXPECT_EQ(store.GetFloat("pigs"), static_cast<float>(1000 + c.credit));
    EXPECT_EQ(store.GetFloat("maxProfit"), static_cast<float>(5000 + c.credit));
    EXPECT_EQ(store.GetFloat("premiumTime"), static_cast<float>(c.premiumTimeAfter));
    EXPECT_EQ(store.GetFloat("rewardedVideoTimer"), static_cast<float>(c.rewardedVideoTimerAfter));
    EXPECT_EQ(store.GetFloat("blockTime"), static_cast<float>(c.blockTimeAfter));
    // With blockTime at 1000 the block screen has replaced the farm, so there is no farm object to
    // read and the stored values above are what this case checks.
    if (c.blockTimeAfter > 9) {
      EXPECT_EQ(Screen(), 8) << "block time went up";
      continue;
    }
    MainMenu& farm = Farm();
    EXPECT_EQ(farm.pigs, 1000 + c.credit);
    EXPECT_EQ(farm.offlineMoney, c.credit);
    EXPECT_EQ(Text("videoRewardText"), "During the absence, it was earned  " +
                                           FormatNumsHelper::FormatNum(culture, c.credit) +
                                           " pork coins. Watch the video to double your reward.");
  }
}

TEST_F(MainMenuTest, UnreadableLastSessionCreditsNothingLogsOnceAndIsRepaired) {
  Level(store, 3);
  store.SetFloat("pigs", 1000);
  store.SetFloat("moneyTime", 2);
  store.SetFloat("blockTime", 5);
  // Not the form FormatDateTime writes. The clock starts at 10:00 on that day, so a successful
  // reading would have meant an hour away: 7200 pigs credited and 36000 taken off blockTime.
  store.SetString("LastSession", "23.12.2026 09:00:00");
  StartFarm();
  EXPECT_EQ(store.GetFloat("blockTime"), 5);
  EXPECT_EQ(Farm().pigs, 1000);
  EXPECT_EQ(Farm().offlineMoney, 0);
  EXPECT_EQ(Farm().rewardedVideoTimer, 0);
  EXPECT_EQ(Farm().blockTime, 5);
  // Take empties the log as it returns it, so the second call below sees just what the next frame
  // adds: nothing, once the key is readable again.
  EXPECT_EQ(log.Take().size(), 1u);
  // The clock moves on after the frame, so the write carries a time one frame behind clock.Now().
  EXPECT_EQ(store.GetString("LastSession"), FormatDateTime(AddSeconds(clock.Now(), -1.0 / kFps)))
      << "repaired by the first frame's write";
  Frames(1);
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(MainMenuTest, NoLastSessionMeansNoCreditAndTheFullRewardText) {
  Level(store, 3);
  store.SetString("language", "en");
  store.SetFloat("moneyTime", 2);
  StartFarm();
  EXPECT_EQ(Farm().offlineMoney, 0);
  EXPECT_EQ(Text("videoRewardText"),
            "During the absence, it was earned  0 pork coins. Watch the video to double your reward.");
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(MainMenuTest, EveryFrameWritesLastSessionThenTheKeysInOrder) {
  Level(store, 3);
  store.SetInt("admob", 7);
  store.SetFloat("pigs", 1234567);
  store.SetFloat("moneyPigs", 3);
  StartFarm();
  // Drops the start's own writes so that the list holds one frame alone. The comparison is exact:
  // a key added, left out or moved in the frame's write fails here.
  store.writes.clear();
  Frames(1);
  EXPECT_EQ(store.writes, (std::vector<std::string>{"LastSession", "admob", "rewardedVideoTimer", "maxProfit",
                                                    "moneyPigs", "pigs", "moneyTime", "premiumTime"}));
  EXPECT_EQ(store.GetString("LastSession"), FormatDateTime(AddSeconds(clock.Now(), -1.0 / kFps)));
  EXPECT_EQ(store.GetInt("admob"), 7);
  EXPECT_EQ(Text("pigsText"), "1.2M");
  EXPECT_EQ(Text("moneyPigsText"), "3");
}

TEST_F(MainMenuTest, PauseStoresLastSessionAndResumeDoesNothing) {
  Level(store, 3);
  StartFarm();
  Frames(1);
  // The hour passes without a frame, so the pause has to store clock.Now() itself and not a time
  // one frame behind.
  clock.Advance(3600);
  store.writes.clear();
  engine->SetPaused(true);
  EXPECT_EQ(store.writes, std::vector<std::string>{"LastSession"});
  EXPECT_EQ(store.GetString("LastSession"), FormatDateTime(clock.Now()));
  store.writes.clear();
  engine->SetPaused(false);
  EXPECT_TRUE(store.writes.empty());
}

TEST_F(MainMenuTest, PassiveIncomeIsCountedIn64Bits) {
  Level(store, 3);
  store.SetFloat("pigs", 16777216);  // 2^24: a 32-bit sum would lose every half coin
  store.SetFloat("moneyTime", 5);
  StartFarm();
  // Passive income arrives ten times a second, a tenth of moneyTime at a time. The extra 0.05 s
  // keeps the end of the wait clear of a step, so the tenth has run and the eleventh has not.
  Wait(1.05);
  // This timer begins at 0 and grows by one per step, so it serves as the step counter: 10 x 0.5 =
  // 5 pigs on top of 2^24.
  const double steps = Farm().rewardedVideoTimer;
  EXPECT_EQ(steps, 10);
  EXPECT_EQ(Farm().pigs, 16777216 + 0.5 * steps);
  EXPECT_EQ(Farm().maxProfit, 0.5 * steps);
}

TEST_F(MainMenuTest, PremiumFoundAtStartCountsDownBelowZeroAndKeepsTheFactor) {
  Level(store, 3);
  store.SetFloat("premiumTime", 5);
  store.SetFloat("moneyTime", 1);
  store.SetFloat("pigsPerClick", 10);
  StartFarm();
  // The factor is settled at the start. Ten steps take premiumTime from 5 to -5, yet the income
  // steps past zero and the tap afterwards are still doubled.
  Wait(1.05);
  EXPECT_EQ(Farm().premiumTime, -5);
  const double before = Farm().pigs;
  EXPECT_NEAR(before, 2.0, 1e-12) << "10 steps of 1 / 10 x 2";
  Tap("_pigButton");
  EXPECT_EQ(Farm().pigs - before, 21);
}

TEST_F(MainMenuTest, NoPremiumMeansNoCountdown) {
  Level(store, 3);
  store.SetFloat("premiumTime", -3);
  StartFarm();
  Wait(1);
  EXPECT_EQ(Farm().premium, 1);
  EXPECT_EQ(Farm().premiumTime, -3);
}

TEST_F(MainMenuTest, SavesEveryTwoSecondsAndPostsTheLevelAtStart) {
  Level(store, 3);
  StartFarm();
  EXPECT_EQ(cloudCalls, std::vector<std::string>{"SendLeaderboard 3"});
  // The waits stop a tenth of a second before and after the two-second mark, so no check falls on
  // the frame where a save is due. In all 4.1 s pass, which makes two saves; at level 3 the start
  // makes none.
  Wait(1.9);
  EXPECT_EQ(cloudCalls.size(), 1u);
  Wait(0.2);
  EXPECT_EQ(cloudCalls.size(), 2u);
  Wait(2);
  EXPECT_EQ(cloudCalls, (std::vector<std::string>{"SendLeaderboard 3", "SaveData", "SaveData"}));
}

TEST_F(MainMenuTest, LevelTwoShowsTheLoadingOverlayForASecondAndSavesTwice) {
  Level(store, 2);
  StartFarm();
  EXPECT_EQ(cloudCalls, (std::vector<std::string>{"SendLeaderboard 2", "SaveData", "SaveData"}));
  EXPECT_TRUE(Shown("loading"));
  Wait(0.9);
  EXPECT_TRUE(Shown("loading"));
  Wait(0.2);
  EXPECT_FALSE(Shown("loading"));
}

TEST_F(MainMenuTest, LevelThreeHasNoLoadingOverlay) {
  Level(store, 3);
  StartFarm();
  EXPECT_FALSE(Shown("loading"));
}

// A level 2 start and three seconds of play pass through the level post, the start's two saves and
// a timed save, none of which may need the manager. The level-up afterwards must still reach the
// store.
TEST_F(MainMenuTest, MissingCloudManagerIsTolerated) {
  withCloud = false;
  Level(store, 2);
  store.SetInt("lvlClickIsMax", 1);
  store.SetInt("lvlTimeIsMax", 1);
  StartFarm();
  Wait(3);
  Tap("lvlUpButton");
  Frames(1);
  EXPECT_EQ(store.GetInt("lvl"), 3);
  EXPECT_TRUE(cloudCalls.empty());
}

TEST_F(MainMenuTest, LevelUpButtonOnlyWhenBothShopsAreAtMaximum) {
  struct Case {
    int click, time;
    bool shown;
  };
  // Both keys have to be exactly 1; the last case shows that another non-zero value does not count
  // as the maximum.
  for (Case c :
       {Case{1, 1, true}, Case{1, 0, false}, Case{0, 1, false}, Case{0, 0, false}, Case{2, 1, false}}) {
    SCOPED_TRACE(::testing::Message() << c.click << " " << c.time);
    Level(store, 3);
    store.SetInt("lvlClickIsMax", c.click);
    store.SetInt("lvlTimeIsMax", c.time);
    StartFarm();
    EXPECT_EQ(Shown("lvlUpButton"), c.shown);
  }
}

TEST_F(MainMenuTest, TextsOfEachLanguage) {
  struct Case {
    const char* language;
    const char* player;
    const char* donate;
    const char* click;
    const char* time;
    const char* lvlUp;
    const char* reward;
    const char* infoName;
    const char* exit;
    const char* reviewButton;
  };
  const Case cases[] = {
      {"ru", "Статистика игрока", "Покупки", "Доход за клик", "Пассивный доход",
       "Перейти на следующий уровень?",
       "За время отсутствия было заработано  0 свиномонет. Посмотрите видео, чтобы удвоить награду.",
       "Обновление 1.0.6.5", "Сбросить уровень улучшений", "Оценить"},
      {"en", "Player stats", "Purchases", "Revenue per click", "Passive income", "Go to the next level?",
       "During the absence, it was earned  0 pork coins. Watch the video to double your reward.",
       "Update 1.0.6.5", "Reset upgrade level", "Estimate"},
      {"ua", "Статистика гравця", "Покупки", "Дохід за клік", "Пасивний дохід",
       "Перейти на наступний рівень?",
       "За час відсутності було зароблено  0 свинячих монет. Подивіться відео, щоб подвоїти нагороду.",
       "Оновлення 1.0.6.5", "Скинути рівень покращень", "Оцінити"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Level(store, 3);
    store.SetString("language", c.language);
    StartFarm();
    EXPECT_EQ(Text("playerText"), c.player);
    EXPECT_EQ(Text("donateText"), c.donate);
    EXPECT_EQ(Text("clickText"), c.click);
    EXPECT_EQ(Text("timeText"), c.time);
    EXPECT_EQ(Text("lvlUpText"), c.lvlUp);
    EXPECT_EQ(Text("videoRewardText"), c.reward);
    EXPECT_EQ(Text("infoNameText"), c.infoName);
    EXPECT_EQ(Text("exitButtonText"), c.exit);
    EXPECT_EQ(Text("reviewButtonText"), c.reviewButton);
  }
  store.SetString("language", "ua");
  StartFarm();
  EXPECT_EQ(
      Text("infoText"),
      "У новому оновленні 1.0.6.5 змінено формулу обміну золотих п'ятачків на свинячі монети, виправлено "
      "недолік, пов'язаний з нескінченним прокачуванням за допомогою цього обміну.");
  EXPECT_EQ(Text("reviewText"),
            "Ти вже здобув кілька нових рівнів! Ми були б дуже раді, якби ти оцінив нашу програму і написав "
            "відгук у Play market.");
}

TEST_F(MainMenuTest, AnotherLanguageCodeLeavesTheLayoutTexts) {
  Level(store, 3);
  store.SetString("language", "de");
  auto layoutTexts = [this] {
    std::vector<std::string> texts;
    for (const char* name : {"playerText", "videoRewardText", "infoText", "reviewText", "lvlUpText"}) {
      texts.push_back(Text(name));
    }
    return texts;
  };
  StartFarm();
  std::vector<std::string> shown = layoutTexts();
  store.SetString("language", "");
  StartFarm();
  EXPECT_EQ(layoutTexts(), shown);
  EXPECT_EQ(Text("videoRewardText"), "") << "the layout's own text, not a half-built reward line";
}

TEST_F(MainMenuTest, WinterShowsEveryWinterObject) {
  for (const char* isWinter : {"true", "false", ""}) {
    SCOPED_TRACE(isWinter);
    Level(store, 3);
    store.SetString("isWinter", isWinter);
    StartFarm();
    for (const char* name : {"snow", "winterRoof", "winterTree"}) {
      EXPECT_EQ(Shown(name), std::string(isWinter) == "true") << name;
    }
  }
}

TEST_F(MainMenuTest, NavigationButtons) {
  struct Case {
    const char* button;
    int screen;
  };
  for (Case c : {Case{"ToTimeButton", 2}, Case{"ToClickButton", 3}, Case{"ToPlayerButton", 4},
                 Case{"ToDonateButton", 5}, Case{"MoneyPigsOfferButton", 5}}) {
    SCOPED_TRACE(c.button);
    Level(store, 3);
    StartFarm();
    Tap(c.button);
    Frames(1);
    EXPECT_EQ(Screen(), c.screen);
    EXPECT_EQ(store.GetString("isOffer"), "");
  }
  StartFarm();
  Tap("pigsOfferButton");
  // Read before the frame runs: the tap itself writes the key, so it is already in the store when
  // the next screen starts.
  EXPECT_EQ(store.GetString("isOffer"), "true");
  Frames(1);
  EXPECT_EQ(Screen(), 5);
}

TEST_F(MainMenuTest, InfoReviewAndRewardPanels) {
  Level(store, 3);
  StartFarm();
  EXPECT_FALSE(Shown("bgInfo"));
  Tap("infoButton");
  EXPECT_TRUE(Shown("bgInfo"));
  Tap("closeInfoButton");
  EXPECT_FALSE(Shown("bgInfo"));

  Object("reviewBg").SetActive(true);
  Tap("reviewButton");
  EXPECT_FALSE(Shown("reviewBg"));
  EXPECT_EQ(storePage.openCount, 1);

  const double pigs = Farm().pigs;
  Tap("rewardButton");
  Frames(1);
  EXPECT_EQ(engine->Find("rewardButton"), nullptr);
  EXPECT_EQ(Farm().pigs, pigs) << "no video, nothing credited";
}

// Lists the coins alive under the pig. Other children are passed over by name, and a destroyed
// coin can still be among the children, hence the Destroyed check. Ids are kept instead of
// pointers, since a new coin may be placed at the address of one that is gone.
std::vector<uint64_t> CoinIds(engine::GameObject& pig) {
  std::vector<uint64_t> ids;
  for (engine::GameObject* child : pig.Children()) {
    if (!child->Destroyed() && child->name == "_animPigMonetObj") ids.push_back(child->Id());
  }
  return ids;
}

// A coin may end early, when its shrinking lands exactly on its last size; five seconds is the most.
TEST_F(MainMenuTest, CoinsFlyFromThePigAndGoWithinFiveSeconds) {
  Level(store, 3);
  StartFarm();
  engine::GameObject& pig = Object("_pigButton");
  EXPECT_TRUE(CoinIds(pig).empty());
  Tap("_pigButton");
  Tap("_pigButton");
  std::vector<uint64_t> tapped = CoinIds(pig);
  ASSERT_EQ(tapped.size(), 2u) << "one coin per tap";
  Wait(1.05);
  std::vector<uint64_t> afterOneSecond = CoinIds(pig);
  EXPECT_EQ(afterOneSecond.size(), 3u) << "one more every second on its own";
  Wait(4.05);  // 5.1 s after the taps
  // The farm goes on making a coin a second, so the pig is not bare at this point. The check
  // follows the two tapped ids instead of expecting an empty list.
  for (uint64_t id : CoinIds(pig)) {
    EXPECT_EQ(std::count(tapped.begin(), tapped.end(), id), 0) << "a tapped coin outlived five seconds";
  }
}

// An auto-tapper, a tap every third frame: coins come at a steady pace and each lives at most five
// seconds, so after a few seconds the coins and routines alive repeat from second to second, however
// long the tapping goes on. Waits that end at one instant of play (a shrink step and a growth step begun
// six frames before it) once ran in an order that turned with the rounding of play time, and past 32 s
// of play coins stopped landing on their last size and lived on, the routines alive five times as many.
TEST_F(MainMenuTest, UnderAnAutoTapperCoinsAndRoutinesAliveStayAtTheirPace) {
  Level(store, 3);
  StartFarm();
  engine::GameObject& pig = Object("_pigButton");
  // Twenty taps with three frames after each make 60 frames, one second of play. The seventy
  // rounds below give 1400 taps, well under the 4999 that would lead away from the farm.
  auto tapForASecond = [&] {
    for (int tap = 0; tap < 20; ++tap) {
      Tap("_pigButton");
      Frames(3);
    }
  };
  // Coins live up to five seconds, so ten seconds of tapping bring the counts to their steady
  // level before the peaks are taken. Later samples fall at the same point of the tapping rhythm,
  // which is why they can be held to those peaks without a margin.
  for (int second = 0; second < 10; ++second) tapForASecond();
  size_t coins = 0;
  size_t routines = 0;
  for (int second = 10; second < 20; ++second) {
    tapForASecond();
    coins = std::max(coins, CoinIds(pig).size());
    routines = std::max(routines, engine->LiveRoutineCount());
  }
  for (int second = 20; second < 70; ++second) {
    tapForASecond();
    ASSERT_LE(CoinIds(pig).size(), coins) << "after " << second << " s of tapping";
    ASSERT_LE(engine->LiveRoutineCount(), routines) << "after " << second << " s of tapping";
  }
}

}  // namespace
}  // namespace hv::testing
