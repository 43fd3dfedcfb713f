// The leaderboard screen against the memory backend: rows of place, name and level for the top 100,
// headers in the stored language, the winter decoration, and answers that come late or not at all.
#include "screens/leaderboard/leaderboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_fixture.h"

namespace hv::testing {
namespace {

// Seeds players through AddPlayer, starts the screen with StartRun and lets frames pass so that
// the answer can arrive, then reads back what is on show. Rows() turns the children of "Content"
// into text, which lets a test compare the whole list at once. Players, stored settings and the
// service's fail or hold switches have to be in place before StartRun, since the screen asks for
// its data as it starts.
constexpr int kLeaderboardScreen = 9;

class LeaderboardTest : public CloudGameTest {
 protected:
  // Runs before the test body, so no test here has to go through the start-up screen to be logged
  // in.
  LeaderboardTest() { LoginDirectly(); }
  // Each row's three labels, top to bottom.
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    for (engine::GameObject* row : Object("Content").Children()) {
      std::vector<std::string> texts;
      for (engine::GameObject* label : row->Children()) texts.push_back(label->text);
      rows.push_back(texts);
    }
    return rows;
  }
};

TEST_F(LeaderboardTest, ShowsTheTop100AsPlaceNameLevel) {
  // With the nameless player there are 151 entries. That player takes place 1, so place p shows
  // Farmer(p - 2) with level 1002 - p: place 100 is Farmer98 with 902, and Farmer99 onwards are
  // cut off.
  for (int i = 0; i < 150; ++i)
    AddPlayer("farmer-" + std::to_string(i), "Farmer" + std::to_string(i), 1000 - i);
  AddPlayer("nameless", "", 5000);
  StartRun(kLeaderboardScreen);
  Frames(1);
  std::vector<std::vector<std::string>> rows = Rows();
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "", "5000"})) << "first place, without a name";
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "Farmer0", "1000"}));
  EXPECT_EQ(rows[99], (std::vector<std::string>{"100", "Farmer98", "902"}));
  std::vector<engine::GameObject*> objects = Object("Content").Children();
  EXPECT_LT(objects[0]->WorldPosition().y, objects[1]->WorldPosition().y) << "one under the other";
}

TEST_F(LeaderboardTest, EveryVisitShowsOnlyTheNewAnswer) {
  AddPlayer("a", "Alpha", 3);
  StartRun(kLeaderboardScreen);
  Frames(1);
  ASSERT_EQ(Rows().size(), 1u);
  // Bravo's 4 beats Alpha's 3, so the second visit must reorder the list as well as extend it; a
  // row left from the first visit would make three.
  AddPlayer("b", "Bravo", 4);
  Tap("ToPlayerButton");
  Frames(1);
  EXPECT_EQ(Screen(), 4);
  engine->LoadScene(kLeaderboardScreen);
  Frames(2);
  EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"1", "Bravo", "4"}, {"2", "Alpha", "3"}}));
  // A second answer on the same visit replaces the rows.
  Cloud().GetLeaderBoard();
  // Two players are on the board, so appending instead of replacing would give four rows.
  Frames(1);
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(LeaderboardTest, FailedOrLateBoardLeavesTheListEmpty) {
  AddPlayer("a", "Alpha", 3);
  service.SetFail(true);
  StartRun(kLeaderboardScreen);
  Frames(1);
  EXPECT_TRUE(Rows().empty());
  service.SetFail(false);
  service.SetHold(true);
  StartRun(kLeaderboardScreen);
  Tap("ToPlayerButton");
  Frames(1);
  service.SetHold(false);
  // The held answer arrives after the screen has been left, so handling it must not rely on
  // "Content" still existing.
  ReleaseAll();
  EXPECT_EQ(engine->Find("Content"), nullptr);
  EXPECT_EQ(Screen(), 4);
}

TEST_F(LeaderboardTest, HeadersAndWinter) {
  struct Case {
    const char* language;
    const char* place;
    const char* name;
    const char* level;
  };
  for (Case c : {Case{"ru", "Место", "Имя", "Уровень"}, Case{"en", "Place", "Name", "Level"},
                 Case{"ua", "Місце", "iм'я", "Рiвень"}, Case{"xx", "Place", "Name", "Level"}}) {
    SCOPED_TRACE(c.language);
    store.SetString("language", c.language);
    // Only the "ua" case is winter, so the loop sees the snow both shown and hidden.
    store.SetString("isWinter", std::string(c.language) == "ua" ? "true" : "false");
    StartRun(kLeaderboardScreen);
    EXPECT_EQ(Text("placeText"), c.place);
    EXPECT_EQ(Text("nameText"), c.name);
    EXPECT_EQ(Text("ScoreText"), c.level);
    EXPECT_EQ(Shown("_snow"), std::string(c.language) == "ua");
  }
}

}  // namespace
}  // namespace hv::testing
