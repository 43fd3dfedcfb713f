// The settings screen played like a player would: the language buttons, the nickname change and its
// price, and what reaches the store and the cloud manager.
#include "screens/player/change_laguage.h"

#include <gtest/gtest.h>

#include "player_screens_fixture.h"

namespace hv::testing {
namespace {

using ChangeLaguageTest = PlayerScreensTest;

// What the screen shows in one language. A single word serves both buttons, and the warning is
// matched only by its beginning, so the rest of that text may vary.
struct LanguageTexts {
  const char* code;
  const char* languageText;
  const char* buttons;
  const char* warningPrefix;
};
constexpr LanguageTexts kRu{"ru", "Выберите язык приложения", "Продолжить", "Введите свой никнейм"};
constexpr LanguageTexts kEn{"en", "Select game language", "Proceed", "Enter your nickname"};
constexpr LanguageTexts kUa{"ua", "Вибір мови гри", "продовжити", "Введіть свій нікнейм"};

// Works on strings already read by the caller, since a free function has no access to the
// fixture's helpers. The language argument is the stored code, so each call checks the store and
// the labels together.
void ExpectTexts(const LanguageTexts& e, const std::string& language, const std::string& label,
                 const std::string& button, const std::string& menu, const std::string& warning) {
  EXPECT_EQ(language, e.code);
  EXPECT_EQ(label, e.languageText);
  EXPECT_EQ(button, e.buttons);
  EXPECT_EQ(menu, e.buttons) << "both buttons carry the same word";
  EXPECT_TRUE(warning.starts_with(e.warningPrefix)) << warning;
}

// Opening also writes the language back: an absent code and the unsupported "de" both end up
// stored as "en", not merely shown in English.
TEST_F(ChangeLaguageTest, OpeningAppliesAndStoresTheLanguage) {
  struct Case {
    const char* stored;  // nullptr: absent
    const LanguageTexts* expected;
  };
  for (Case c :
       {Case{nullptr, &kEn}, Case{"en", &kEn}, Case{"ru", &kRu}, Case{"ua", &kUa}, Case{"de", &kEn}}) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    // A fresh store for each case; otherwise the code stored by the previous case would remain and
    // the absent case would not be absent.
    store = WritesStore();
    if (c.stored) store.SetString("language", c.stored);
    Open(SceneId::ChangeLaguage);
    ExpectTexts(*c.expected, S("language"), Text("languageText"), Text("buttonText"), Text("tomenuText"),
                Text("warningText"));
  }
}

TEST_F(ChangeLaguageTest, LanguageButtonsSwitchAndStore) {
  struct Case {
    const char* button;
    const LanguageTexts* expected;
  };
  for (Case c : {Case{"RuButton", &kRu}, Case{"UaButton", &kUa}, Case{"EnButton", &kEn}}) {
    SCOPED_TRACE(c.button);
    // Every case starts from Russian, so the Ua and En buttons must change both the store and the
    // labels, while the Ru button must leave them as they are.
    store.SetString("language", "ru");
    Open(SceneId::ChangeLaguage);
    Tap(c.button);
    ExpectTexts(*c.expected, S("language"), Text("languageText"), Text("buttonText"), Text("tomenuText"),
                Text("warningText"));
    EXPECT_EQ(Screen(), 6);
  }
}

TEST_F(ChangeLaguageTest, ContinueWithAShortNameGoesBackToTheFarm) {
  // Three UTF-16 units, however many bytes; a character beyond the basic plane counts twice.
  for (const char* name : {"", "abc", "Вас"}) {
    SCOPED_TRACE(name);
    cloudCalls.clear();
    // Well above the price of 100, so the balance cannot be what keeps the name panel from
    // opening.
    store.SetFloat("moneyPigs", 500);
    Open(SceneId::ChangeLaguage);
    Type("nameInput", name);
    Tap("ContinueButton");
    EXPECT_EQ(Screen(), 1);
    EXPECT_EQ(Saves(), 1);
  }
  Open(SceneId::ChangeLaguage);
  // The pig face takes four bytes in UTF-8 but two UTF-16 units, so 2 + 2 = 4 units, the shortest
  // length that opens the panel instead of leaving for the farm.
  Type("nameInput", "ab\xF0\x9F\x90\xB7");  // "ab" and a pig face: four units
  Tap("ContinueButton");
  EXPECT_EQ(Screen(), 6);
  EXPECT_TRUE(Shown("changeNameBg"));
}

// 99 and 100 bracket the price: exactly 100 is enough and shows the confirm button, 99 hides it.
// The 1500 case also covers the shortened balance, shown as 1.5K while the price stays a plain
// 100.
TEST_F(ChangeLaguageTest, PanelShowsThePriceAndTheBalance) {
  struct Case {
    const char* language;
    float moneyPigs;
    bool affordable;
    const char* text;
  };
  for (Case c :
       {Case{"en", 99, false,
             "Have you decided to change your name? But you don't have enough pigmonets, changing the name "
             "costs 100 golden piglets, and you have everything 99 golden piglets."},
        Case{"en", 100, true,
             "Have you decided to change your name? You have 100 golden piglets. The name change is 100 "
             "golden piglets. Change your name?"},
        Case{"ua", 1500, true,
             "Ви вирішили змінити своє ім'я? У вас є 1.5K Золотих п'ятачків. Зміна імені стоїть 100 "
             "Свиномонет. Змінити ім'я?"},
        Case{"ru", 0, false,
             "Вы решили сменить своё имя? Но вам не хватает свиномонет, смена имени стоит 100 золотых "
             "пятачков, а у вас всего 0 золотых пятаков."}}) {
    SCOPED_TRACE(::testing::Message() << c.language << " " << c.moneyPigs);
    cloudCalls.clear();
    store.SetString("language", c.language);
    store.SetFloat("moneyPigs", c.moneyPigs);
    Open(SceneId::ChangeLaguage);
    Type("nameInput", "Boar");
    Tap("ContinueButton");
    EXPECT_TRUE(Shown("changeNameBg"));
    EXPECT_EQ(Text("changeNameText"), c.text);
    EXPECT_EQ(Shown("confirmButton"), c.affordable);
    // The field is cleared once the panel is up, so the typed name has to be kept elsewhere until
    // the player confirms.
    EXPECT_EQ(Text("nameInput"), "") << "the field is emptied";
    EXPECT_EQ(Saves(), 1);
    EXPECT_EQ(Screen(), 6);
  }
}

// The balance equals the price, so paying leaves exactly 0.
TEST_F(ChangeLaguageTest, ConfirmingPaysAndSendsTheNameTypedBeforeThePanel) {
  // The cloud manager reads the name from its own input; whether that is the screen's field or
  // another one, it holds the typed name when the submission runs.
  for (const char* input : {"nameInput", "cloudNameField"}) {
    SCOPED_TRACE(input);
    cloudNameInput = input;
    cloudCalls.clear();
    store.SetFloat("moneyPigs", 100);
    Open(SceneId::ChangeLaguage);
    Type("nameInput", "Hrumpel");
    Tap("ContinueButton");
    // Drops the calls made by the continue button, so that only those caused by confirming are
    // counted below.
    cloudCalls.clear();
    ASSERT_EQ(engine->Press(Object("confirmButton")).ToString(), "OK");
    EXPECT_EQ(F("moneyPigs"), 0);
    // An ASSERT, because the indexing below needs both entries. Their order matters too: the save
    // comes first, then the name submission.
    ASSERT_EQ(cloudCalls.size(), 2u);
    EXPECT_TRUE(cloudCalls[0].starts_with("SaveData"));
    EXPECT_EQ(cloudCalls[1], "SubmitNameButton Hrumpel");
    // Payment and cloud calls are checked straight after the press; the return to the farm is
    // checked after a frame.
    Frames(1);
    EXPECT_EQ(Screen(), 1);
  }
}

TEST_F(ChangeLaguageTest, ClosingThePanelChangesNothing) {
  // Enough to pay the price, so a close button that acted like a confirmation would show up as 200
  // left.
  store.SetFloat("moneyPigs", 300);
  Open(SceneId::ChangeLaguage);
  Type("nameInput", "Hrumpel");
  Tap("ContinueButton");
  Tap("CloseNameButton");
  EXPECT_FALSE(Shown("changeNameBg"));
  EXPECT_EQ(F("moneyPigs"), 300);
  EXPECT_EQ(Screen(), 6);
}

// Both the continue and the confirm button reach the cloud manager in the tests above; without
// one, the same path must still end on the farm, screen 1.
TEST_F(ChangeLaguageTest, WithoutACloudManagerTheScreenStillWorks) {
  withCloud = false;
  store.SetFloat("moneyPigs", 100);
  Open(SceneId::ChangeLaguage);
  Type("nameInput", "Hrumpel");
  Tap("ContinueButton");
  Tap("confirmButton");
  EXPECT_EQ(Screen(), 1);
}

TEST_F(ChangeLaguageTest, WinterShowsTheSnow) {
  // The flag is stored as the text "true", not as a number.
  store.SetString("isWinter", "true");
  Open(SceneId::ChangeLaguage);
  EXPECT_TRUE(Shown("snow"));
}

}  // namespace
}  // namespace hv::testing
