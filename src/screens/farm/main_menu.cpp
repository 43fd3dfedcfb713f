/*
 * Drives the farm screen. Start loads the saved fields, finds the layout's objects, settles the
 * time spent away and starts the repeating timers. Timers and button handlers then change the
 * balances in memory only, and Update shows them and writes them to the store every frame. Cloud
 * saves go their own way, on a two-second timer and around the loading overlay. Helpers for
 * premium time, offline time and notices get the addresses of this component's fields, so they
 * work on the same state.
 */
#include "screens/farm/main_menu.h"

#include <span>

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "screens/farm/anim_pig_monet.h"
#include "screens/farm/notifications.h"
#include "screens/screen_text.h"
#include "state/format_nums_helper.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"
#include "state/store_keys.h"

namespace hv {

namespace {

// One language's texts for the screen. The table below fills the fields by position, so a new
// field must be added at the same place in every row.
struct FarmTexts {
  const char* language;
  const char* playerText;
  const char* donateText;
  const char* clickText;
  const char* timeText;
  const char* lvlUpText;
  const char* rewardFirst;  // ends with two spaces: the amount follows
  const char* rewardSecond;
  const char* infoNameText;
  const char* infoText;
  const char* exitButtonText;
  const char* reviewText;
  const char* reviewButtonText;
};

// Language() compares the first text of each row with the stored language, so these codes must
// match the saved values exactly.
constexpr FarmTexts kTexts[] = {
    {
        "ru",
        "Статистика игрока",
        "Покупки",
        "Доход за клик",
        "Пассивный доход",
        "Перейти на следующий уровень?",
        "За время отсутствия было заработано  ",
        " свиномонет. Посмотрите видео, чтобы удвоить награду.",
        "Обновление 1.0.6.5",
        "В новом обновлении 1.0.6.5 изменена формула обмена золотых пятачков на свинные монеты, исправлен "
        "недочёт, связанный с бесконечной прокачкой с помощью этого обмена.",
        "Сбросить уровень улучшений",
        "Ты уже получил несколько новых уровней! Мы были бы очень рады, если бы ты оценил наше приложение и "
        "написал отзыв в Play market.",
        "Оценить",
    },
    {
        "en",
        "Player stats",
        "Purchases",
        "Revenue per click",
        "Passive income",
        "Go to the next level?",
        "During the absence, it was earned  ",
        " pork coins. Watch the video to double your reward.",
        "Update 1.0.6.5",
        "In the new update 1.0.6.5, the formula for exchanging gold coins for pig coins has been changed, a "
        "bug associated with endless pumping through this exchange has been fixed.",
        "Reset upgrade level",
        "You already got some new levels! We would be very happy if you rate our application and write a "
        "review in the Play market.",
        "Estimate",
    },
    {
        "ua",
        "Статистика гравця",
        "Покупки",
        "Дохід за клік",
        "Пасивний дохід",
        "Перейти на наступний рівень?",
        "За час відсутності було зароблено  ",
        " свинячих монет. Подивіться відео, щоб подвоїти нагороду.",
        "Оновлення 1.0.6.5",
        "У новому оновленні 1.0.6.5 змінено формулу обміну золотих п'ятачків на свинячі монети, виправлено "
        "недолік, пов'язаний з нескінченним прокачуванням за допомогою цього обміну.",
        "Скинути рівень покращень",
        "Ти вже здобув кілька нових рівнів! Ми були б дуже раді, якби ти оцінив нашу програму і написав "
        "відгук у Play market.",
        "Оцінити",
    },
};

using M = MainMenu;

// The start's reads, in their order.
const StoreKey<M> kStartReads[] = {
    {"lvl", &M::lvl},
    {"rewardedVideoTimer", &M::rewardedVideoTimer},
    {"basicMoney", &M::basicMoney},
    {"admob", &M::admob},
    {"language", &M::language},
    {"premiumTime", &M::premiumTime},
    {"maxProfit", &M::maxProfit},
    {"lvlClickIsMax", &M::lvlClickIsMax},
    {"lvlTimeIsMax", &M::lvlTimeIsMax},
    {"pigsPerClick", &M::pigsPerClick},
    {"moneyTime", &M::moneyTime},
    {"moneyPigs", &M::moneyPigs},
    {"pigs", &M::pigs},
    {"blockTime", &M::blockTime},
};

// Every frame's writes after "LastSession", in their order; the 64-bit fields are stored as 32-bit
// floats.
const StoreKey<M> kFrameWrites[] = {
    {"admob", &M::admob},
    {"rewardedVideoTimer", &M::rewardedVideoTimer},
    {"maxProfit", &M::maxProfit},
    {"moneyPigs", &M::moneyPigs},
    {"pigs", &M::pigs},
    {"moneyTime", &M::moneyTime},
    {"premiumTime", &M::premiumTime},
};

constexpr double kIdlePeriod = 0.1;
constexpr double kCoinPeriod = 1;
constexpr double kSavePeriod = 2;
constexpr double kLoadingSeconds = 1;
constexpr double kCoinLifetime = 5;
constexpr float kReviewSeconds = 10;
// The tap count is tested with "greater than", so the 4999th tap is the first to leave for the
// test.
constexpr int32_t kTapsBeforeTest = 4998;
constexpr double kBlockThreshold = 9;

// Reads a list of object names from the settings. A missing key or a value that is no array gives
// an empty list, and entries that are not text are skipped.
std::vector<std::string> Names(const nlohmann::json& settings, const char* key) {
  std::vector<std::string> names;
  if (auto it = settings.find(key); it != settings.end() && it->is_array()) {
    for (const auto& name : *it) {
      if (name.is_string()) names.push_back(name.get<std::string>());
    }
  }
  return names;
}

}  // namespace

MainMenu::MainMenu(Platform& platform, const nlohmann::json& settings) : platform_(platform) {
  if (auto it = settings.find("nameStatus"); it != settings.end() && it->is_string()) {
    nameStatus = it->get<std::string>();
  }
  // The quoted names are the keys the operations are bound under, so renaming a method must not
  // change them. The handlers capture this component and use its current fields when they run.
  BindOperation("ButtonClick", [this] { ButtonClick(); });
  BindOperation("ToTime", [this] { ToTime(); });
  BindOperation("ToClick", [this] { ToClick(); });
  BindOperation("ToPlayer", [this] { ToPlayer(); });
  BindOperation("ToDonate", [this] { ToDonate(); });
  BindOperation("MoneyPigsOffer", [this] { MoneyPigsOffer(); });
  BindOperation("pigsOffer", [this] { pigsOffer(); });
  BindOperation("NewLvl", [this] { NewLvl(); });
  BindOperation("OnInfoButtonClick", [this] { OnInfoButtonClick(); });
  BindOperation("OnInfoBgClosed", [this] { OnInfoBgClosed(); });
  BindOperation("OnReviewButtonClick", [this] { OnReviewButtonClick(); });
  BindOperation("VideoReward", [this] { VideoReward(); });
  BindOperation("DestroyButton", [this] { DestroyButton(); });
  BindOperation("StartAnimPigMonet", [this] { StartAnimPigMonet(); });
}

void MainMenu::Start() {
  PreferenceStore& store = platform_.store;
  // Comes first because the steps below work on these fields: the premium factor, the offline
  // earnings, the block test, the language and the level.
  ReadKeys<M>(store, kStartReads, *this);

  moneyPigsText = Find("moneyPigsText");
  pigsText = Find("pigsText");
  playerText = Find("playerText");
  donateText = Find("donateText");
  timeText = Find("timeText");
  clickText = Find("clickText");
  lvlUpText = Find("lvlUpText");
  videoRewardText = Find("videoRewardText");
  infoNameText = Find("infoNameText");
  infoText = Find("infoText");
  exitButtonText = Find("exitButtonText");
  reviewText = Find("reviewText");
  reviewButtonText = Find("reviewButtonText");
  escapeReviewButtonText = Find("escapeReviewButtonText");
  rewardButton = Find("rewardButton");
  lvlUpButton = Find("lvlUpButton");
  loading = Find("loading");
  bgInfo = Find("bgInfo");
  reviewBg = Find("reviewBg");
  _pigButton = Find("_pigButton");
  for (const std::string& name : Names(Settings(), "_winterObjects")) {
    // Names not found in the layout are dropped, so the list holds no null pointers.
    if (auto* object = Find(name)) _winterObjects.push_back(object);
  }
  for (const std::string& name : Names(Settings(), "_animPigMonetPoints")) {
    // Dropping missing waypoints matters here, since the coins dereference every entry they use
    // without a check. The order of the names is the order of the flight.
    if (auto* object = Find(name)) _animPigMonetPoints.push_back(object);
  }
  if (auto it = Settings().find("_animPigMonetObj"); it != Settings().end() && it->is_string()) {
    _animPigMonetObj = GetEngine().FindTemplate(it->get<std::string>());
  }

  // The cloud manager is looked up at each call (FindCloudManager), so a missing one is harmless.
  PremiumStatus();
  // Needs the premium factor that PremiumStatus has just set. It must also run before Language,
  // which prints offlineMoney in the reward text, and it passes on blockTime, which OnBlock tests
  // next.
  OfflineTime();
  OnBlock();  // a block still running leads to the block screen
  LvlIsMax();
  CheckWinter();
  StartRepeating(*this, kIdlePeriod, [this] { IdleFarm(); });
  StartRepeating(*this, kCoinPeriod, [this] { PigMonetAnimRoutine(); });
  Language();
  // A fresh store starts the farm at level 1, which is the tutorial's level.
  if (lvl == 0) {
    lvl = 1;
    store.SetInt("lvl", 1);
  }
  // A fresh store has just been raised from 0 to 1, so it takes this path as well. There is no
  // return here: the calls below still follow the scene request.
  if (lvl == 1) LoadScene(static_cast<int>(SceneId::Education));
  SendLeaderboard(lvl);
  StartSaveDataRoutine(*this, kSavePeriod, [this] { SaveData(); });
  // At level 2 every start shows the loading overlay and saves the cloud record behind it.
  if (lvl == 2) Loading();
  InitializationMobileNotices();
}

void MainMenu::Update() {
  PreferenceStore& store = platform_.store;
  // Written every frame, not just on pause, so the stored time stays recent even if the game ends
  // without a pause call.
  WriteLastSession(store, platform_.clock);
  pigsShown_.Show(pigsText, pigs, platform_.culture);
  moneyPigsShown_.Show(moneyPigsText, moneyPigs, platform_.culture);
  // The timers and tap handler rely on this write to keep their changes. blockTime is not in the
  // table: OnBlock stores it at start.
  WriteKeys<M>(store, kFrameWrites, *this);
}

void MainMenu::OnApplicationPause(bool paused) {
  if (paused) WriteLastSession(platform_.store, platform_.clock);
}

// The factor multiplies both passive and tap income. Only a factor of 2 starts the premium
// countdown, which gets the field's address so that it works on the value Update stores.
void MainMenu::PremiumStatus() {
  premium = PremiumFactor(premiumTime);
  if (premium == 2) StartPremiumTime(*this, &premiumTime);
}

// Hands the helper pointers to this component's own fields, so its results land directly in the
// balances and timers. These must already hold the saved values.
void MainMenu::OfflineTime() {
  OfflineFields fields;
  fields.pigs = &pigs;
  fields.maxProfit = &maxProfit;
  fields.premiumTime = &premiumTime;
  fields.rewardedVideoTimer = &rewardedVideoTimer;
  fields.blockTime = &blockTime;
  fields.offlineMoney = &offlineMoney;
  // The hv:: prefix is required: inside the class the plain name would find the member function,
  // which hides the free one.
  hv::OfflineTime(premium, static_cast<float>(moneyTime), fields, platform_.store, platform_.clock,
                  platform_.log);
}

void MainMenu::OnBlock() {
  // Stored whether or not a block is running, and before the scene may change.
  platform_.store.SetFloat("blockTime", static_cast<float>(blockTime));
  // The test is strict: a blockTime of exactly 9 stays on the farm, while 9.5 leads to the block
  // screen.
  if (blockTime > kBlockThreshold) LoadScene(static_cast<int>(SceneId::Block));
}

// Called once from Start; after that, NewLvl hides the button through the callback it gives to
// LevelUp.
void MainMenu::LvlIsMax() { SetShown(lvlUpButton, LevelIsMax(lvlClickIsMax, lvlTimeIsMax)); }

void MainMenu::CheckWinter() { hv::CheckWinter(platform_.store, std::span(_winterObjects)); }

// One tick of passive income. The same amount goes to the balance and to maxProfit, so spending
// pigs does not lower the total earned.
void MainMenu::IdleFarm() {
  const double income = IdleIncome(moneyTime, premium);
  pigs += income;
  maxProfit += income;
  // Counts ticks, not seconds: at ten ticks a second, a minute on this screen adds 600.
  rewardedVideoTimer += 1;
}

void MainMenu::PigMonetAnimRoutine() { StartAnimPigMonet(); }

// Fills the labels from the row of the saved language. A language without a row changes nothing,
// so the labels keep the texts they had.
void MainMenu::Language() {
  for (const FarmTexts& t : kTexts) {
    if (language != t.language) continue;
    SetText(playerText, t.playerText);
    SetText(donateText, t.donateText);
    SetText(clickText, t.clickText);
    SetText(timeText, t.timeText);
    SetText(lvlUpText, t.lvlUpText);
    // The amount is the one found by this start's offline step and goes between the two halves;
    // the text is not refreshed later.
    SetText(videoRewardText, std::string(t.rewardFirst) +
                                 FormatNumsHelper::FormatNum(platform_.culture, offlineMoney) +
                                 t.rewardSecond);
    SetText(infoNameText, t.infoNameText);
    SetText(infoText, t.infoText);
    SetText(exitButtonText, t.exitButtonText);
    SetText(reviewText, t.reviewText);
    SetText(reviewButtonText, t.reviewButtonText);
    return;
  }
}

void MainMenu::Loading() {
  SetShown(loading, true);
  SaveData();
  // LoadingRoutine: saves again at once, then hides the overlay after a second.
  SaveData();
  // The overlay goes away on a timer, whatever the state of the cloud save.
  StartRoutine(kLoadingSeconds, [this] { SetShown(loading, false); });
}

void MainMenu::InitializationMobileNotices() {
  // The last group passes addresses rather than values, so language, premium and moneyTime must
  // stay members that live as long as the notices use them.
  hv::InitializationMobileNotices(*this, {platform_.notifications, platform_.clock, platform_.culture},
                                  {&language, &premium, &moneyTime});
}

// Counts the review panel down, one step of 0.1 seconds per call, and starts itself again with the
// remaining time. From 10 that takes about a hundred steps.
void MainMenu::ReviewBgRoutine(float value) {
  StartRoutine(0.1, [this, value] {
    const float next = value - 0.1f;
    SetText(escapeReviewButtonText, platform_.culture.FormatZeroDotZero(next));
    // Repeated subtraction of 0.1f need not land exactly on 0, so the end test also accepts a
    // value just below it.
    if (next <= 0) {
      SetShown(reviewBg, false);
      return;
    }
    ReviewBgRoutine(next);
  });
}

void MainMenu::SaveData() {
  // The manager is looked up for each call and may be absent; the save is then skipped and the
  // farm plays on from its local store.
  if (CloudManager* cloud = FindCloudManager(*this)) cloud->SaveData();
}

void MainMenu::SendLeaderboard(int score) {
  if (CloudManager* cloud = FindCloudManager(*this)) cloud->SendLeaderboard(score);
}

void MainMenu::LoadScene(int sceneId) { GetEngine().LoadScene(sceneId); }

void MainMenu::ButtonClick() {
  // The premium factor applies to pigsPerClick but not to the extra 1. With 10 per click and a
  // factor of 2 a tap earns 21, and with nothing per click it still earns 1.
  const double gain = pigsPerClick * premium + 1;
  pigs += gain;
  maxProfit += gain;
  clicks += 1;
  StartAnimPigMonet();
  // Tested after the tap has been paid, so the tap that leads to the test is credited too.
  if (clicks > kTapsBeforeTest) LoadScene(static_cast<int>(SceneId::Captcha));
}

void MainMenu::ToTime() { LoadScene(static_cast<int>(SceneId::Time)); }
void MainMenu::ToClick() { LoadScene(static_cast<int>(SceneId::Click)); }
void MainMenu::ToPlayer() { LoadScene(static_cast<int>(SceneId::Player)); }
void MainMenu::ToDonate() { LoadScene(static_cast<int>(SceneId::Donate)); }
void MainMenu::MoneyPigsOffer() { hv::MoneyPigsOffer(*this); }
void MainMenu::pigsOffer() { hv::PigsOffer(*this, platform_.store); }

void MainMenu::NewLvl() {
  // A refused level-up ends here, before any save, leaderboard post or overlay. On success the
  // callback hides the button.
  if (!LevelUp(*this, platform_.store, kFarmLevelUp, [this] { SetShown(lvlUpButton, false); })) return;
  SaveData();
  if (nameStatus == "true") SendLeaderboard(lvl);
  // lvl already holds the new level, so the review panel appears on arriving at level 5, not on
  // leaving it.
  if (lvl == 5) {
    SetShown(reviewBg, true);
    ReviewBgRoutine(kReviewSeconds);
  }
  // Runs after the new level is in place, so the saves made behind the overlay include it.
  Loading();
}

void MainMenu::OnInfoButtonClick() { SetShown(bgInfo, true); }
void MainMenu::OnInfoBgClosed() { SetShown(bgInfo, false); }

void MainMenu::OnReviewButtonClick() {
  // The countdown is not stopped here; when it runs out it merely hides the panel again.
  SetShown(reviewBg, false);
  platform_.storePage.Open();
}

void MainMenu::VideoReward() { DestroyButton(); }

void MainMenu::DestroyButton() {
  // A second call finds the pointer cleared and does nothing, so both VideoReward and the button's
  // own operation may call this.
  if (!rewardButton) return;
  // The reward text sits on the button and goes with it.
  if (videoRewardText) videoRewardText = nullptr;
  GetEngine().Destroy(rewardButton);
  // Cleared together with the text pointer above, so later code cannot reach objects that are
  // being destroyed.
  rewardButton = nullptr;
}

// Shared by the one-second timer, each tap on the pig and the bound operation. A layout without
// the template or the pig simply shows no coins.
void MainMenu::StartAnimPigMonet() {
  if (!_animPigMonetObj || !_pigButton) return;
  engine::GameObject* coin =
      GetEngine().Instantiate(*_animPigMonetObj, _pigButton->WorldPosition(), _pigButton);
  // The coin keeps the address of this list, not a copy, so the list must stay in place while
  // coins fly. A template without the component still gives a coin, which then just has no flight.
  if (auto* anim = coin->GetComponent<AnimPigMonet>()) anim->AnimPigMonetConstructor(&_animPigMonetPoints);
  // The flight itself is the coin's own component; the copy goes after its lifetime either way.
  GetEngine().Destroy(coin, kCoinLifetime);
}

}  // namespace hv
