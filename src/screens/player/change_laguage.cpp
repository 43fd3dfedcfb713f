/*
 * Runs the settings screen: the choice of language, the paid change of nickname and the panel with
 * the transfer code. A language button goes through SetLanguage, which rewrites the texts and
 * stores the code. ToMenu either leaves or opens the name panel, where NewNick charges the price
 * and sends the name. The code panel asks the cloud manager for a code, gets the answer in
 * OnTransferCode, and Update keeps the time left current; all its states pass through
 * ShowCodeStatus.
 */
#include "screens/player/change_laguage.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "base/utf16.h"
#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "screens/screen_text.h"
#include "screens/transfer_code.h"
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
  // The transfer code panel.
  std::string_view moveButton;
  std::string_view transferTitle;
  std::string_view transferHint;
  std::string_view newCode;
  // Hours 1 and minutes 50 give "Valid for 1 h 50 min"; the spaces belong to the pieces.
  std::string_view validFor[3];  // hours, then minutes, between the pieces
  std::string_view codeExpired;
  std::string_view codeMaking;
  std::string_view codeTooMany;
  std::string_view codeFailed;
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
    "Перенести на другой телефон",
    "Ваш код для нового телефона",
    "На новом телефоне запустите игру и нажмите «Я уже играю на другом телефоне». Код действует один раз; "
    "на этом телефоне ферма тоже останется.",
    "Новый код",
    {"Действует ещё ", " ч ", " мин"},
    "Срок действия кода истёк. Получите новый.",
    "Создаём код...",
    "Слишком много новых кодов. Попробуйте через час.",
    "Не удалось получить код. Проверьте связь и попробуйте ещё раз.",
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
    "Move to another phone",
    "Your code for the new phone",
    "On the new phone, start the game and tap \"I already play on another phone\". The code works once; "
    "this phone keeps playing the same farm.",
    "New code",
    {"Valid for ", " h ", " min"},
    "This code has expired. Make a new one.",
    "Making a code...",
    "Too many new codes. Try again in an hour.",
    "Could not make a code. Check the connection and try again.",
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
    "Перенести на інший телефон",
    "Ваш код для нового телефону",
    "На новому телефоні запустіть гру і натисніть «Я вже граю на іншому телефоні». Код діє один раз; "
    "на цьому телефоні ферма теж залишиться.",
    "Новий код",
    {"Діє ще ", " год ", " хв"},
    "Термін дії коду минув. Отримайте новий.",
    "Створюємо код...",
    "Забагато нових кодів. Спробуйте через годину.",
    "Не вдалося отримати код. Перевірте зв'язок і спробуйте ще раз.",
};

// What the code panel says in the order of ChangeLaguage::CodeStatus; the time left of a valid code
// is made of pieces, and kNone says nothing.
constexpr std::string_view SettingsTexts::*kCodeStatusTexts[] = {
    nullptr,
    &SettingsTexts::codeMaking,
    nullptr,
    &SettingsTexts::codeExpired,
    &SettingsTexts::codeTooMany,
    &SettingsTexts::codeFailed,
};

// A letter such as "a" counts as 1 and most emoji as 2, so two such emoji already reach 4.
constexpr int kShortestNewNickname = 4;  // in UTF-16 units, as the nickname rules count

// Any other code reads English here.
const SettingsTexts& TextsFor(const std::string& language) {
  // The result refers to constants that live as long as the program, so callers may keep the
  // reference.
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
  BindOperation("OpenTransfer", [this] { OpenTransfer(); });
  BindOperation("NewTransferCode", [this] { NewTransferCode(); });
  BindOperation("CloseTransfer", [this] { CloseTransfer(); });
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
  moveText = Find("moveText");
  transferBg = Find("transferBg");
  transferTitleText = Find("transferTitleText");
  transferCodeText = Find("transferCodeText");
  transferValidText = Find("transferValidText");
  transferHintText = Find("transferHintText");
  newCodeText = Find("newCodeText");
  NewCodeButton = Find("NewCodeButton");

  // The cloud manager is looked up at each call, so a screen without one simply sends nothing.
  moneyPigs = store.GetFloat("moneyPigs");
  language = store.GetString("language");
  engine::GameObject* const winter[] = {_snow};
  CheckWinter(store, std::span(winter));
  newNickCost = kNewNickCost;
  // Goes through the same methods as the buttons, so opening the screen also stores the language:
  // an empty or unknown code becomes "en". The objects above must be found first, since these
  // calls write to them.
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
  SetText(moveText, t.moveButton);
  SetText(transferTitleText, t.transferTitle);
  SetText(transferHintText, t.transferHint);
  SetText(newCodeText, t.newCode);
  // The status line holds words and numbers in the old language, so it is built anew from the
  // current state.
  ShowCodeStatus(codeStatus_);
  platform_.store.SetString("language", language);
}

// With a nickname of at least 4 units in the field this opens the price panel; with a shorter one,
// or no field, it goes to the farm without a message. As the field is emptied when the panel
// opens, a second press after closing the panel leaves the screen unless a new name was typed.
void ChangeLaguage::ToMenu() {
  if (nameInput && Utf16Length(nameInput->text) >= kShortestNewNickname) {
    SetShown(changeNameBg, true);
    const SettingsTexts& t = TextsFor(language);
    const Culture& culture = platform_.culture;
    const std::string balance = FormatNumsHelper::FormatNum(culture, moneyPigs);
    const std::string price = FormatNumsHelper::FormatNum(culture, newNickCost);
    // A balance equal to the price is enough. With 12 and a price of 10 the English text reads
    // "You have 12 golden piglets. The name change is 10 golden piglets.", and the confirm button
    // shows; with 8 the button is hidden and the price is named before the balance.
    if (moneyPigs >= newNickCost) {
      SetText(changeNameText, std::string(t.affordable[0]) + balance + std::string(t.affordable[1]) + price +
                                  std::string(t.affordable[2]));
      SetShown(confirmButton, true);
    } else {
      SetShown(confirmButton, false);
      SetText(changeNameText, std::string(t.unaffordable[0]) + price + std::string(t.unaffordable[1]) +
                                  balance + std::string(t.unaffordable[2]));
    }
    // Kept before the field is cleared, because NewNick needs the name when the player confirms.
    newNickname_ = nameInput->text;
    nameInput->text.clear();
  } else {
    GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu));
  }
  // Runs on both paths: the scene asked for above opens only after the frame, so this screen's
  // cloud manager can still be found.
  SaveData();
}

void ChangeLaguage::NewNick() {
  // Checked again here, so the balance cannot go below 0 even if the operation is called without
  // the panel's confirm button.
  if (moneyPigs < newNickCost) return;
  moneyPigs -= newNickCost;
  // The lowered balance is in the store before the cloud save below begins.
  platform_.store.SetFloat("moneyPigs", static_cast<float>(moneyPigs));
  newNickCost = kNewNickCost;
  if (CloudManager* cloud = FindCloudManager(*this)) {
    cloud->SaveData();
    // The cloud manager sends what its own name input holds; give it the name typed before the panel
    // opened. Its "nameInput" setting names that field (it may be this screen's own field).
    const nlohmann::json& settings = cloud->Settings();
    // The settings are const, and indexing a const json object by an absent key is undefined,
    // hence the search and the type check.
    if (auto it = settings.find("nameInput"); it != settings.end() && it->is_string()) {
      if (engine::GameObject* input = Find(it->get<std::string>())) input->text = newNickname_;
    }
    // Must follow the copy into the input, or the field's previous text would be what is
    // submitted.
    cloud->SubmitNameButton();
  }
  GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu));
}

// Only hides the panel; nothing has been charged yet, and the name field stays empty.
void ChangeLaguage::ExitNicknameChange() { SetShown(changeNameBg, false); }

void ChangeLaguage::Update() {
  // Runs with the panel closed as well, so a code that expires meanwhile is already dropped when
  // the panel is opened again.
  if (code_ && codeStatus_ == CodeStatus::kValid) ShowCodeStatus(CodeStatus::kValid);
}

void ChangeLaguage::OpenTransfer() {
  SetShown(transferBg, true);
  // A code made on this visit is shown again: every new one costs one of the few an hour.
  const bool making = codeStatus_ == CodeStatus::kMaking;
  // A request on its way or a valid code only needs the panel. After an expired code, a refusal or
  // a failure, opening the panel asks anew.
  if (!making && !(code_ && codeStatus_ == CodeStatus::kValid)) NewTransferCode();
}

// Gives up the present code at once, before the answer is known; if the request then fails, no
// code is shown. Without a cloud manager it changes nothing.
void ChangeLaguage::NewTransferCode() {
  CloudManager* cloud = FindCloudManager(*this);
  if (!cloud) return;
  code_.reset();
  SetText(transferCodeText, ShowTransferCode(""));
  ShowCodeStatus(CodeStatus::kMaking);
  // One request at a time: the button works again once the answer is in.
  if (NewCodeButton) NewCodeButton->interactable = false;
  // Stays last: OnTransferCode enables the button and sets the status, and steps placed after the
  // request could overwrite an answer given inside the call.
  cloud->MakeTransferCode();
}

void ChangeLaguage::CloseTransfer() { SetShown(transferBg, false); }

// Takes either a code or an error. The button is enabled in both cases, or a failed request would
// lock it for the rest of the visit.
void ChangeLaguage::OnTransferCode(const TransferCode* code, const BackendError* error) {
  if (NewCodeButton) NewCodeButton->interactable = true;
  if (code) {
    code_ = *code;
    // The validity is counted from the arrival of the answer by the local clock. It must be set
    // before ShowCodeStatus, which subtracts it.
    codeAnsweredAt_ = platform_.clock.Now();
    SetText(transferCodeText, ShowTransferCode(code->code));
    ShowCodeStatus(CodeStatus::kValid);
  } else {
    // Only the rate limit has its own message; other errors, and an answer with neither code nor
    // error, read as a failure.
    ShowCodeStatus(error && error->code == kRateLimited ? CodeStatus::kTooMany : CodeStatus::kFailed);
  }
}

// Sets the state and its text together. For a valid code it works out the time left and may turn
// the requested kValid into kExpired, so the stored state can differ from the argument.
void ChangeLaguage::ShowCodeStatus(CodeStatus status) {
  const SettingsTexts& t = TextsFor(language);
  std::string text;
  if (status == CodeStatus::kValid && code_) {
    const auto valid = static_cast<double>(code_->validSeconds);
    // Microseconds to seconds. A code valid for 7200 s and answered 600 s ago has 6600 s left;
    // with the clock put back by 300 s the difference would be 7500, and the minimum holds it at
    // 7200.
    const double since = static_cast<double>(platform_.clock.Now().micros - codeAnsweredAt_.micros) / 1e6;
    // A clock put back shows no more than the code was given.
    const double left = std::min(valid, valid - since);
    if (left > 0) {
      const HoursMinutes hm = SplitValidity(left);
      text = std::string(t.validFor[0]) + std::to_string(hm.hours) + std::string(t.validFor[1]) +
             std::to_string(hm.minutes) + std::string(t.validFor[2]);
    } else {
      // Reached at exactly 0 too. Dropping the code stops the refresh in Update and makes
      // OpenTransfer ask for a new one.
      status = CodeStatus::kExpired;
      code_.reset();
      SetText(transferCodeText, ShowTransferCode(""));
    }
  }
  // A null entry keeps the text built above, which is the time left for kValid and nothing for
  // kNone. A new status needs its entry at the same position in kCodeStatusTexts, or this picks
  // the wrong text or reads past the table.
  if (std::string_view SettingsTexts::*said = kCodeStatusTexts[static_cast<size_t>(status)]) text = t.*said;
  codeStatus_ = status;
  // Called every frame while a code is valid, but the text changes far less often, so an equal one
  // is not written again.
  if (transferValidText && transferValidText->text != text) transferValidText->text = text;
}

void ChangeLaguage::SaveData() {
  if (CloudManager* cloud = FindCloudManager(*this)) cloud->SaveData();
}

}  // namespace hv
