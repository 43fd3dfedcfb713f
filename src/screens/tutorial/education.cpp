/*
 * Runs the tutorial farm as a small state machine over educationStage. Three places move the
 * stage: the hint panel's button, Update when a coin goal is reached, and Start when the player
 * comes back from a shop. The shops are scenes of their own, so progress travels through the
 * preference store: Update writes stage and balances each frame, and Start reads them back
 * together with the flags that tell whether an upgrade was bought. Whoever changes the stage calls
 * Language afterwards, because the hint text is chosen by the current stage.
 */
#include "screens/tutorial/education.h"

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "screens/screen_text.h"
#include "state/format_nums_helper.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"
#include "state/store_keys.h"

namespace hv {

namespace {

// Hint texts exist for these stages only; the others keep the text shown before.
constexpr int32_t kHintStages[] = {0, 1, 2, 3, 6, 7, 9};
// Sizes the hints array and bounds the search through kHintStages. A further hint stage needs this
// count raised and a text at the same position in every language; a text left out would be a null
// pointer.
constexpr int kHintCount = 7;

// One language's texts for the whole screen. hints[i] belongs to stage kHintStages[i], so the
// order of the texts matters: hints[4] is the one for stage 6, not stage 4.
struct EducationTexts {
  const char* language;
  const char* playerText;
  const char* donateText;
  const char* clickText;
  const char* timeText;
  const char* lvlUpText;
  const char* hints[kHintCount];  // by kHintStages
};

// Language falls back to index 1 for an unknown code, so English has to stay the second entry.
constexpr EducationTexts kTexts[] = {
    {
        "ru",
        "Статистика игрока",
        "Покупки",
        "Доход за клик",
        "Пассивный доход",
        "Перейти на следующий уровень?",
        {
            "Приветствую тебя в Haverloo! Тут ты должен развивать свою ферму, зарабатывать как можно больше "
            "денег, повышать уровень, бить рекорды и получать удовольствие от игры. Я помогу тебе обучиться "
            "для удачного старта, советую читать всё, чтобы потом не путаться.",
            "В игре есть два вида валюты: свиномонеты (слева) и золотые пятачки (справа). За свиномонеты ты "
            "можешь покупать улучшения для фермы, а золотые пятаки можешь обменивать на свиномонеты, либо "
            "покупать премиум за них или менять имя.",
            "Давай заработаем деньги на покупку улучшений. Кликай на свинью, чтобы получить монеты.",
            "Отлично, теперь давай перейдём на вкладку с доходом за клик и купим улучшение.",
            "Теперь ты получаешь 10 монеток за клик. Давай подкопим ещё 100 монет и купим улучшение в "
            "пассивном доходе.",
            "У тебя есть нужное количество монет для того, чтобы купить улучшение в вкладке пассивного "
            "дохода. Перейди туда.",
            "Теперь все улучшения полностью прокачаны, пора переходить на следующий уровень. Нажми на кнопку "
            "Перейти на следующий уровень, чтобы закончить обучение.",
        },
    },
    {
        "en",
        "Player stats",
        "Purchases",
        "Revenue per click",
        "Passive income",
        "Go to the next level?",
        {
            "Welcome to Haverloo! Here you have to develop your farm, earn as much money as possible, level "
            "up, break records and enjoy the game.I will help you learn for a successful start, I advise you "
            "to read everything so that you do not get confused later.",
            "There are two types of currency in the game: pork coins coins (left) and gold heels (right). "
            "For pork coins, you can buy improvements for the farm, and you can exchange gold nickels for "
            "wine coins, or buy premium for them or change your name.",
            "Let's make some money to buy upgrades. Click on the pig to get coins.",
            "Okay, now let's go to the income per click tab and buy the upgrade.",
            "Now you get 10 pork coins per click. Let's save up another 100 coins and buy an improvement in "
            "passive income.",
            "You have the required number of pork coins in order to buy an improvement in the passive income "
            "tab. Go there.",
            "Now all the improvements are fully pumped, it's time to move to the next level. Click on the Go "
            "to the next level button to complete the tutorial.",
        },
    },
    {
        "ua",
        "Статистика гравця",
        "Покупки",
        "Дохід за клік",
        "Пасивний дохід",
        "Перейти на наступний рівень?",
        {
            "Вітаю тебе в Haverloo! Тут ти повинен розвивати свою ферму, заробляти якомога більше грошей, "
            "підвищувати рівень, бити рекорди і отримувати задоволення від гри. Я допоможу тобі навчитися "
            "для вдалого старту, раджу читати все, щоб потім не плутатися.",
            "У грі є два види валюти: свиняче монети(зліва) і золоті п'ятки (праворуч). За свинячі монети ти "
            "можеш купувати поліпшення для ферми, а золоті п'ятаки можеш обмінювати на вино монети, або "
            "купувати преміум за них або міняти ім'я.",
            "Давай заробимо гроші на покупку поліпшень. Клікай на свиню, щоб отримати монети.",
            "Дуже добре, тепер давай перейдемо на вкладку з доходом за клік і купимо поліпшення.",
            "Тепер ти отримуєш 10 свинячі монет за клік. Давай назбираємо ще 100 монет і купимо поліпшення в "
            "пасивному доході.",
            "У вас є необхідна кількість свинячі монет для того, щоб купити покращення у вкладеннях "
            "пасивного доходу. Перейди туда.",
            "Тепер все поліпшення повністю прокачані, пора переходити на наступний рівень. Натисни на кнопку "
            "Перейти на наступний рівень, щоб закінчити навчання.",
        },
    },
};

using E = Education;

// The start's reads, in their order.
const StoreKey<E> kStartReads[] = {
    {"educationStage", &E::educationStage},
    {"basicMoney", &E::basicMoney},
    {"language", &E::language},
    {"maxProfit", &E::maxProfit},
    {"lvl", &E::lvl},
    {"lvlClickIsMax", &E::lvlClickIsMax},
    {"lvlTimeIsMax", &E::lvlTimeIsMax},
    {"pigsPerClick", &E::pigsPerClick},
    {"moneyTime", &E::moneyTime},
    {"moneyPigs", &E::moneyPigs},
    {"pigs", &E::pigs},
};

// Every frame's writes, in their order; the 64-bit fields are stored as 32-bit floats.
const StoreKey<E> kFrameWrites[] = {
    {"educationStage", &E::educationStage}, {"maxProfit", &E::maxProfit},
    {"moneyPigs", &E::moneyPigs},           {"pigs", &E::pigs},
    {"moneyTime", &E::moneyTime},
};

// Ten ticks make a second; IdleFarm divides by 10 to match, so the two must change together.
constexpr double kIdlePeriod = 0.1;
constexpr double kOverlaySeconds = 4;
constexpr double kGoal = 100;             // pig coins of stages 2 and 6
// 3 days x 86,400 s x 10 = 2,592,000.
constexpr double kPremiumGift = 2592000;  // three days, in tenths of a second
constexpr const char* kLevelUpButton = "NewlvlButton";

// The index into the hint texts, or -1 for a stage without a hint.
int HintIndex(int32_t stage) {
  // Stage 6 is found at position 4, stage 9 at position 6; stages 4, 5 and 8 are not in the list
  // and give -1.
  for (int i = 0; i < kHintCount; ++i) {
    if (kHintStages[i] == stage) return i;
  }
  return -1;
}

bool HasHint(int32_t stage) { return HintIndex(stage) >= 0; }

}  // namespace

// The operation names are the link to the screen's buttons, so renaming a method must leave its
// string as it is.
Education::Education(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {
  BindOperation("ButtonClick", [this] { ButtonClick(); });
  BindOperation("educationButtonClick", [this] { educationButtonClick(); });
  BindOperation("ToClick", [this] { ToClick(); });
  BindOperation("ToTime", [this] { ToTime(); });
  BindOperation("ToPlayer", [this] { ToPlayer(); });
  BindOperation("NewLvl", [this] { NewLvl(); });
}

// The order matters. The keys come first, since every later decision rests on them; the elements
// must be found before the stage moves, because educationButtonClick already shows the panel and
// overlay; the buttons and panel come after the moves, so that they fit the stage finally reached.
void Education::Start() {
  PreferenceStore& store = platform_.store;
  ReadKeys<E>(store, kStartReads, *this);

  pigsText = Find("pigsText");
  moneyPigsText = Find("moneyPigsText");
  playerText = Find("playerText");
  donateText = Find("donateText");
  clickText = Find("clickText");
  timeText = Find("timeText");
  lvlUpText = Find("lvlUpText");
  educationText = Find("educationText");
  educationbg = Find("educationbg");
  bgNon = Find("bgNon");
  clickButton = Find("clickButton");
  timeButton = Find("timeButton");
  lvlUpButton = Find(kLevelUpButton);

  SetShown(lvlUpButton, LevelIsMax(lvlClickIsMax, lvlTimeIsMax));
  StartRepeating(*this, kIdlePeriod, [this] { IdleFarm(); });
  // A player sent here straight from registration may still be at level 0.
  if (lvl <= 0) {
    // lvl is not among the frame writes, so the repaired level is stored here, before the save.
    lvl = 1;
    store.SetInt("lvl", 1);
    SaveData();
  }
  // Back from the per-tap shop: bought (on to 6 through 5) or not (back to 3).
  if (lvlClickIsMax == 1 && educationStage == 4) {
    // Stage 5 lasts only for this call: the button's handler takes it to 6, opens the panel and
    // sets the hint for the second round of saving.
    educationStage = 5;
    educationButtonClick();
  } else if (lvlClickIsMax != 1 && educationStage == 4) {
    // Stage 3 has a hint, so the panel opens again below and its button leads to stage 4 once
    // more. Without this step the player would sit at stage 4, which has no hint and no way on
    // from the panel's button.
    educationStage = 3;
  }
  // Back from the passive shop with its upgrade bought: on to 9 through 8.
  if (lvlTimeIsMax == 1 && educationStage == 7) {
    // Stage 8 is just as brief: the handler makes it 9 and shows the hint about the next level. If
    // the upgrade was not bought, the stage stays 7 and its hint and shop button are shown again.
    educationStage = 8;
    educationButtonClick();
  }
  // The controller only ever shows the shop buttons; the layout builds them hidden.
  if (educationStage >= 7) SetShown(timeButton, true);
  // When Update reaches stage 3 during play, this button waits until the hint is dismissed; a
  // start at stage 3 or later shows it at once.
  if (educationStage >= 3) SetShown(clickButton, true);
  if (HasHint(educationStage)) SetShown(educationbg, true);
  // Needed even when no stage moved, as it also sets the labels that do not depend on the stage.
  Language();
}

// The writes come before the goal checks, so a stage reached in this frame is stored by the next
// one.
void Education::Update() {
  SetText(pigsText, FormatNumsHelper::FormatNum(platform_.culture, pigs));
  SetText(moneyPigsText, FormatNumsHelper::FormatNum(platform_.culture, moneyPigs));
  PreferenceStore& store = platform_.store;
  WriteKeys<E>(store, kFrameWrites, *this);
  // Tapping and passive income both count towards the goal. The panel is opened here whether or
  // not the player had dismissed the stage 2 hint.
  if (educationStage == 2 && pigs >= kGoal) {
    educationStage = 3;
    Language();
    ShowBgNon();
    SetShown(educationbg, true);
  } else if (educationStage == 6 && pigs >= kGoal) {
    educationStage = 7;
    Language();
    ShowBgNon();
    SetShown(educationbg, true);
  }
}

// One tick's share of the passive income: a moneyTime of 5 adds 0.5 ten times a second. maxProfit
// grows by the same amount, here and in ButtonClick, so it counts earnings and not what is left
// after spending.
void Education::IdleFarm() {
  // No premium factor on this screen.
  const double income = moneyTime / 10;
  pigs += income;
  maxProfit += income;
}

// Sets texts only and leaves the panel's visibility to the caller. Call it after changing
// educationStage, or the hint of the former stage is shown.
void Education::Language() {
  const EducationTexts* texts = nullptr;
  for (const EducationTexts& t : kTexts) {
    if (language == t.language) texts = &t;
  }
  if (!texts) {
    language = "en";  // this screen only; the stored code stays
    texts = &kTexts[1];
  }
  SetText(playerText, texts->playerText);
  SetText(donateText, texts->donateText);
  SetText(clickText, texts->clickText);
  SetText(timeText, texts->timeText);
  SetText(lvlUpText, texts->lvlUpText);
  if (int hint = HintIndex(educationStage); hint >= 0) SetText(educationText, texts->hints[hint]);
}

// The timers do not replace one another: with calls at 0 s and 3 s the overlay goes at 4 s, and
// the second timer finds it hidden at 7 s.
void Education::ShowBgNon() {
  SetShown(bgNon, true);
  StartRoutine(kOverlaySeconds, [this] { SetShown(bgNon, false); });
}

// The button alone leads from 0 through 1 to 2 and from 3 to 4. At 2 and 6 it only closes the
// panel, since Update moves on at the coin goal; at 4 and 7 the next move is Start's, after a
// visit to a shop. Start also calls this method itself, for 5 and 8.
void Education::educationButtonClick() {
  switch (educationStage) {
    case 0:
    case 1:
    case 5:
    case 8:
      ShowBgNon();
      SetShown(educationbg, true);
      // Raised before Language, which looks up the hint of the new stage.
      educationStage += 1;
      Language();
      break;
    case 2:
      Language();
      SetShown(educationbg, false);
      break;
    case 3:
      SetShown(educationbg, false);
      // Stage 4 records that the player was sent to the per-tap shop; Start checks for it on the
      // way back. It has no hint, so the closed panel keeps its old text.
      educationStage += 1;
      Language();
      SetShown(clickButton, true);
      break;
    case 4:
      break;
    case 6:
      SetShown(educationbg, false);
      break;
    // The stage stays 7 so that Start can recognise the return from the passive shop.
    case 7:
      SetShown(educationbg, false);
      SetShown(timeButton, true);
      break;
    case 9:
      SetShown(educationbg, false);
      Language();
      break;
    default:
      // A negative stored stage starts the tutorial over at 0.
      if (educationStage < 0) {
        ShowBgNon();
        educationStage = 0;
        SetShown(educationbg, true);  // the texts are not set again
      }
      break;  // above 9: nothing
  }
}

// With pigsPerClick at 0 a tap earns 1 coin, at 9 it earns 10.
void Education::ButtonClick() {
  pigs += pigsPerClick + 1;
  maxProfit += pigsPerClick + 1;
}

// These three store nothing themselves: the next scene finds the stage and balances that Update
// wrote.
void Education::ToClick() { GetEngine().LoadScene(static_cast<int>(SceneId::Click)); }
void Education::ToTime() { GetEngine().LoadScene(static_cast<int>(SceneId::Time)); }
void Education::ToPlayer() { GetEngine().LoadScene(static_cast<int>(SceneId::Player)); }

// When LevelUp returns false, nothing below happens: no premium, no upload and no change of scene.
void Education::NewLvl() {
  PreferenceStore& store = platform_.store;
  if (!LevelUp(*this, store, kTutorialLevelUp, [this] { SetShown(Find(kLevelUpButton), false); })) return;
  premiumTime = kPremiumGift;
  SaveData();  // uploads the premium time stored before; the farm's saves carry the new
  // 2,592,000 lies below 2^24 (16,777,216), so the 32-bit float holds it exactly.
  store.SetFloat("premiumTime", static_cast<float>(premiumTime));
  GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu));
}

// Without a cloud manager in reach this does nothing, and the values stay in the local store only.
void Education::SaveData() {
  if (CloudManager* cloud = FindCloudManager(*this)) cloud->SaveData();
}

}  // namespace hv
