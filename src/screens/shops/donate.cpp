/*
 * Runs the premium shop by loading the player's amounts from the store into fields, changing them
 * there, and writing them back on every frame. Three things change the fields: the idle tick and
 * premium countdown that Start sets going, the offline catch-up that Start runs once, and the two
 * purchases, PremiumByPigs and TradeOffer. The exchange amount passes from the input field through
 * CorrectOfferField into moneyPigsOffer, and TradeOffer acts on that number rather than on the
 * text. Start must load the fields before it calls anything else, because the catch-up, the labels
 * and the exchange panel all work from them.
 */
#include "screens/shops/donate.h"

#include <cmath>
#include <optional>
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

// The three language tables fill these members by position, so a member that is moved, added or
// removed here needs the same change in each table. The views point at string literals, which live
// as long as the program.
struct DonateTexts {
  std::string_view premumText1;
  std::string_view premiumText2;
  std::string_view specialText;
  std::string_view premiumBuyText;
  std::string_view tradeOfferFirst;  // the rate follows
  std::string_view tradeOfferSecond;
  std::string_view adErrorText;
  std::string_view tradeOfferButtonText;
  std::string_view educationHint;        // until the hint has been closed
  std::string_view educationVideoFirst;  // then: the reward per view follows
  std::string_view educationVideoSecond;
};

// The runs of blanks line the items up on the panels; they belong to the texts. Russian and Ukrainian
// "Х2" begin with a Cyrillic letter, the English "сoins" with a Cyrillic one too.
constexpr DonateTexts kRussian = {
    "Почувствуй себя особенным с премиум аккаунтом!",
    "- Х2 доход!                  - Доход в фоновом режиме теперь 24 часа!             - Отсутствие рекламы!",
    "- 90 дней премиума!               - 12к золотых пятаков!                  - Специальное предложение!",
    "Вы уверены, что хотите купить 30 дней премиума за 600 золотых пятачков?",
    "Вы хотите обменять золотые пятаки на свиномонеты? На данный момент за один золотой пятачок вы получите ",
    " свиномонет. Хотите ли вы перевести золотые пятачки в монеты?",
    "Ошибка показа рекламы. Попробуйте через несколько минут.",
    "Обменник",
    "В этой вкладке ты можешь получать золотые пятаки за просмотр рекламы. Ты можешь обменять золотые пятаки "
    "на свиномонеты, нажав на значок свиномонет сверху.  Монеты, которые ты обменяешь останутся в виде "
    "бонуса на следующий уровень. Этот бонус будет уменьшаться с каждым новым уровнем.",
    "На данный момент ты можешь посмотреть рекламу  раз(а), получив за каждый просмотр ",
    " золотых пятачка. нажми на кнопку с надписью Video для просмотра рекламы.",
};
constexpr DonateTexts kEnglish = {
    "Feel yourself special with a premium account!",
    "- X2 income!                 - Income in the background is now 24 hours!                       - No "
    "ads!",
    "- 90 days of premium!                 - 12k gold nickels!                 - Special offer!",
    "Are you sure you want to buy 30 days of premium for 600 gold piglets?",
    "Do you want to exchange gold nickels for pig coins? At the moment, for one golden piglet you will get ",
    " pigmonet. Do you want to convert gold coins into coins?",
    "Ad display error. Try again in a few minutes.",
    "exchanger",
    "In this tab, you can get gold nickels for watching ads. You can exchange gold coins for pig coins by "
    "clicking on the pig coins icon at the top. The coins that you exchange will remain as a bonus for the "
    "next level. This bonus will decrease with each new level.",
    "At the moment you can watch the advertisement  times, having received ",
    " сoins for each view. Press the button labeled Video to view the advertisement.",
};
constexpr DonateTexts kUkrainian = {
    "Відчуй себе особливим з преміум акаунтом!",
    "- Х2 дохід!                  - Дохід у фоновому режимі тепер 24 години!                        - "
    "Відсутність реклами!",
    "- 90 днів преміум!                - 12к золотих п'ятаків!                     - Спеціальна пропозиція!",
    "ви впевнені, що хочете купити 30 днів Преміуму за 600 золотих п'ятачків?",
    "Ви хочете обміняти золоті п'ятаки на свиномонети? На даний момент за один золотий п'ятачок ви "
    "отримаєте ",
    "свинячі монети. Чи хотіли б ви перевести золоті п'ятачки в монети?",
    "Помилка показу реклами. Спробуйте за кілька хвилин.",
    "Обмінник",
    "У цій вкладці ти можеш отримати золоті п'ятаки за перегляд реклами. Ти можеш обміняти золоті п'ятаки на "
    "свиномонети, натиснувши на свиномонет значок зверху. Монети, які ти обміняєш, залишаться у вигляді "
    "бонусу на наступний рівень. Цей бонус зменшуватиметься з кожним новим рівнем.",
    "На даний момент ти можеш подивитися рекламу  раз(а), отримавши за кожен перегляд ",
    " монети. Натисни на кнопку з написом Video для перегляду реклами.",
};

// Kept as text because it is only joined into the education label; the balances are not computed
// from it.
constexpr const char* kRewardPerView = "3";
// In seconds. Each tick adds the result of IdleIncome without scaling it by elapsed time, so a
// different period here would change how much the farm earns per second.
constexpr double kIdlePeriod = 0.1;
constexpr double kSavePeriod = 2;

}  // namespace

// The strings are the names by which the screen's buttons reach these methods, so renaming a
// method must leave its string alone. The settings are not used.
Donate::Donate(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {
  BindOperation("PremiumBg", [this] { PremiumBg(); });
  BindOperation("ExitPremiumBg", [this] { ExitPremiumBg(); });
  BindOperation("PremiumByPigs", [this] { PremiumByPigs(); });
  BindOperation("TradeOfferBg", [this] { TradeOfferBg(); });
  BindOperation("MoneyPigsOffer", [this] { MoneyPigsOffer(); });
  BindOperation("TradeOffer", [this] { TradeOffer(); });
  BindOperation("ExitTradeOffer", [this] { ExitTradeOffer(); });
  BindOperation("VideoReward", [this] { VideoReward(); });
  BindOperation("ExitAdErrorBg", [this] { ExitAdErrorBg(); });
  BindOperation("EducationEvent", [this] { EducationEvent(); });
  BindOperation("ToMenu", [this] { ToMenu(); });
}

// The square root makes the rate grow more slowly than the level: level 1 gives 93774 pig coins
// per piglet, level 4 gives 187548 and level 9 gives 281322.
double Donate::Rate() const { return std::sqrt(static_cast<double>(lvl)) * kRatePerPiglet; }

void Donate::Start() {
  PreferenceStore& store = platform_.store;
  pigsText = Find("pigsText");
  moneyPigsText = Find("moneyPigsText");
  premumText1 = Find("premumText1");
  premiumText2 = Find("premiumText2");
  specialText = Find("specialText");
  premiumBuyText = Find("premiumBuyText");
  tradeOfferText = Find("tradeOfferText");
  pigsOfferText = Find("pigsOfferText");
  adErrorText = Find("adErrorText");
  tradeOfferButtonText = Find("tradeOfferButtonText");
  educationText = Find("educationText");
  educationBg = Find("educationBg");
  premiumBg = Find("premiumBg");
  tradeOfferBg = Find("tradeOfferBg");
  AdErrorBg = Find("AdErrorBg");
  moneyPigsOfferField = Find("moneyPigsOfferField");
  _snow = Find("snow");

  // The cloud manager is looked up at each save, so a screen without one simply saves nothing.
  educationStageDonate = store.GetInt("educationStageDonate");
  // Zero or less means the hint has not been closed yet; EducationEvent stores 1, which keeps the
  // panel from being opened here on later visits.
  if (educationStageDonate <= 0) SetShown(educationBg, true);
  basicMoney = store.GetFloat("basicMoney");
  premiumTime = store.GetFloat("premiumTime");
  lvl = store.GetInt("lvl");
  language = store.GetString("language");
  pigs = store.GetFloat("pigs");
  moneyPigs = store.GetFloat("moneyPigs");
  maxProfit = store.GetFloat("maxProfit");
  moneyTime = store.GetFloat("moneyTime");
  premium = store.GetInt("premium");
  StartRepeating(*this, kIdlePeriod, [this] { IdleFarm(); });
  // Works with the premium factor as stored, and may change premiumTime through its pointer.
  // PremiumStatus therefore has to come later, so that it derives the factor from the time that is
  // really left.
  OfflineTime();
  Language();
  PremiumStatus();
  CheckWinter();
  StartSaveDataRoutine(*this, kSavePeriod, [this] { SaveData(); });
  // Comes after the balance is loaded, since TradeOfferBg proposes all of moneyPigs. The request
  // is cleared in the store at once, so the next visit opens the shop plainly.
  isOffer = store.GetString("isOffer");
  if (isOffer == "true") {
    TradeOfferBg();
    isOffer = "false";
    store.SetString("isOffer", "false");
  }
}

void Donate::Update() {
  PreferenceStore& store = platform_.store;
  CorrectOfferField();
  WriteLastSession(store, platform_.clock);
  SetText(pigsText, FormatNumsHelper::FormatNum(platform_.culture, pigs));
  SetText(moneyPigsText, FormatNumsHelper::FormatNum(platform_.culture, moneyPigs));
  // pigs and maxProfit are doubles here but floats in the store. While the screen is open, small
  // ticks still add up on a large balance: a float holding 16777216 would not change when 1 is
  // added. Digits beyond float precision are dropped when the value is stored.
  store.SetFloat("maxProfit", static_cast<float>(maxProfit));
  store.SetFloat("moneyPigs", moneyPigs);
  store.SetFloat("pigs", static_cast<float>(pigs));
  store.SetInt("premium", premium);
  store.SetFloat("premiumTime", premiumTime);
}

// Runs every frame from Update and turns the typed text into moneyPigsOffer plus a preview of the
// yield. With a balance of 50 at level 4, typing 20 previews 20 x 187548 = 3750960 coins. Typing
// 80 exceeds the balance, so the field is set to "50" and the next frame previews that amount.
void Donate::CorrectOfferField() {
  if (!moneyPigsOfferField) return;
  const std::string& text = moneyPigsOfferField->text;
  if (text.empty()) {
    SetText(pigsOfferText, "");
    return;
  }
  std::optional<float> amount = platform_.culture.ParseFloat(text);
  // A typo or a negative amount must neither pay out nor take golden piglets back: it stands for no
  // exchange at all until the text reads as an amount again. The field keeps what was typed.
  if (!amount || std::isnan(*amount) || *amount < 0) {
    moneyPigsOffer = 0;
    SetText(pigsOfferText, "");
    return;
  }
  moneyPigsOffer = *amount;
  if (moneyPigsOffer <= moneyPigs) {
    SetText(pigsOfferText, FormatNumsHelper::FormatNum(platform_.culture, Rate() * moneyPigsOffer));
    return;
  }
  const std::string balance = platform_.culture.FormatGeneral(moneyPigs);
  if (text == balance) {
    // The balance's own 7-digit text can read back a little above it (98.600006 shows as "98.60001",
    // read as 98.600014): it stands for the whole balance, or setting the field back would never end
    // and the proposed balance could not be exchanged.
    moneyPigsOffer = moneyPigs;
    SetText(pigsOfferText, FormatNumsHelper::FormatNum(platform_.culture, Rate() * moneyPigsOffer));
  } else {
    // Only the text changes here; moneyPigsOffer stays above the balance until the next frame
    // reads the field again, and TradeOffer refuses it meanwhile. text refers to the field's own
    // string, so after this line it no longer holds what was typed.
    moneyPigsOfferField->text = balance;
  }
}

// Reads moneyTime and premium afresh on each tick, so premium bought on this screen counts from
// the next tick on.
void Donate::IdleFarm() {
  const float income = IdleIncome(moneyTime, premium);
  pigs += income;
  maxProfit += income;
}

void Donate::OfflineTime() {
  OfflineFields fields;
  fields.pigs = &pigs;
  fields.maxProfit = &maxProfit;
  fields.premiumTime = &premiumTime;
  hv::OfflineTime(premium, moneyTime, fields, platform_.store, platform_.clock, platform_.log);
}

void Donate::Language() {
  // A language without a table gives null, and the labels then keep the texts they already have.
  const DonateTexts* t = ForLanguage(language, kRussian, kEnglish, kUkrainian);
  if (!t) return;
  SetText(premumText1, std::string(t->premumText1));
  SetText(premiumText2, std::string(t->premiumText2));
  SetText(specialText, std::string(t->specialText));
  SetText(premiumBuyText, std::string(t->premiumBuyText));
  SetText(tradeOfferText, std::string(t->tradeOfferFirst) +
                              FormatNumsHelper::FormatNum(platform_.culture, Rate()) +
                              std::string(t->tradeOfferSecond));
  SetText(adErrorText, std::string(t->adErrorText));
  SetText(tradeOfferButtonText, std::string(t->tradeOfferButtonText));
  // Only Start calls Language, so closing the hint does not switch this text at once; the video
  // text is set from the next visit on.
  if (educationStageDonate <= 0) {
    SetText(educationText, std::string(t->educationHint));
  } else {
    SetText(educationText,
            std::string(t->educationVideoFirst) + kRewardPerView + std::string(t->educationVideoSecond));
  }
}

void Donate::PremiumStatus() {
  // The stored factor is replaced by one derived from the remaining time; 2 is the premium factor,
  // and only then is a countdown needed.
  premium = PremiumFactor(premiumTime);
  if (premium == 2) StartPremiumTime();
}

void Donate::StartPremiumTime() {
  // A second countdown would make premium run out twice as fast until the screen is left.
  if (premiumTimeRuns_) return;
  premiumTimeRuns_ = true;
  // The countdown works on the field itself through the pointer, so a purchase made while it runs
  // simply lengthens the time it is counting down.
  hv::StartPremiumTime(*this, &premiumTime);
}

void Donate::CheckWinter() {
  engine::GameObject* const winter[] = {_snow};
  hv::CheckWinter(platform_.store, std::span(winter));
}

void Donate::SaveData() {
  if (CloudManager* cloud = FindCloudManager(*this)) cloud->SaveData();
}

void Donate::PremiumBg() { SetShown(premiumBg, true); }
void Donate::ExitPremiumBg() { SetShown(premiumBg, false); }

void Donate::PremiumByPigs() {
  // Written as a negated comparison so that a NaN balance is refused too. A balance of exactly 600
  // buys and leaves 0.
  if (!(moneyPigs >= kPremiumPrice)) return;
  moneyPigs -= kPremiumPrice;
  // A negative remainder would be taken off the new 30 days. Time still left is kept instead: 1000
  // tenths become 25921000.
  if (premiumTime < 0) premiumTime = 0;
  premium = 2;
  premiumTime += kPremiumTenths;
  // Stored now rather than in the next Update, so that the store already holds the purchase when
  // SaveData runs.
  PreferenceStore& store = platform_.store;
  store.SetFloat("moneyPigs", moneyPigs);
  store.SetInt("premium", premium);
  store.SetFloat("premiumTime", premiumTime);
  SaveData();
  SetShown(premiumBg, false);
  StartPremiumTime();
}

void Donate::TradeOfferBg() {
  SetShown(tradeOfferBg, true);
  // Set directly so the offer is valid before the next frame. From then on CorrectOfferField takes
  // it from the text, which may read slightly below the balance because of its rounding.
  moneyPigsOffer = moneyPigs;
  SetText(moneyPigsOfferField, platform_.culture.FormatGeneral(moneyPigsOffer));
  SetText(pigsOfferText, FormatNumsHelper::FormatNum(platform_.culture, Rate() * moneyPigsOffer));
}

void Donate::MoneyPigsOffer() {
  platform_.keyboard.Open(KeyboardKind::NumberPad, moneyPigsOfferField ? moneyPigsOfferField->text : "");
}

void Donate::TradeOffer() {
  // The field's correction runs once a frame; an amount it has not caught yet (the balance fell since,
  // or the field was emptied after a larger amount) must not exchange piglets the player lacks.
  if (!(moneyPigsOffer >= 0 && moneyPigsOffer <= moneyPigs)) return;
  // At level 4, 10 piglets give 1875480 coins, added alike to pigs, maxProfit and basicMoney. An
  // offer of 0 also gets this far: it moves nothing, but still saves and closes the panel.
  const double gain = Rate() * moneyPigsOffer;
  moneyPigs -= moneyPigsOffer;
  pigs += gain;
  maxProfit += gain;
  basicMoney += gain;
  PreferenceStore& store = platform_.store;
  store.SetFloat("maxProfit", static_cast<float>(maxProfit));
  store.SetFloat("moneyPigs", moneyPigs);
  store.SetFloat("pigs", static_cast<float>(pigs));
  // Update does not write basicMoney, so this is the one place on this screen that stores it.
  store.SetFloat("basicMoney", static_cast<float>(basicMoney));
  SaveData();
  SetShown(tradeOfferBg, false);
}

void Donate::ExitTradeOffer() { SetShown(tradeOfferBg, false); }
void Donate::VideoReward() { AdError(); }
void Donate::AdError() { SetShown(AdErrorBg, true); }
void Donate::ExitAdErrorBg() { SetShown(AdErrorBg, false); }

void Donate::EducationEvent() {
  educationStageDonate = 1;
  // Written here because Update does not store this key.
  platform_.store.SetInt("educationStageDonate", 1);
  SetShown(educationBg, false);
}

// Stores nothing itself; the balances were last written by Update or by a purchase.
void Donate::ToMenu() { GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu)); }

}  // namespace hv
