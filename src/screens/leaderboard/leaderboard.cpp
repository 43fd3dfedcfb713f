/*
 * Runs the leaderboard screen around the list itself: it sets the column headers in the stored
 * language, asks the screen's cloud manager for the board and shows the winter decoration. The
 * scene objects are looked up first, because the later steps write to them. No answer is handled
 * here, and without a cloud manager the screen still opens with its headers.
 */
#include "screens/leaderboard/leaderboard.h"

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"

namespace hv {

namespace {

struct HeaderTexts {
  const char* language;
  const char* place;
  const char* name;
  const char* level;
};

constexpr HeaderTexts kTexts[] = {
    {"ua", "Місце", "iм'я", "Рiвень"},  // "iм'я" and "Рiвень" hold the Latin small letter i
    {"ru", "Место", "Имя", "Уровень"},
    {"en", "Place", "Name", "Level"},
};

}  // namespace

Leaderboard::Leaderboard(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {
  BindOperation("ToPlayer", [this] { ToPlayer(); });
  BindOperation("Test", [this] { Test(); });
}

void Leaderboard::Start() {
  placeText = Find("placeText");
  nameText = Find("nameText");
  ScoreText = Find("ScoreText");
  _snow = Find("_snow");

  Language();
  // Looked up at the time of use; a null result just means no request is sent.
  if (CloudManager* cloud = FindCloudManager(*this)) cloud->GetLeaderBoard();
  Language();
  CheckWinter();
}

void Leaderboard::ToPlayer() { GetEngine().LoadScene(static_cast<int>(SceneId::Player)); }

void Leaderboard::Test() {
  // Looked up at each call rather than in Start, so a missing list is simply left alone.
  content = Find("Content");
  if (content) content->SetWorldPosition({0, -100000});
}

// Rereads the language from the store at each call. A code without a row in kTexts changes
// nothing, so the headers keep the text they had.
void Leaderboard::Language() {
  language = platform_.store.GetString("language");
  for (const HeaderTexts& t : kTexts) {
    if (language != t.language) continue;
    if (placeText) placeText->text = t.place;
    if (nameText) nameText->text = t.name;
    if (ScoreText) ScoreText->text = t.level;
  }
}

void Leaderboard::CheckWinter() {
  engine::GameObject* const winterObjects[] = {_snow};
  hv::CheckWinter(platform_.store, winterObjects);
}

}  // namespace hv
