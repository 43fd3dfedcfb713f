#pragma once
// Behaviour attached to a screen object: a screen's controller, the cloud manager, a flying coin.
// Lifecycle: made with its object, Start before its first step once its object is shown, then the
// fixed, per-frame and late steps each frame while shown, the pause callback, and OnDestroy.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/routines.h"

namespace hv::engine {

class Engine;
class GameObject;

class Component {
 public:
  virtual ~Component() = default;

  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnDestroy() {}

  // Runs the operation bound under that name, as a button would; false when there is none.
  bool Invoke(std::string_view operation);
  bool HasOperation(std::string_view operation) const;

  const std::string& TypeName() const { return typeName_; }
  // The component's settings from the layout (object references by name, texts, numbers).
  const nlohmann::json& Settings() const { return settings_; }
  GameObject& Object() const { return *object_; }
  Engine& GetEngine() const { return *engine_; }

 protected:
  // Makes an operation callable by buttons and by the driver.
  void BindOperation(std::string name, std::function<void()> operation);
  // Starts a timed routine owned by this component's object: `step` runs on the first frame after
  // at least `seconds` of play time; it ends early if the object or its screen goes.
  RoutineId StartRoutine(double seconds, RoutineStep&& step);
  void StopRoutine(RoutineId id);
  // Any object of the shown screen, or a kept one, by name; nullptr when there is none.
  GameObject* Find(std::string_view name) const;

 private:
  friend class Engine;
  Engine* engine_ = nullptr;
  GameObject* object_ = nullptr;
  std::string typeName_;
  nlohmann::json settings_;
  bool started_ = false;
  std::map<std::string, std::function<void()>, std::less<>> operations_;
};

}  // namespace hv::engine
