#pragma once
// Small test screens for the engine: a probe component that writes its callbacks into a shared log
// and runs hooks the test sets, inline layouts per screen number, and helpers to run frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace hv::testing {

using namespace hv::engine;

using nlohmann::json;

class Probe;
using Hook = std::function<void(Probe&)>;

struct ProbeWorld {
  std::vector<std::string> log;
  // "id.Start", "id.Update", ... run after the callback has been logged.
  std::map<std::string, Hook> hooks;
  int alive = 0;  // probes made and not yet freed
};

// Logs "id.Start", "id.Fixed", "id.Update", "id.Late", "id.Pause(1)", "id.Destroy"; the id is the
// settings' "id", else the object's name. Settings: "ops" names operations that log "id.Op".
class Probe : public Component {
 public:
  explicit Probe(ProbeWorld& world) : world_(world) { ++world_.alive; }
  ~Probe() override { --world_.alive; }

  std::string Id() const {
    return Settings().contains("id") ? Settings()["id"].get<std::string>() : Object().name;
  }
  void Start() override {
    if (Settings().contains("ops")) {
      for (const auto& op : Settings()["ops"]) {
        std::string name = op.get<std::string>();
        BindOperation(name, [this, name] { Log(name); });
      }
    }
    Step("Start");
  }
  void FixedUpdate() override { Step("Fixed"); }
  void Update() override { Step("Update"); }
  void LateUpdate() override { Step("Late"); }
  void OnApplicationPause(bool paused) override { Step(paused ? "Pause(1)" : "Pause(0)"); }
  void OnDestroy() override { Step("Destroy"); }

  void Log(const std::string& what) { world_.log.push_back(Id() + "." + what); }

  using Component::BindOperation;
  using Component::Find;
  using Component::StartRoutine;
  using Component::StopRoutine;

  int counter = 0;  // free for hooks

 private:
  void Step(const std::string& what) {
    Log(what);
    auto it = world_.hooks.find(Id() + "." + what);
    if (it != world_.hooks.end()) {
      Hook hook = it->second;  // the hook may replace itself
      hook(*this);
    }
  }
  ProbeWorld& world_;
};

inline json Obj(std::string name, json extra = json::object()) {
  json o = {{"name", std::move(name)}};
  o.update(extra);
  return o;
}
inline json Probed(std::string name, json extra = json::object()) {
  json o = Obj(std::move(name), std::move(extra));
  o["components"].push_back({{"type", "Probe"}});
  return o;
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    for (const char* type : {"Probe", "Menu", "Farm"}) {
      registry.Register(type, [this](const json&) { return std::make_unique<Probe>(world); });
    }
  }

  // Screen `id` with a controller of `controller` type on an object "Controller", then `objects`.
  void Screen(int id, json objects, std::string controller = "Menu", json templates = json::array()) {
    json all = json::array();
    all.push_back({{"name", "Controller"}, {"components", {{{"type", controller}, {"id", controller}}}}});
    for (auto& o : objects) all.push_back(o);
    layouts[id] = {{"controller", controller}, {"objects", all}, {"templates", templates}};
  }

  Engine& Make(int firstScreen = 0) {
    EngineOptions options;
    options.warn = [this](std::string_view w) { warnings.emplace_back(w); };
    options.callEnded = [this] { ++callsEnded; };
    engine = std::make_unique<Engine>(
        registry,
        [this](int id) -> std::optional<json> {
          auto it = layouts.find(id);
          if (it == layouts.end()) return std::nullopt;
          return it->second;
        },
        options);
    engine->LoadScene(firstScreen);
    return *engine;
  }

  void Frames(int count, double dt = 1.0 / 60) {
    for (int i = 0; i < count; ++i) engine->Frame(dt);
  }

  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(world.log);
    return taken;
  }
  // The log entries of one kind ("Update", "Start", ...), in order.
  std::vector<std::string> TakeOnly(const std::string& what) {
    std::vector<std::string> kept;
    for (auto& line : Take()) {
      if (line.size() > what.size() && line.ends_with("." + what)) kept.push_back(line);
    }
    return kept;
  }
  void On(const std::string& key, Hook hook) { world.hooks[key] = std::move(hook); }

  GameObject& Get(std::string_view name) {
    GameObject* o = engine->Find(name);
    if (o == nullptr) throw std::runtime_error("no object " + std::string(name));
    return *o;
  }

  ProbeWorld world;
  ComponentRegistry registry;
  std::map<int, json> layouts;
  std::vector<std::string> warnings;
  int callsEnded = 0;  // outermost engine calls that have ended
  std::unique_ptr<Engine> engine;
};

}  // namespace hv::testing
