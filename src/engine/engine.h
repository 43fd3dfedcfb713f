#pragma once
// The screen framework: numbered screens built from layouts, their objects and components, the frame
// loop and timed routines. It knows nothing of the game; the game registers its component types.
//
// One frame, in this order: queued results from other threads (each handled to its end), components
// that have not started yet, fixed steps due (0.02 s each), per-frame steps, timed routines whose wait
// has passed, late steps, then a requested screen switch, which destroys the old screen with all its
// objects and routines and builds and starts the new one.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "engine/component.h"
#include "engine/game_object.h"
#include "engine/layout.h"
#include "engine/routines.h"

namespace hv::engine {

struct EngineOptions {
  int sceneCount = 11;
  double fixedStep = 0.02;
  // Where layout faults are reported (a component type nobody registered, a malformed object).
  std::function<void(std::string_view)> warn;
  // Runs when an outermost engine call ends (a frame, a press, an operation, a field or slider change,
  // a pause): the game's code it ran has finished, so what that code stored is whole.
  std::function<void()> callEnded;
};

class Engine {
 public:
  Engine(const ComponentRegistry& registry, LayoutProvider layouts, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Screens. The switch takes effect after the current frame (before the first frame, in it);
  // the last request of a frame wins. False for a number outside the screens.
  bool LoadScene(int sceneId);
  // The shown screen, -1 before the first.
  int CurrentScene() const { return currentScene_; }
  // The component named by the layout's "controller", or nullptr.
  Component* Controller() const { return controller_; }
  std::string ControllerName() const;

  // Runs one frame of `deltaSeconds` play time.
  void Frame(double deltaSeconds);
  // The application is paused (true) or resumed (false): every shown component hears it.
  void SetPaused(bool paused);
  // Ends the run: every object goes without further callbacks; nothing runs after it. Called from
  // inside a callback, the objects are freed when that callback's engine call returns.
  void Shutdown();

  double Time() const { return time_; }
  double DeltaTime() const { return deltaTime_; }
  double FixedDeltaTime() const { return options_.fixedStep; }
  int64_t FrameCount() const { return frameCount_; }

  // Objects. Find looks through the shown screen and the kept objects, hidden ones included.
  GameObject* Find(std::string_view name) const;
  GameObject* FindWithTag(std::string_view tag) const;
  std::vector<GameObject*> FindAllWithTag(std::string_view tag) const;
  // A template of the shown screen's layout, never shown itself.
  GameObject* FindTemplate(std::string_view name) const;
  // Copies an object (a template or a live one) with its children and components, placed at a screen
  // position under `parent` (nullptr: at the top). Its components start before the next frame's steps.
  // Nullptr when `parent` is destroyed or the run has ended.
  GameObject* Instantiate(const GameObject& original, Vec2 worldPosition, GameObject* parent);
  // Destroys at once (delay 0: gone from every lookup now) or after a delay of play time.
  void Destroy(GameObject* object, double delaySeconds = 0);
  // Keeps a top-level object across screen loads.
  void DontDestroyOnLoad(GameObject* object);
  // Top-level objects: the shown screen's, then the kept ones; for drawing and for tests.
  std::vector<GameObject*> Roots() const;
  // Every live object, hidden ones included, in the order Find looks: the shown screen's tree, then
  // the kept objects' trees, parents before their children.
  std::vector<GameObject*> LiveObjects() const;

  // Presses a button: runs its operations in order, stopping at the first that fails. A failed status
  // says why: InvalidArgument when it is not a shown, interactable button, NotFound when an operation
  // or the object it names is missing.
  Status Press(GameObject& button);
  // Runs "Op" on the controller or "Object.Op" on a component of that object; NotFound when there is
  // no such operation.
  Status RunOperation(std::string_view operation);
  // Sets a text field's text or a slider's value and runs its change operations, refused like Press.
  Status SetFieldText(GameObject& field, std::string text);
  Status SetSliderValue(GameObject& slider, float value);

  // Routines (see RoutineScheduler); owner 0 or nullptr for none.
  RoutineId StartRoutine(GameObject* owner, double seconds, RoutineStep&& step);
  void StopRoutine(RoutineId id);
  size_t LiveRoutineCount() const { return routines_.LiveCount(); }
  // Objects and components were made, destroyed, shown or hidden: the next walk looks afresh.
  void NoteStructureChange() { ++structureVersion_; }

  // Thread-safe: queues a task to run on the main loop at the start of a later frame.
  void Post(std::function<void()> task);
  // A poster for platform services that answer from other threads.
  std::function<void(std::function<void()>)> Poster();

 private:
  struct Mailbox;
  class CallScope;
  // Layout building (layout.cpp).
  void BuildScreen(const nlohmann::json& layout, int sceneId);
  GameObject* Build(const nlohmann::json& entry, GameObject* parent, std::vector<GameObject*>* order);
  GameObject* Copy(const GameObject& original, GameObject* parent);
  void Attach(GameObject& object, std::unique_ptr<Component> component, std::string typeName,
              nlohmann::json settings);
  void DestroyNow(GameObject* object);
  void SwitchScene();
  void ClearScene();
  void StartPending();
  template <class Step>
  void EachShownComponent(Step step);
  // Calls `visit` on each live object in LiveObjects' order until it answers true; that object, or
  // nullptr.
  template <class Visit>
  GameObject* FirstLive(Visit visit) const;
  void Collect();
  void Leave();
  GameObject* NewObject();
  void Warn(std::string_view message) const;

  const ComponentRegistry& registry_;
  LayoutProvider layouts_;
  EngineOptions options_;
  RoutineScheduler routines_;
  std::shared_ptr<Mailbox> mailbox_;

  std::unordered_map<uint64_t, std::unique_ptr<GameObject>> owned_;  // every live object
  std::vector<GameObject*> sceneRoots_;
  std::vector<GameObject*> keptRoots_;
  std::vector<GameObject*> templates_;
  std::vector<Component*> pendingStart_;
  std::vector<std::unique_ptr<GameObject>> graveyard_;  // destroyed, freed at the end of the frame
  std::vector<std::vector<Component*>> walkSnapshots_;  // EachShownComponent's, by nesting level
  // Bumped by every change to which objects and components exist or are shown; the outermost walk's
  // snapshot is reused while it stands, so the fixed, frame and late steps of a still screen collect
  // their components once.
  uint64_t structureVersion_ = 1;
  uint64_t snapshotVersion_ = 0;
  std::vector<GameObject*> walkStack_;
  std::vector<std::function<void()>> frameTasks_;  // the mailbox's answers being handled this frame
  size_t walkDepth_ = 0;
  Component* controller_ = nullptr;
  int currentScene_ = -1;
  std::optional<int> requestedScene_;
  bool shutDown_ = false;
  int depth_ = 0;  // engine calls in progress (a frame, a press); the run's objects go when it is 0
  double time_ = 0;
  double timeError_ = 0;  // compensated summation: hours of 1/60 s frames must not drift
  double deltaTime_ = 0;
  int64_t fixedSteps_ = 0;
  int64_t frameCount_ = 0;
  uint64_t nextId_ = 1;
};

}  // namespace hv::engine
