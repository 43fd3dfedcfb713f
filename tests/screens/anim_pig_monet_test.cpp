// The flying pig coin on the real engine: its flight on the fixed step, its size routines and its end.
#include "screens/farm/anim_pig_monet.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "screens/farm/main_menu.h"
#include "screens/game.h"

namespace hv::testing {
namespace {

class AnimPigMonetTest : public ::testing::Test {
 protected:
  // A pig at (100, 100) and waypoints at the given positions; the coin template is `size` square.
  void Build(std::vector<engine::Vec2> waypoints, float size = 70) {
    registry.Register("AnimPigMonet", [](const nlohmann::json& settings) {
      return std::make_unique<AnimPigMonet>(settings);
    });
    nlohmann::json objects = nlohmann::json::array();
    objects.push_back({{"name", "pig"}, {"kind", "button"}, {"position", {100, 100}}, {"size", {500, 500}}});
    for (size_t i = 0; i < waypoints.size(); ++i) {
      objects.push_back(
          {{"name", "point" + std::to_string(i)}, {"position", {waypoints[i].x, waypoints[i].y}}});
    }
    nlohmann::json layout = {{"objects", objects},
                             {"templates",
                              {{{"name", "coin"},
                                {"kind", "image"},
                                {"size", {size, size}},
                                {"components", {{{"type", "AnimPigMonet"}}}}}}}};
    engine = std::make_unique<engine::Engine>(
        registry, [layout](int) -> std::optional<nlohmann::json> { return layout; });
    engine->LoadScene(1);
    engine->Frame(0);
    for (size_t i = 0; i < waypoints.size(); ++i) points.push_back(engine->Find("point" + std::to_string(i)));
  }
  engine::GameObject* Launch() {
    engine::GameObject* pig = engine->Find("pig");
    engine::GameObject* coin = engine->Instantiate(*engine->FindTemplate("coin"), pig->WorldPosition(), pig);
    coin->GetComponent<AnimPigMonet>()->AnimPigMonetConstructor(&points);
    return coin;
  }
  // Frames of exactly one fixed step each.
  void Steps(int n) {
    for (int i = 0; i < n; ++i) engine->Frame(0.02);
  }
  bool Alive(uint64_t id) {
    for (engine::GameObject* child : engine->Find("pig")->Children()) {
      if (child->Id() == id) return true;
    }
    return false;
  }

  engine::ComponentRegistry registry;
  std::unique_ptr<engine::Engine> engine;
  std::vector<engine::GameObject*> points;
};

TEST_F(AnimPigMonetTest, FliesNinePixelsAFixedStepAlongTheWaypoints) {
  Build({{100, 190}, {100, 200}, {300, 200}}, 1000);  // far from any size that ends the coin
  engine::GameObject* coin = Launch();
  Steps(1);
  EXPECT_EQ(coin->WorldPosition(), (engine::Vec2{100, 109})) << "0.09 world units of 100 pixels";
  Steps(9);
  EXPECT_EQ(coin->WorldPosition(), (engine::Vec2{100, 190})) << "the last part of a step jumps to the point";
  AnimPigMonet* anim = coin->GetComponent<AnimPigMonet>();
  Steps(1);
  EXPECT_EQ(anim->_stage, 1);
  EXPECT_EQ(coin->WorldPosition(), (engine::Vec2{100, 199}));
  Steps(25);
  EXPECT_EQ(anim->_stage, 2);
  EXPECT_EQ(coin->WorldPosition(), (engine::Vec2{300, 200})) << "stays at the last waypoint";
}

TEST_F(AnimPigMonetTest, CoinsLaunchedAtDifferentTimesFollowTheWaypointsIndependently) {
  Build({{100, 1000}}, 1000);
  engine::GameObject* first = Launch();
  Steps(10);
  engine::GameObject* second = Launch();
  Steps(10);
  EXPECT_FLOAT_EQ(first->WorldPosition().y, 280);
  EXPECT_FLOAT_EQ(second->WorldPosition().y, 190);
}

TEST_F(AnimPigMonetTest, GrowsOneStepEveryFifthOfASecondUpToItsTargetExactly) {
  Build({{100, 5000}, {100, 6000}});
  engine::GameObject* coin = Launch();
  AnimPigMonet* anim = coin->GetComponent<AnimPigMonet>();
  coin->size = {60, 60};
  anim->SizeIncreaseRoutine(62);
  anim->_points = nullptr;  // no further routines from the fixed step
  engine->Frame(0.21);
  EXPECT_EQ(coin->size, (engine::Vec2{61, 61}));
  engine->Frame(0.2);
  EXPECT_EQ(coin->size, (engine::Vec2{62, 62}));
  engine->Frame(1);
  EXPECT_EQ(coin->size, (engine::Vec2{62, 62}));
}

TEST_F(AnimPigMonetTest, StartsOneSizeRoutineEveryFixedStep) {
  // Two waypoints, heading for the first: the target is 90 - 4 x 2 = 82; each routine grows once a
  // fifth of a second, so ten at a time add ten a fifth of a second.
  Build({{100, 5000}, {100, 6000}});
  engine::GameObject* coin = Launch();
  const size_t before = engine->LiveRoutineCount();
  Steps(10);
  EXPECT_EQ(engine->LiveRoutineCount(), before + 11) << "ten size routines and the destruction";
  EXPECT_EQ(coin->size, (engine::Vec2{70, 70})) << "none has waited 0.2 s yet";
  Steps(1);
  EXPECT_EQ(coin->size, (engine::Vec2{71, 71}));
  Steps(10);
  EXPECT_EQ(coin->size, (engine::Vec2{82, 82})) << "eleven steps: ten new routines and the first again";
  Steps(20);
  EXPECT_EQ(coin->size, (engine::Vec2{82, 82})) << "every routine stops at the target exactly";
}

TEST_F(AnimPigMonetTest, WithASingleWaypointShrinksFromTheStartAndEndsAtSeventy) {
  Build({{100, 5000}}, 80);
  engine::GameObject* coin = Launch();
  const uint64_t id = coin->Id();
  Steps(5);  // 0.1 s: the first shrink routine is due
  Steps(1);
  EXPECT_EQ(coin->size, (engine::Vec2{75, 75}));
  Steps(1);
  EXPECT_EQ(coin->size, (engine::Vec2{70, 70}));
  Steps(1);
  EXPECT_FALSE(Alive(id)) << "destroyed on reaching (70, 70)";
}

TEST_F(AnimPigMonetTest, ASizeThatNeverHitsTheTargetEndsAfterFiveSeconds) {
  Build({{100, 100000}}, 82);  // 82 - 5n is never 70
  engine::GameObject* coin = Launch();
  const uint64_t id = coin->Id();
  Steps(1);  // the coin starts
  Steps(244);
  EXPECT_TRUE(Alive(id));
  Steps(10);
  EXPECT_FALSE(Alive(id));
}

}  // namespace
}  // namespace hv::testing
