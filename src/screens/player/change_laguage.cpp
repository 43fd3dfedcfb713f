#include "screens/player/change_laguage.h"

#include <span>
#include <string_view>

#include "base/utf16.h"
#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "screens/screen_text.h"
#include "state/format_nums_helper.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"

namespace hv {

namespace {

struct SettingsTexts {
  const char* code;
  std::string_view languageText;
  std::string_view buttonText;  // the continue and to-menu buttons alike
  std::string_view warningText;
  std::string_view affordable[3];    // balance, then price, between the pieces
  std::string_view unaffordable[3];  // price, then balance
};

constexpr SettingsTexts kRussian = {
    "ru",
    "Выберите язык приложения",
    "Продолжить",
    "Введите свой никнейм для игры. Он будет показан всем игрокам в таблице лидеров.",
    {"Вы решили сменить своё имя? У вас есть ", " золотых пятачков. Смена имени стоит ",
     " золотых пятаков. Сменить имя?"},
    {"Вы решили сменить своё имя? Но вам не хватает свиномонет, смена имени стоит ",
     " золотых пятачков, а у вас всего ", " золотых пятаков."},
};
constexpr SettingsTexts kEnglish = {
    "en",
    "Select game language",
    "Proceed",
    "Enter your nickname for the game. It will be shown to all players on the leaderboard.",
    {"Have you decided to change your name? You have ", " golden piglets. The name change is ",
     " golden piglets. Change your name?"},
    {"Have you decided to change your name? But you don't have enough pigmonets, changing the name costs ",
     " golden piglets, and you have everything ", " golden piglets."},
};
constexpr SettingsTexts kUkrainian = {
    "ua",
    "Вибір мови гри",
    "продовжити",
    "Введіть свій нікнейм для гри. Він буде показаний всім гравцям в таблиці лідерів.",
    {"Ви вирішили змінити своє ім'я? У вас є ", " Золотих п'ятачків. Зміна імені стоїть ",
     " Свиномонет. Змінити ім'я?"},
    {"Ви вирішили змінити своє ім'я? Але вам не вистачає свиномонет, зміна імені варто ",
     " золотих п'ятачків, а у вас всього ", " золотих п'ятачків."},
};

constexpr int kShortestNewNickname = 4;  // in UTF-16 units, as the nickname rules count

// Any other code reads English here.
const SettingsTexts& TextsFor(const std::string& language) {
  const SettingsTexts* texts = ForLanguage(language, kRussian, kEnglish, kUkrainian);
  return texts ? *texts : kEnglish;
}

}  // namespace

ChangeLaguage::ChangeLaguage(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {
  BindOperation("Ru", [this] { Ru(); });
  BindOperation("En", [this] { En(); });
  BindOperation("Ua", [this] { Ua(); });
  BindOperation("ToMenu", [this] { ToMenu(); });
  BindOperation("NewNick", [this] { NewNick(); });
  BindOperation("ExitNicknameChange", [this] { ExitNicknameChange(); });
}

void ChangeLaguage::Start() {
  PreferenceStore& store = platform_.store;
  languageText = Find("languageText");
  buttonText = Find("buttonText");
  warningText = Find("warningText");
  changeNameText = Find("changeNameText");
  tomenuText = Find("tomenuText");
  changeNameBg = Find("changeNameBg");
  confirmButton = Find("confirmButton");
  nameInput = Find("nameInput");
  _snow = Find("snow");

  // The cloud manager is looked up at each call, so a screen without one simply sends nothing.
  moneyPigs = store.GetFloat("moneyPigs");
  language = store.GetString("language");
  engine::GameObject* const winter[] = {_snow};
  CheckWinter(store, std::span(winter));
  newNickCost = kNewNickCost;
  if (language == "ru") {
    Ru();
  } else if (language == "ua") {
    Ua();
  } else {
    En();
  }
}

void ChangeLaguage::Ru() { SetLanguage("ru"); }
void ChangeLaguage::En() { SetLanguage("en"); }
void ChangeLaguage::Ua() { SetLanguage("ua"); }

void ChangeLaguage::SetLanguage(const char* code) {
  language = code;
  const SettingsTexts& t = TextsFor(language);
  SetText(languageText, t.languageText);
  SetText(buttonText, t.buttonText);
  SetText(tomenuText, t.buttonText);
  SetText(warningText, t.warningText);
  platform_.store.SetString("language", language);
}

void ChangeLaguage::ToMenu() {
  if (nameInput && Utf16Length(nameInput->text) >= kShortestNewNickname) {
    SetShown(changeNameBg, true);
    const SettingsTexts& t = TextsFor(language);
    const Culture& culture = platform_.culture;
    const std::string balance = FormatNumsHelper::FormatNum(culture, moneyPigs);
    const std::string price = FormatNumsHelper::FormatNum(culture, newNickCost);
    if (moneyPigs >= newNickCost) {
      SetText(changeNameText, std::string(t.affordable[0]) + balance + std::string(t.affordable[1]) + price +
                                  std::string(t.affordable[2]));
      SetShown(confirmButton, true);
    } else {
      SetShown(confirmButton, false);
      SetText(changeNameText, std::string(t.unaffordable[0]) + price + std::string(t.unaffordable[1]) +
                                  balance + std::string(t.unaffordable[2]));
    }
    newNickname_ = nameInput->text;
    nameInput->text.clear();
  } else {
    GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu));
  }
  SaveData();
}

void ChangeLaguage::NewNick() {
  if (moneyPigs < newNickCost) return;
  moneyPigs -= newNickCost;
  platform_.store.SetFloat("moneyPigs", static_cast<float>(moneyPigs));
  newNickCost = kNewNickCost;
  if (CloudManager* cloud = FindCloudManager(*this)) {
    cloud->SaveData();
    // The cloud manager sends what its own name input holds; give it the name typed before the panel
    // opened. Its "nameInput" setting names that field (it may be this screen's own field).
    const nlohmann::json& settings = cloud->Settings();
    if (auto it = settings.find("nameInput"); it != settings.end() && it->is_string()) {
      if (engine::GameObject* input = Find(it->get<std::string>())) input->text = newNickname_;
    }
    cloud->SubmitNameButton();
  }
  GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu));
}

void ChangeLaguage::ExitNicknameChange() { SetShown(changeNameBg, false); }

void ChangeLaguage::SaveData() {
  if (CloudManager* cloud = FindCloudManager(*this)) cloud->SaveData();
}

}  // namespace hv
