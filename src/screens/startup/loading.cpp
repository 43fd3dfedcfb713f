/*
 * Runs the screen that waits for the player's data, takes a nickname or a transfer code, and goes
 * on to the main menu. Start finds the labels, picks the language and begins the wait; Update then
 * polls the stored "dataIsLoaded" each frame and either leaves for the menu or opens the
 * registration form. Both steps also wait for isCurrentVersion, which GetVersion sets. A transfer
 * code goes from the keyboard through SubmitCode to the cloud manager, and OnTransferAnswer
 * handles the outcome. Every text comes from one table by the current language.
 */
#include "screens/startup/loading.h"

#include "base/utf16.h"
#include "engine/engine.h"
#include "screens/screen_text.h"
#include "screens/startup/code_keyboard.h"
#include "screens/transfer_code.h"
#include "state/scene_id.h"

namespace hv {

namespace {

// One language's texts. The entries of kTexts fill these fields by position and all have the same
// type, so a swapped pair would still compile: a new field needs its string at the same place in
// each entry.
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
  // Moving a farm from another phone with its transfer code.
  const char* transferButton;
  const char* codeTitle;
  const char* codeOk;
  const char* codeIncomplete;
  const char* codeChecking;
  const char* codeWrong;
  const char* codeTooMany;
  const char* codeNoConnection;
  const char* moving;
};

// English has to stay the second entry, because TextsFor returns index 1 when no language matches.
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
        "Я уже играю на другом телефоне",
        "Введите код со старого телефона. Он показан там в настройках: «Перенести на другой телефон».",
        "Перенести ферму",
        "В коде 12 букв и цифр.",
        "Проверка кода...",
        "Код неверный или устарел. Проверьте его или получите новый на старом телефоне.",
        "Слишком много неверных кодов. Подождите минуту и попробуйте снова.",
        "Нет связи с игровым сервером. Попробуйте ещё раз.",
        "Переносим вашу ферму...",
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
        "I already play on another phone",
        "Enter the code from your old phone. It is shown there in the settings: \"Move to another phone\".",
        "Move my farm",
        "The code has 12 letters and digits.",
        "Checking the code...",
        "This code is wrong or has expired. Check it, or make a new one on the old phone.",
        "Too many wrong codes. Wait a minute and try again.",
        "No connection to the game server. Try again.",
        "Moving your farm...",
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
        "Я вже граю на іншому телефоні",
        "Введіть код зі старого телефону. Він показаний там у налаштуваннях: «Перенести на інший телефон».",
        "Перенести ферму",
        "У коді 12 літер і цифр.",
        "Перевірка коду...",
        "Код неправильний або застарів. Перевірте його або отримайте новий на старому телефоні.",
        "Забагато неправильних кодів. Зачекайте хвилину і спробуйте знову.",
        "Немає зв'язку з ігровим сервером. Спробуйте ще раз.",
        "Переносимо вашу ферму...",
    },
};

// The screen's language is always one of the three: the start falls back to English.
const LoadingTexts& TextsFor(const std::string& language) {
  for (const LoadingTexts& t : kTexts) {
    if (language == t.language) return t;
  }
  return kTexts[1];
}

// The code entry's messages in the order of Loading::CodeMessage; it says nothing for kNone.
constexpr const char* const LoadingTexts::*kCodeMessageTexts[] = {
    nullptr,
    &LoadingTexts::codeIncomplete,
    &LoadingTexts::codeChecking,
    &LoadingTexts::codeWrong,
    &LoadingTexts::codeTooMany,
    &LoadingTexts::codeNoConnection,
};

constexpr const char* kRegisterStatus = "Пройдите регистрацию.";  // one text for every language

}  // namespace

// self_ is a shared cell holding this screen's address. The sign-in callback keeps only a weak
// reference to it, so an answer can find out whether the screen still exists.
Loading::Loading(Platform& platform, const nlohmann::json& /*settings*/)
    : platform_(platform), self_(std::make_shared<Loading*>(this)) {
  BindOperation("Ru", [this] { Ru(); });
  BindOperation("En", [this] { En(); });
  BindOperation("Ua", [this] { Ua(); });
  BindOperation("ToMenu", [this] { ToMenu(); });
  BindOperation("OnFieldClick", [this] { OnFieldClick(); });
  BindOperation("OnClickLoading", [this] { OnClickLoading(); });
  BindOperation("OnErrorButtonClick", [this] { OnErrorButtonClick(); });
  BindOperation("OpenCodeEntry", [this] { OpenCodeEntry(); });
  BindOperation("CloseCodeEntry", [this] { CloseCodeEntry(); });
  BindOperation("SubmitCode", [this] { SubmitCode(); });
}

// Empties the cell, so that a callback which has already locked it finds null instead of a
// destroyed screen.
Loading::~Loading() { *self_ = nullptr; }

// The objects are looked up first because the winter image, the language and the status are all
// written to them. The language is chosen before StartLoad, which shows its status in that
// language.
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
  transferText = Find("transferText");
  codeBg = Find("codeBg");
  codeTitleText = Find("codeTitleText");
  codeMessageText = Find("codeMessageText");
  codeOkText = Find("codeOkText");
  codeOkButton = Find("codeOkButton");

  WinterCheck();
  platform_.store.SetString("isSaveLoading", "load");
  language = platform_.store.GetString("language");
  // A stored language that is empty or unknown ends in English. This sets the language for the
  // screen only; ToMenu is what stores it.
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

// Acts on "dataIsLoaded" once: the value is put back to "false" in the field and in the store, so
// the next frame does not repeat the step. While isCurrentVersion is false the stored value is
// left alone. If "true" comes before the version answer, it is still there when GetVersion(true)
// arrives, and the next frame loads the menu.
void Loading::Update() {
  dataIsLoaded = platform_.store.GetString("dataIsLoaded");
  if (dataIsLoaded == "true" && isCurrentVersion) {
    dataIsLoaded = "false";
    platform_.store.SetString("dataIsLoaded", "false");
    GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu));
  }
  // "non" leads to registration: the form replaces the loading animation and the player stays on
  // this screen.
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

// Also shows the current code message again, so an open code entry changes language as a whole.
// The status line is not redone and keeps its old language until the next SetStatus.
void Loading::SetTexts() {
  const LoadingTexts& t = TextsFor(language);
  SetText(languageText, t.languageText);
  SetText(buttonText, t.buttonText);
  SetText(warningText, t.warningText);
  SetText(transferText, t.transferButton);
  SetText(codeTitleText, t.codeTitle);
  SetText(codeOkText, t.codeOk);
  SetCodeMessage(codeMessage_);
}

void Loading::SetStatus(const char* text) { SetText(consoleText, text); }

// Does not change the scene itself; that happens in Update once the data is there. A long enough
// name starts the registration timeout and stores the chosen language.
void Loading::ToMenu() {
  SetShown(consoleTextGo, true);
  // The length is counted in UTF-16 units, not bytes: a Cyrillic letter takes two bytes in UTF-8,
  // so a byte count would let a two-letter name reach 4. "Оля" gives 3 and is refused, "Олег"
  // gives 4 and passes. A missing field counts as an empty name.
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

// With a current version the button loads this screen again from its start; otherwise it opens the
// store page.
void Loading::OnErrorButtonClick() {
  if (isCurrentVersion) {
    GetEngine().LoadScene(static_cast<int>(SceneId::Loading));
  } else {
    platform_.storePage.Open();
  }
}

// An outdated version leaves isCurrentVersion unset and shows the error panel, whose button then
// leads to the store page.
void Loading::GetVersion(bool versionIsCurrent) {
  if (versionIsCurrent) {
    isCurrentVersion = true;
    return;
  }
  SetShown(errorObj, true);
  SetText(errorText, TextsFor(language).updateMessage);
  SetText(buttonErrorText, TextsFor(language).updateButton);
}

// Clears the last message but not the keyboard, so characters typed before the panel was closed
// are still there.
void Loading::OpenCodeEntry() {
  SetCodeMessage(CodeMessage::kNone);
  SetShown(codeBg, true);
}

void Loading::CloseCodeEntry() { SetShown(codeBg, false); }

// A missing keyboard is treated as an empty code and gets the same message as one that is too
// short. The message and the button lock come before the login call, so that an answer arriving
// during the call could still unlock the button afterwards.
void Loading::SubmitCode() {
  CodeKeyboard* keyboard = Keyboard();
  std::optional<std::string> code = ReadTransferCode(keyboard ? keyboard->Code() : std::string());
  if (!code) {
    SetCodeMessage(CodeMessage::kIncomplete);
    return;
  }
  CloudManager* cloud = FindCloudManager(*this);
  if (!cloud) return;
  SetCodeMessage(CodeMessage::kChecking);
  // One code on its way at a time: the button works again once the answer is in.
  if (codeOkButton) codeOkButton->interactable = false;
  cloud->LoginWithTransferCode(*code);
}

// A null error means success. The button is released first, whatever the outcome, and after an
// error the typed code stays so the player can correct it. Any error code other than the two named
// here is shown as a connection problem.
void Loading::OnTransferAnswer(const BackendError* error) {
  if (codeOkButton) codeOkButton->interactable = true;
  if (error) {
    if (error->code == kTransferCodeUnknown) {
      SetCodeMessage(CodeMessage::kWrong);
    } else if (error->code == kRateLimited) {
      SetCodeMessage(CodeMessage::kTooMany);
    } else {
      SetCodeMessage(CodeMessage::kNoConnection);
    }
    return;
  }
  // The code is used up; the farm's record is on its way, and the screen waits for it as at its start.
  if (CodeKeyboard* keyboard = Keyboard()) keyboard->Clear();
  SetCodeMessage(CodeMessage::kNone);
  SetShown(codeBg, false);
  SetShown(bg, false);
  SetShown(snakeLoading, true);
  SetShown(consoleTextGo, true);
  SetStatus(TextsFor(language).moving);
}

// The message is remembered so that SetTexts can show it again in another language. Its value
// indexes kCodeMessageTexts, so a new message needs an entry there too; the null entry of kNone
// empties the label.
void Loading::SetCodeMessage(CodeMessage message) {
  codeMessage_ = message;
  const LoadingTexts& t = TextsFor(language);
  const char* const LoadingTexts::*text = kCodeMessageTexts[static_cast<size_t>(message)];
  SetText(codeMessageText, text ? t.*text : "");
}

// Looked up at each use; the result is null when the object or its component is absent, and
// callers have to check it.
CodeKeyboard* Loading::Keyboard() const {
  engine::GameObject* object = Find("codeKeyboard");
  return object ? object->GetComponent<CodeKeyboard>() : nullptr;
}

// Writes to the same two labels as GetVersion, so the later of the two calls decides what the
// panel says.
void Loading::OnSignIn(bool success) {
  if (success) return;
  SetText(errorText, TextsFor(language).signInMessage);
  SetText(buttonErrorText, TextsFor(language).signInButton);
}

// Turns the days since 1 January 2020 into a day of the current year, counted from 0, and tests it
// against the winter's limits. A count of up to 366 skips the loop and is judged as 2020.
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
    // Takes off one year per pass. For 15 January 2022 the count is 745: minus 366 leaves 379,
    // which is above 366, so 365 more come off and leave 14, a winter day.
    do {
      len = leap ? 366.0f : 365.0f;
      months += 12;
      days -= len;
      // 48 months are four years, so a remainder of 0 marks a leap year. The year 2024 is reached
      // after four passes, with months at 48.
      rest = months % 48;
      leap = rest == 0;
    } while (days > len);  // the length just taken off, not that of the year now reached
    leapYear = rest == 0;
  }
  // In a leap year day 60 is 1 March and day 335 is 1 December; in other years both fall one day
  // earlier.
  return leapYear ? (days <= 60 || days >= 335) : (days <= 59 || days >= 334);
}

// Both outcomes are stored, so a "true" from an earlier winter does not outlast the season.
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

// The timeout changes only what is shown; Update keeps polling, so data that arrives later still
// opens the menu.
void Loading::LoadingRoutine() {
  StartRoutine(20, [this] {
    SetShown(consoleTextGo, true);
    SetStatus(TextsFor(language).loadTimeOut);
  });
}

// Like the loading timeout, this replaces the status text and stops nothing.
void Loading::RegisterRoutine() {
  StartRoutine(7, [this] { SetStatus(TextsFor(language).registerTimeOut); });
}

}  // namespace hv
