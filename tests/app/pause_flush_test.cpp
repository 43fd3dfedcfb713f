// The system sends the window to the background: what the game keeps is in the data folder's file at
// once, before the system may end the app, not only when the store's write-behind gets to it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "app_fixture.h"

namespace hv::testing {

using namespace hv::app;

namespace {

namespace fs = std::filesystem;

// The saved value of `key` as another program reading the file sees it, or nullopt.
std::optional<double> SavedNumber(const std::string& file, const std::string& key) {
  sqlite3* db = nullptr;
  std::optional<double> value;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key = ?1", -1, &statement, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_double(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(db);
  return value;
}

TEST(WindowPause, GoingToTheBackgroundPutsTheFarmsCoinsInTheDataFolderAtOnce) {
  const fs::path dir = fs::temp_directory_path() / ("haverloo-pause-" + std::to_string(getpid()));
  fs::remove_all(dir);
  {
    GameWindow game;
    game.dataDir = dir.string();
    game.Start(1, [](PreferenceStore& store) {
      store.SetString("language", "en");
      store.SetInt("lvl", 12);
      store.SetFloat("pigsPerClick", 7.0f);
    });
    InputPusher input{game.window};
    game.Frames(30);
    const SDL_FPoint pig = game.Centre("_pigButton");
    for (int i = 0; i < 3; ++i) {
      input.Click(pig.x, pig.y);
      game.Frames(1);
    }
    SDL_Event e{};
    e.type = SDL_APP_WILLENTERBACKGROUND;
    SDL_PushEvent(&e);
    game.Frames(1);
    const float pigs = game.run->Store().GetFloat("pigs");
    EXPECT_GE(pigs, 21.0f) << "three taps at seven coins";
    // No waiting: the file holds the taps the moment the pause has been handled.
    const std::optional<double> saved = SavedNumber((dir / "prefs.sqlite3").string(), "pigs");
    ASSERT_TRUE(saved) << "the coins are in the file";
    EXPECT_EQ(static_cast<float>(*saved), pigs);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hv::testing
