// Results from other threads: queued, and handled on the main loop at the start of a later frame.
#include <atomic>
#include <thread>

#include "engine_fixture.h"

namespace hv::testing {

using namespace hv::engine;

namespace {

using ::testing::ElementsAre;

class PostTest : public EngineTest {
 protected:
  void SetUp() override {
    Screen(0, json::array());
    Make();
    Frames(1);
    Take();
    // Set after the first frame, so the value stays 0 until the next Update. A task that sees a
    // smaller number here than FrameCount is running before the Update of its frame.
    On("Menu.Update", [this](Probe&) { lastUpdateFrame = engine->FrameCount(); });
  }
  int64_t lastUpdateFrame = 0;
};

TEST_F(PostTest, TasksFromAnotherThreadRunInOrderAtTheStartOfTheNextFrame) {
  const auto mainThread = std::this_thread::get_id();
  std::vector<int> order;
  // Atomic because a task run inside Post would add to it on the worker thread. order needs no
  // lock as long as tasks run on the main thread.
  std::atomic<int> ranInsidePost{0};
  auto poster = engine->Poster();
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) {
      auto task = [&, i] {
        if (std::this_thread::get_id() != mainThread) ++ranInsidePost;
        EXPECT_LT(lastUpdateFrame, engine->FrameCount()) << "before the frame's steps";
        order.push_back(i);
      };
      // Post and the poster take turns, so the order holds only if both feed the same queue.
      if (i % 2) {
        poster(task);
      } else {
        engine->Post(task);
      }
    }
  });
  // All 1000 tasks are queued once the worker has ended, so a single frame has to run them all.
  worker.join();
  EXPECT_TRUE(order.empty()) << "nothing runs inside Post";
  Frames(1);
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(ranInsidePost, 0);
}

TEST_F(PostTest, TasksPostedWhileFramesRun) {
  constexpr int kTasks = 20'000;
  int ran = 0;
  int misplaced = 0;
  auto poster = engine->Poster();
  std::thread worker([&] {
    for (int i = 0; i < kTasks; ++i) {
      poster([&] {
        ++ran;
        if (lastUpdateFrame >= engine->FrameCount()) ++misplaced;
      });
    }
  });
  // The limit on frames keeps a lost task from hanging the test; it fails on the count below
  // instead.
  for (int frames = 0; ran < kTasks && frames < 10'000'000; ++frames) {
    engine->Frame(1.0 / 60);
    world.log.clear();
  }
  worker.join();
  Frames(1);
  EXPECT_EQ(ran, kTasks);
  EXPECT_EQ(misplaced, 0);
}

TEST_F(PostTest, ATaskPostedFromATaskOrAStepWaitsForTheNextFrame) {
  engine->Post([this] {
    world.log.push_back("first");
    engine->Post([this] { world.log.push_back("from a task"); });
  });
  On("Menu.Late", [this](Probe&) {
    // The hook may remove itself because Probe runs a copy of it. Without this it would post again
    // in the second frame.
    world.hooks.erase("Menu.Late");
    engine->Post([this] { world.log.push_back("from a step"); });
  });
  Frames(1);
  EXPECT_THAT(Take(), ElementsAre("first", "Menu.Fixed", "Menu.Update", "Menu.Late"));
  Frames(1);
  EXPECT_THAT(Take(), ElementsAre("from a task", "from a step", "Menu.Fixed", "Menu.Update", "Menu.Late"));
}

// The poster must not reach into the freed engine, from this thread or another: a task given to it
// now is dropped without being run.
TEST_F(PostTest, APosterOutlivingTheEngineIsHarmless) {
  auto poster = engine->Poster();
  bool ran = false;
  engine.reset();
  poster([&ran] { ran = true; });
  std::thread([&] { poster([&ran] { ran = true; }); }).join();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace hv::testing
