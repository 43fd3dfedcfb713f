/*
 * Runs the statistics screen on a working copy of the saved record. Start loads the store into
 * fields, credits the time away to them, settles the premium factor and only then sets the texts
 * that depend on these. From there a repeating step adds income to the fields, while Update shows
 * both balances and writes the changing fields back each frame. The fields therefore rule while
 * the screen runs: a balance changed only in the store is overwritten by the next Update.
 */
#include "screens/player/player.h"

#include <limits>
#include <span>
#include <string_view>

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "screens/screen_text.h"
#include "state/format_nums_helper.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"

namespace hv {

namespace {

// The tables below fill this by position, and the pieces share one type, so two swapped entries
// would still compile and show under the wrong label.
struct PlayerTexts {
  std::string_view lvlCaption;  // the level follows without a blank
  std::string_view pigsPerClickText;
  std::string_view moneyTimeText;
  std::string_view maxSpentMoneyText;
  std::string_view maxProfitText;
  std::string_view TopFarmersText;
  std::string_view noPremium;
  std::string_view premiumFirst;  // then days, the day piece, hours, the hour piece
  std::string_view dayPiece;
  std::string_view hourPiece;
  std::string_view educationText;
};

// The Ukrainian "spent" caption begins with a Latin D; the Cyrillic day and hour pieces are letters
// of their own alphabet.
constexpr PlayerTexts kEnglish = {
    "Level:",
    "Per click: ",
    "Passively: ",
    "Spent:",
    "Bonus:",
    "Top players",
    "No premium",
    "Valid for ",
    "D ",
    "H",
    "Here you can find your statistics. Passive - your passive income per second. Per click - your income "
    "per click. Bonus coins that are returned to you with each level are reduced when you switch to the next "
    "lvl. Spent - coins you spent on upgrades.",
};
constexpr PlayerTexts kRussian = {
    "Уровень:",
    "За клик: ",
    "Пассивно: ",
    "Потрачено:",
    "Бонус:",
    "Топ игроков",
    "Премиум отсутствует",
    "Действует ",
    "Д ",
    "Ч",
    "Тут ты найдёшь свою статистику. Пассивно - твой пассивный доход в секунду.  За клик - твой доход за "
    "один клик. Бонус - монеты, которые возвращаются к тебе с каждым уровенем, уменьшаются при переходе на "
    "следующий лвл. Потрачено - монеты, которые ты потратил на улучшения.",
};
constexpr PlayerTexts kUkrainian = {
    "Рівень:",
    "За клік: ",
    "Пасивно: ",
    "Dитрачено:",
    "Бонус:",
    "Провідних гравців",
    "Преміум відсутня",
    "Діє ",
    "Д ",
    "Ч",
    "Тут ти знайдеш свою статистику. Пасивно - твій пасивний дохід в секунду. За клік - твій дохід за один "
    "клік. Бонус-монети, які повертаються до тебе з кожним рівнем, зменшуються при переході на наступний "
    "лвл. Витрачено - монети, які ти витратив на поліпшення.",
};

// The idle step runs ten times a second, and premiumTime counts in the same tenths: a day is 24 *
// 3600 * 10 = 864000 of them.
constexpr double kIdlePeriod = 0.1;
constexpr double kSavePeriod = 2;
constexpr int64_t kTenthsPerDay = 864000;
constexpr int64_t kTenthsPerHour = 36000;

// 2^63 itself is out of range, so the upper test includes it; -2^63 is exactly INT64_MIN, so the
// lower test lets it through to the conversion.
int64_t WholeTenths(double tenths) {
  constexpr double kBeyond = 0x1p63;  // the first double above INT64_MAX
  if (tenths >= kBeyond) return std::numeric_limits<int64_t>::max();
  if (tenths < -kBeyond) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(tenths);
}

// Factor 1 means no premium, whatever time is stored. Otherwise 1000000 tenths give 1 day, the
// remaining 136000 give 3 hours, and the English text is "Valid for 1D 3H".
std::string PremiumText(const PlayerTexts& t, int32_t premium, double premiumTime) {
  if (premium == 1) return std::string(t.noPremium);
  // Truncated toward zero; a countdown that ran below 0 on this screen shows 0 days and 0 hours. A
  // stored time beyond the 64-bit range (a damaged record, infinity) is taken at the range's end, as
  // converting it would be undefined.
  const int64_t whole = WholeTenths(premiumTime);
  const int64_t days = whole / kTenthsPerDay;
  const int64_t hours = (whole - days * kTenthsPerDay) / kTenthsPerHour;
  return std::string(t.premiumFirst) + std::to_string(days) + std::string(t.dayPiece) +
         std::to_string(hours) + std::string(t.hourPiece);
}

}  // namespace

Player::Player(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {
  // Buttons reach these methods through the strings, so renaming a method must leave its string
  // unchanged.
  BindOperation("ToMenu", [this] { ToMenu(); });
  BindOperation("ToSettings", [this] { ToSettings(); });
  BindOperation("ShowLeaderBoard", [this] { ShowLeaderBoard(); });
  BindOperation("MoneyPigsOffer", [this] { MoneyPigsOffer(); });
  BindOperation("pigsOffer", [this] { pigsOffer(); });
  BindOperation("EducationEvent", [this] { EducationEvent(); });
}

void Player::Start() {
  PreferenceStore& store = platform_.store;
  lvlText = Find("lvlText");
  pigsText = Find("pigsText");
  moneyPigsText = Find("moneyPigsText");
  nicknameText = Find("nicknameText");
  premiumText = Find("premiumText");
  educationText = Find("educationText");
  TopFarmersText = Find("TopFarmersText");
  pigsPerClickText = Find("pigsPerClickText");
  pigsPerClickText2 = Find("pigsPerClickText2");
  moneyTimeText = Find("moneyTimeText");
  moneyTimeText2 = Find("moneyTimeText2");
  maxSpentMoneyText = Find("maxSpentMoneyText");
  maxSpentMoneyText2 = Find("maxSpentMoneyText2");
  maxProfitText = Find("maxProfitText");
  maxProfitText2 = Find("maxProfitText2");
  educationBg = Find("educationBg");
  _snow = Find("snow");

  educationStagePlayer = store.GetInt("educationStagePlayer");
  // From 1 on the hint has been closed before; at 0 its visibility stays as the layout sets it.
  if (educationStagePlayer > 0) SetShown(educationBg, false);
  rewardedVideoTimer = store.GetFloat("rewardedVideoTimer");
  basicMoney = store.GetFloat("basicMoney");
  premiumTime = store.GetFloat("premiumTime");
  language = store.GetString("language");
  premium = store.GetInt("premium");
  lvl = store.GetInt("lvl");
  pigs = store.GetFloat("pigs");
  moneyPigs = store.GetFloat("moneyPigs");
  pigsPerClick = store.GetFloat("pigsPerClick");
  moneyTime = store.GetFloat("moneyTime");
  maxSpentMoney = store.GetFloat("maxSpentMoney");
  nickname = store.GetString("nickname");
  SetText(nicknameText, nickname);
  // Must follow the reads, which would otherwise overwrite the credit, and come before the first
  // Update replaces "LastSession".
  OfflineTime();
  StartRepeating(*this, kIdlePeriod, [this] { IdleFarm(); });
  // Comes after the credit, which can change premiumTime, and before Language, which multiplies by
  // the factor and picks the premium line from it.
  PremiumStatus();
  Language();
  CheckWinter();
  StartSaveDataRoutine(*this, kSavePeriod, [this] { SaveData(); });
}

void Player::Update() {
  PreferenceStore& store = platform_.store;
  WriteLastSession(store, platform_.clock);
  SetText(pigsText, FormatNumsHelper::FormatNum(platform_.culture, pigs));
  SetText(moneyPigsText, FormatNumsHelper::FormatNum(platform_.culture, moneyPigs));
  // The fields are doubles but are stored as 32-bit floats, exact for whole numbers up to
  // 16777216: a balance of 16777217 is read back as 16777216 on the next Start.
  store.SetFloat("rewardedVideoTimer", static_cast<float>(rewardedVideoTimer));
  store.SetFloat("pigs", static_cast<float>(pigs));
  store.SetFloat("moneyPigs", static_cast<float>(moneyPigs));
  store.SetInt("premium", premium);
  store.SetFloat("premiumTime", static_cast<float>(premiumTime));
}

void Player::OnApplicationPause(bool paused) {
  // Only the time is stored here; the balances in the store are those of the last Update.
  if (paused) WriteLastSession(platform_.store, platform_.clock);
}

void Player::OfflineTime() {
  OfflineFields fields;
  // The pointers let the credit land in the members directly. moneyPigs is not handed over, so
  // time away does not change that field.
  fields.pigs = &pigs;
  fields.premiumTime = &premiumTime;
  fields.rewardedVideoTimer = &rewardedVideoTimer;
  // The hv:: is needed because the member of the same name hides the free function.
  hv::OfflineTime(premium, static_cast<float>(moneyTime), fields, platform_.store, platform_.clock,
                  platform_.log);
}

void Player::IdleFarm() {
  pigs += IdleIncome(moneyTime, premium);
  // Counts idle steps, not seconds: a minute on this screen adds 600.
  rewardedVideoTimer += 1;
}

void Player::PremiumStatus() {
  // Replaces the stored factor, which until here served only the offline credit, with the one that
  // follows from the time left. The countdown gets the field's address, so it works on the value
  // that Update stores.
  premium = PremiumFactor(premiumTime);
  if (premium == 2) StartPremiumTime(*this, &premiumTime);
}

void Player::Language() {
  const PlayerTexts* t = ForLanguage(language, kRussian, kEnglish, kUkrainian);
  // The level and the premium line are joined to their captions, so an unknown language code
  // leaves these two unset as well.
  if (t) {
    SetText(lvlText, std::string(t->lvlCaption) + std::to_string(lvl));
    SetText(pigsPerClickText, std::string(t->pigsPerClickText));
    SetText(moneyTimeText, std::string(t->moneyTimeText));
    SetText(maxSpentMoneyText, std::string(t->maxSpentMoneyText));
    SetText(maxProfitText, std::string(t->maxProfitText));
    SetText(TopFarmersText, std::string(t->TopFarmersText));
    SetText(educationText, std::string(t->educationText));
    SetText(premiumText, PremiumText(*t, premium, premiumTime));
  }
  const Culture& culture = platform_.culture;
  // The flat 1 is added after the factor, so premium does not double it: a pigsPerClick of 4 shows
  // 5 at factor 1 and 9 at factor 2.
  SetText(pigsPerClickText2, FormatNumsHelper::FormatNum(culture, pigsPerClick * premium + 1));
  SetText(moneyTimeText2, FormatNumsHelper::FormatNum(culture, moneyTime * premium));
  SetText(maxSpentMoneyText2, FormatNumsHelper::FormatNum(culture, maxSpentMoney));
  // The bonus shown is basicMoney, despite the label's name.
  SetText(maxProfitText2, FormatNumsHelper::FormatNum(culture, basicMoney));
}

void Player::CheckWinter() {
  engine::GameObject* const winter[] = {_snow};
  hv::CheckWinter(platform_.store, std::span(winter));
}

void Player::SaveData() {
  // Without a cloud manager this turn is skipped, and the routine tries again after the next
  // period.
  if (CloudManager* cloud = FindCloudManager(*this)) cloud->SaveData();
}

void Player::ToMenu() { GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu)); }
void Player::ToSettings() { GetEngine().LoadScene(static_cast<int>(SceneId::ChangeLaguage)); }
void Player::ShowLeaderBoard() { GetEngine().LoadScene(static_cast<int>(SceneId::Leaderboard)); }
void Player::MoneyPigsOffer() { hv::MoneyPigsOffer(*this); }
void Player::pigsOffer() { hv::PigsOffer(*this, platform_.store); }

void Player::EducationEvent() {
  // Stored at once because Update does not write this key; going from 0 to 1 is what keeps the
  // hint hidden on later visits.
  educationStagePlayer += 1;
  platform_.store.SetInt("educationStagePlayer", educationStagePlayer);
  Language();
  SetShown(educationBg, false);
}

}  // namespace hv
