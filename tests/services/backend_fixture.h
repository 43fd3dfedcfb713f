#pragma once
// A game run for backend tests: a real engine whose frames the test steps, the backend under test
// wrapped for the run's main loop, and a client that writes each answer as one line, the way the
// game's handlers would see it.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/main_loop_backend.h"

namespace hv::testing {

class BackendRun {
 public:
  explicit BackendRun(BackendService& service)
      : engine_(
            std::make_unique<engine::Engine>(registry_,
                                             [](int) -> std::optional<nlohmann::json> {
                                               return nlohmann::json{{"objects", nlohmann::json::array()}};
                                             })),
        backend_(service, engine_->Poster()) {
    engine_->LoadScene(0);
    Frames(1);
  }

  void Frames(int count) {
    for (int i = 0; i < count; ++i) engine_->Frame(1.0 / 60);
  }
  // The run ends: no frame of it follows.
  void End() { engine_->Shutdown(); }

  // The lines answered since the last call, in the order handled.
  std::vector<std::string> Take() { return std::exchange(answers_, {}); }
  // Whether every handler so far ran on the thread that runs the frames.
  bool AllOnMainLoop() const { return allOnMainLoop_; }

  void Login(const std::string& id, bool wantProfile = true) {
    backend_.LoginWithCustomId(
        id, true, wantProfile,
        [this](const LoginAnswer& a) {
          playerId = a.playerId;
          Add(std::string("login ") + (a.newlyCreated ? "new" : "known") +
              (a.profile ? " name=" + a.profile->displayName : " no-profile"));
        },
        Error());
  }
  void Name(const std::string& name) {
    backend_.UpdateDisplayName(
        name, [this](const std::string& n) { Add("name " + n); }, Error());
  }
  void Title() {
    backend_.GetTitleData([this](const KeyValues& data) { Add("title" + Text(data)); }, Error());
  }
  void Data() {
    backend_.GetUserData([this](const KeyValues& data) { Add("data" + Text(data)); }, Error());
  }
  void Save(const std::string& record) {
    backend_.UpdateUserData(
        {{"data", record}}, [this, record] { Add("saved " + record); }, Error());
  }
  void Score(int value) {
    backend_.UpdatePlayerStatistic(
        "Top Farmers", value, [this] { Add("scored"); }, Error());
  }
  void Board(int max = 100) {
    backend_.GetLeaderboard(
        "Top Farmers", 0, max,
        [this](const std::vector<LeaderboardRow>& rows) {
          std::string line = "board";
          for (const auto& row : rows)
            line +=
                " " + std::to_string(row.position) + ":" + row.displayName + "=" + std::to_string(row.value);
          Add(line);
        },
        Error());
  }

  BackendService& Backend() { return backend_; }
  std::string playerId;  // of the last login answer handled

 private:
  static std::string Text(const KeyValues& data) {
    std::string text;
    for (const auto& [key, value] : data) text += " " + key + "=" + value;
    return text;
  }
  ErrorHandler Error() {
    return [this](const BackendError& e) { Add("error " + e.Report()); };
  }
  void Add(std::string line) {
    if (std::this_thread::get_id() != mainThread_) allOnMainLoop_ = false;
    answers_.push_back(std::move(line));
  }

  engine::ComponentRegistry registry_;
  std::unique_ptr<engine::Engine> engine_;
  MainLoopBackend backend_;
  std::vector<std::string> answers_;
  std::thread::id mainThread_ = std::this_thread::get_id();
  bool allOnMainLoop_ = true;
};

}  // namespace hv::testing
