#include "screens/startup/loading.h"

#include "base/utf16.h"
#include "engine/engine.h"
#include "screens/screen_text.h"
#include "state/scene_id.h"

namespace hv {

namespace {

struct LoadingTexts {
  const char* language;
  const char* languageText;
  const char* buttonText;
  const char* warningText;
  const char* loading;
  const char* loadTimeOut;
  const char* registering;
  const char* nameTooShort;
  const char* registerTimeOut;
  const char* updateMessage;
  const char* updateButton;
  const char* signInMessage;
  const char* signInButton;
};

constexpr LoadingTexts kTexts[] = {
    {
        "ru",
        "Выберите язык приложения",
        "Начать",
        "Введите свой никнейм для игры. Он будет показан всем игрокам в таблице лидеров.",
        "Подгрузка ресурсов...",
        "Превышено время загрузки. Возможно у вас сбои с временем, либо проблемы с подключением к интернету.",
        "Регистрация...",
        "Ошибка. Ваше имя должно состоять более чем из 3-х символов.",
        "Возможно ваше имя уже занято, либо у вас плохое соединение с интернетом.",
        "Вышла новая версия игры. Пожалуйста, перейдите по ссылке и обновите приложение.",
        "Обновить",
        "Ошибка подключения к Google Play сервисам. Пожалуйста, повторите попытку",
        "Повторить",
    },
    {
        "en",
        "Select game language",
        "Begin",
        "Enter your nickname for the game. It will be shown to all players on the leaderboard.",
        "Loading resources ...",
        "Load time exceeded. Perhaps you have a time failure, or problems with connecting to the Internet.",
        "Registration...",
        "Mistake. Your name must consist of more than 3 characters.",
        "Perhaps your name is already taken, or you have a bad Internet connection.",
        "A new version of the game has been released. Please follow the link and update the app.",
        "Update",
        "Error connecting to Google Play services. Please try again",
        "Repeat",
    },
    {
        "ua",
        "Вибір мови гри",
        "почати",
        "Введіть свій нікнейм для гри. Він буде показаний всім гравцям в таблиці лідерів.",
        "Підгрузка ресурсів...",
        "Перевищено час завантаження. Можливо у вас збої з часом або проблеми з підключенням до інтернету.",
        "Реєстрація...",
        "Помилка. Ваше ім'я повинно складатися більш ніж з 3-х символів.",
        "Можливо ваше ім'я вже зайнято, або у вас погане з'єднання з Інтернетом.",
        "Вийшла нова версія гри. Будь ласка, перейдіть за посиланням та оновіть програму.",
        "Oновіть",  // the first letter is the Latin capital O
        "Помилка підключення до сервісів Google Play. Будь ласка, повторіть спробу",
        "Повторити",
    },
};

// The screen's language is always one of the three: the start falls back to English.
const LoadingTexts& TextsFor(const std::string& language) {
  for (const LoadingTexts& t : kTexts) {
    if (language == t.language) return t;
  }
  return kTexts[1];
}

constexpr const char* kRegisterStatus = "Пройдите регистрацию.";  // one text for every language

}  // namespace

Loading::Loading(Platform& platform, const nlohmann::json& /*settings*/)
    : platform_(platform), self_(std::make_shared<Loading*>(this)) {
  BindOperation("Ru", [this] { Ru(); });
  BindOperation("En", [this] { En(); });
  BindOperation("Ua", [this] { Ua(); });
  BindOperation("ToMenu", [this] { ToMenu(); });
  BindOperation("OnFieldClick", [this] { OnFieldClick(); });
  BindOperation("OnClickLoading", [this] { OnClickLoading(); });
  BindOperation("OnErrorButtonClick", [this] { OnErrorButtonClick(); });
}

Loading::~Loading() { *self_ = nullptr; }

void Loading::Start() {
  bg = Find("bg");
  snakeLoading = Find("snakeLoading");
  consoleTextGo = Find("consoleTextGo");
  errorObj = Find("errorObj");
  languageText = Find("languageText");
  buttonText = Find("buttonText");
  warningText = Find("warningText");
  consoleText = Find("consoleText");
  errorText = Find("errorText");
  buttonErrorText = Find("buttonErrorText");
  nameField = Find("nameField");
  _winterBg = Find("_winterBg");
  _background = Find("_background");

  WinterCheck();
  platform_.store.SetString("isSaveLoading", "load");
  language = platform_.store.GetString("language");
  if (language == "ru") {
    Ru();
  } else if (language == "ua") {
    Ua();
  } else {
    En();
  }
  StartLoad();

  // The sign-in gates nothing here; a failure only prepares the error panel's texts.
  GameServicesSignIn& signIn = platform_.signIn;
  signIn.SetDebugLog(false);
  signIn.Activate();
  std::weak_ptr<Loading*> weak = self_;
  signIn.Authenticate([weak](bool success) {
    if (auto self = weak.lock(); self && *self) (*self)->OnSignIn(success);
  });
}

void Loading::Update() {
  dataIsLoaded = platform_.store.GetString("dataIsLoaded");
  if (dataIsLoaded == "true" && isCurrentVersion) {
    dataIsLoaded = "false";
    platform_.store.SetString("dataIsLoaded", "false");
    GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu));
  }
  if (dataIsLoaded == "non" && isCurrentVersion) {
    SetText(consoleText, kRegisterStatus);
    dataIsLoaded = "false";
    platform_.store.SetString("dataIsLoaded", "false");
    SetShown(bg, true);
    SetShown(snakeLoading, false);
  }
}

void Loading::Ru() {
  language = "ru";
  SetTexts();
}
void Loading::En() {
  language = "en";
  SetTexts();
}
void Loading::Ua() {
  language = "ua";
  SetTexts();
}

void Loading::SetTexts() {
  const LoadingTexts& t = TextsFor(language);
  SetText(languageText, t.languageText);
  SetText(buttonText, t.buttonText);
  SetText(warningText, t.warningText);
}

void Loading::SetStatus(const char* text) { SetText(consoleText, text); }

void Loading::ToMenu() {
  SetShown(consoleTextGo, true);
  if (Utf16Length(nameField ? nameField->text : std::string()) >= 4) {
    RegisterRoutine();
    SetStatus(TextsFor(language).registering);
    platform_.store.SetString("language", language);
  } else {
    SetStatus(TextsFor(language).nameTooShort);
  }
}

void Loading::OnFieldClick() {
  if (nameField) nameField->text.clear();
}

void Loading::OnClickLoading() { SetShown(consoleTextGo, true); }

void Loading::OnErrorButtonClick() {
  if (isCurrentVersion) {
    GetEngine().LoadScene(static_cast<int>(SceneId::Loading));
  } else {
    platform_.storePage.Open();
  }
}

void Loading::GetVersion(bool versionIsCurrent) {
  if (versionIsCurrent) {
    isCurrentVersion = true;
    return;
  }
  SetShown(errorObj, true);
  SetText(errorText, TextsFor(language).updateMessage);
  SetText(buttonErrorText, TextsFor(language).updateButton);
}

void Loading::OnSignIn(bool success) {
  if (success) return;
  SetText(errorText, TextsFor(language).signInMessage);
  SetText(buttonErrorText, TextsFor(language).signInButton);
}

bool Loading::IsWinter(LocalDateTime now) {
  const LocalDateTime base = MakeLocalDateTime(2020, 1, 1);
  // A 32-bit day count, as the season has always been decided.
  float days = static_cast<float>(DaysBetween(base, now));
  bool leapYear = true;  // 2020 itself
  if (days > 366) {
    bool leap = true;
    int months = 0;
    int rest = 0;
    float len = 0;
    do {
      len = leap ? 366.0f : 365.0f;
      months += 12;
      days -= len;
      rest = months % 48;
      leap = rest == 0;
    } while (days > len);  // the length just taken off, not that of the year now reached
    leapYear = rest == 0;
  }
  return leapYear ? (days <= 60 || days >= 335) : (days <= 59 || days >= 334);
}

void Loading::WinterCheck() {
  if (IsWinter(platform_.clock.Now())) {
    platform_.store.SetString("isWinter", "true");
    SetWinter();
  } else {
    platform_.store.SetString("isWinter", "false");
  }
}

void Loading::SetWinter() {
  if (_background && _winterBg) _background->image = _winterBg->image;
}

void Loading::StartLoad() {
  SetStatus(TextsFor(language).loading);
  LoadingRoutine();
}

void Loading::LoadingRoutine() {
  StartRoutine(20, [this] {
    SetShown(consoleTextGo, true);
    SetStatus(TextsFor(language).loadTimeOut);
  });
}

void Loading::RegisterRoutine() {
  StartRoutine(7, [this] { SetStatus(TextsFor(language).registerTimeOut); });
}

}  // namespace hv
