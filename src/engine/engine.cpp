#include "engine/engine.h"

#include <algorithm>

namespace hv::engine {

// ---- the cross-thread mailbox ----

struct Engine::Mailbox {
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;
  bool closed = false;
};

// ---- life of the engine ----

// Marks an engine call that runs game code. Shutdown may come from inside one (a quit operation): the
// objects then go when the outermost call returns, not under the feet of the code that asked.
class Engine::CallScope {
 public:
  explicit CallScope(Engine& engine) : engine_(engine) { ++engine_.depth_; }
  ~CallScope() { engine_.Leave(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Engine& engine_;
};

void Engine::Leave() {
  if (--depth_ != 0) return;
  if (shutDown_) {
    graveyard_.clear();
  } else if (options_.callEnded) {
    options_.callEnded();
  }
}

Engine::Engine(const ComponentRegistry& registry, LayoutProvider layouts, EngineOptions options)
    : registry_(registry),
      layouts_(std::move(layouts)),
      options_(std::move(options)),
      mailbox_(std::make_shared<Mailbox>()) {}

Engine::~Engine() { Shutdown(); }

void Engine::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->closed = true;
    mailbox_->tasks.clear();
  }
  routines_.Clear();
  pendingStart_.clear();
  requestedScene_.reset();
  controller_ = nullptr;
  sceneRoots_.clear();
  keptRoots_.clear();
  NoteStructureChange();
  templates_.clear();
  for (auto& [id, object] : owned_) graveyard_.push_back(std::move(object));
  owned_.clear();
  if (depth_ == 0) graveyard_.clear();
}

void Engine::Warn(std::string_view message) const {
  if (options_.warn) options_.warn(message);
}

bool Engine::LoadScene(int sceneId) {
  if (sceneId < 0 || sceneId >= options_.sceneCount) return false;
  requestedScene_ = sceneId;
  return true;
}

std::string Engine::ControllerName() const { return controller_ ? controller_->TypeName() : std::string(); }

// ---- the frame ----

template <class Step>
void Engine::EachShownComponent(Step step) {
  // Steps may create and destroy objects; work on a snapshot and skip what went meanwhile. The
  // snapshot's buffers are kept from frame to frame (one per nesting level, since a step may walk
  // again), so a frame allocates nothing for them.
  if (walkDepth_ == walkSnapshots_.size()) walkSnapshots_.emplace_back();
  std::vector<Component*>& components = walkSnapshots_[walkDepth_];
  const bool reuse = walkDepth_ == 0 && snapshotVersion_ == structureVersion_;
  if (!reuse) components.clear();
  auto collect = [&](const std::vector<GameObject*>& roots) {
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) walkStack_.push_back(*it);
    while (!walkStack_.empty()) {
      GameObject* o = walkStack_.back();
      walkStack_.pop_back();
      if (!o->active_ || o->destroyed_) continue;
      for (auto& c : o->components_) components.push_back(c.get());
      for (auto it = o->children_.rbegin(); it != o->children_.rend(); ++it) walkStack_.push_back(*it);
    }
  };
  if (!reuse) {
    collect(sceneRoots_);
    collect(keptRoots_);
    if (walkDepth_ == 0) snapshotVersion_ = structureVersion_;
  }
  // Every object of the snapshot was shown when it was taken; only after a change since then must
  // each be looked at again.
  const uint64_t takenAt = walkDepth_ == 0 ? snapshotVersion_ : structureVersion_;
  ++walkDepth_;
  // Indexed, not iterated: a nested walk may grow the list of snapshots and move this one.
  for (size_t i = 0; i < walkSnapshots_[walkDepth_ - 1].size(); ++i) {
    Component* c = walkSnapshots_[walkDepth_ - 1][i];
    if (shutDown_) break;
    if (!c->started_) continue;
    if (structureVersion_ != takenAt && !c->object_->ActiveInHierarchy()) continue;
    step(*c);
  }
  --walkDepth_;
}

void Engine::StartPending() {
  // Start may create more objects; those start in the same pass when they are shown.
  for (size_t i = 0; i < pendingStart_.size(); ++i) {
    Component* c = pendingStart_[i];
    if (c == nullptr || c->started_ || c->object_->destroyed_) {
      pendingStart_[i] = nullptr;
      continue;
    }
    if (!c->object_->ActiveInHierarchy()) continue;  // starts when first shown
    c->started_ = true;
    pendingStart_[i] = nullptr;
    c->Start();
    if (shutDown_) return;
  }
  std::erase(pendingStart_, nullptr);
}

void Engine::Frame(double deltaSeconds) {
  if (shutDown_) return;
  CallScope scope(*this);
  {
    double y = deltaSeconds - timeError_;
    double t = time_ + y;
    timeError_ = (t - time_) - y;
    time_ = t;
  }
  deltaTime_ = deltaSeconds;
  ++frameCount_;
  // Only what arrived before this frame began is handled in it: answers to requests sent by the
  // first screen's start, which runs just below, wait for the next frame like any other answer.
  // The two lists trade places, so each keeps its room and a frame with no answers allocates nothing.
  std::vector<std::function<void()>>& tasks = frameTasks_;
  {
    std::lock_guard lock(mailbox_->mutex);
    tasks.swap(mailbox_->tasks);
  }
  if (currentScene_ < 0 && requestedScene_) SwitchScene();

  for (size_t i = 0; i < tasks.size() && !shutDown_; ++i) tasks[i]();
  tasks.clear();
  if (shutDown_) return;

  StartPending();
  constexpr double kTolerance = 1e-7;
  while (!shutDown_ && static_cast<double>(fixedSteps_ + 1) * options_.fixedStep <= time_ + kTolerance) {
    ++fixedSteps_;
    EachShownComponent([](Component& c) { c.FixedUpdate(); });
  }
  EachShownComponent([](Component& c) { c.Update(); });
  routines_.RunDue(time_);
  EachShownComponent([](Component& c) { c.LateUpdate(); });
  if (shutDown_) return;
  if (requestedScene_) SwitchScene();
  Collect();
}

void Engine::SetPaused(bool paused) {
  CallScope scope(*this);
  EachShownComponent([paused](Component& c) { c.OnApplicationPause(paused); });
}

void Engine::Collect() {
  if (depth_ <= 1) graveyard_.clear();
}

// ---- screens ----

void Engine::ClearScene() {
  controller_ = nullptr;
  // OnDestroy may make objects (an effect left behind): they go with the screen too.
  while (!sceneRoots_.empty()) DestroyNow(sceneRoots_.front());
  std::vector<GameObject*> templates = templates_;
  templates_.clear();
  for (GameObject* t : templates) DestroyNow(t);
}

GameObject* Engine::NewObject() {
  NoteStructureChange();
  auto object = std::make_unique<GameObject>();
  object->engine_ = this;
  object->id_ = nextId_++;
  GameObject* raw = object.get();
  owned_.emplace(raw->id_, std::move(object));
  return raw;
}

void Engine::Attach(GameObject& object, std::unique_ptr<Component> component, std::string typeName,
                    nlohmann::json settings) {
  component->engine_ = this;
  component->object_ = &object;
  component->typeName_ = std::move(typeName);
  component->settings_ = std::move(settings);
  pendingStart_.push_back(component.get());
  object.components_.push_back(std::move(component));
  NoteStructureChange();
}

void Engine::SwitchScene() {
  int next = *requestedScene_;
  requestedScene_.reset();
  ClearScene();
  currentScene_ = next;
  Result<std::optional<nlohmann::json>> layout = layouts_(next);
  if (!layout.ok()) {
    Warn(layout.status().message());
    return;
  }
  if (!*layout) return;  // a screen without a layout is empty
  BuildScreen(**layout, next);
  StartPending();
}

// ---- objects ----

template <class Visit>
GameObject* Engine::FirstLive(Visit visit) const {
  std::vector<GameObject*> stack;
  for (const auto* roots : {&sceneRoots_, &keptRoots_}) {
    for (auto it = roots->rbegin(); it != roots->rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
      GameObject* o = stack.back();
      stack.pop_back();
      if (o->destroyed_) continue;
      if (visit(o)) return o;
      for (auto it = o->children_.rbegin(); it != o->children_.rend(); ++it) stack.push_back(*it);
    }
  }
  return nullptr;
}

GameObject* Engine::Find(std::string_view name) const {
  return FirstLive([name](const GameObject* o) { return o->name == name; });
}

std::vector<GameObject*> Engine::FindAllWithTag(std::string_view tag) const {
  std::vector<GameObject*> found;
  if (tag.empty()) return found;
  FirstLive([&](GameObject* o) {
    if (o->tag == tag) found.push_back(o);
    return false;
  });
  return found;
}

std::vector<GameObject*> Engine::LiveObjects() const {
  std::vector<GameObject*> all;
  FirstLive([&all](GameObject* o) {
    all.push_back(o);
    return false;
  });
  return all;
}

GameObject* Engine::FindWithTag(std::string_view tag) const {
  auto all = FindAllWithTag(tag);
  return all.empty() ? nullptr : all.front();
}

GameObject* Engine::FindTemplate(std::string_view name) const {
  for (GameObject* t : templates_) {
    if (t->name == name) return t;
  }
  return nullptr;
}

GameObject* Engine::Copy(const GameObject& original, GameObject* parent) {
  GameObject* o = NewObject();
  o->name = original.name;
  o->tag = original.tag;
  o->kind = original.kind;
  o->position = original.position;
  o->size = original.size;
  o->text = original.text;
  o->image = original.image;
  o->operations = original.operations;
  o->value = original.value;
  o->minValue = original.minValue;
  o->maxValue = original.maxValue;
  o->interactable = original.interactable;
  o->style = original.style;
  o->active_ = original.active_;
  for (const auto& c : original.components_) {
    auto component = registry_.Create(c->TypeName(), c->Settings());
    if (component) Attach(*o, std::move(component), c->TypeName(), c->Settings());
  }
  for (const GameObject* child : original.children_) Copy(*child, o);
  // Linked last: the original may be `parent` or one of its ancestors, and its children are read above.
  o->parent_ = parent;
  if (parent) parent->children_.push_back(o);
  return o;
}

GameObject* Engine::Instantiate(const GameObject& original, Vec2 worldPosition, GameObject* parent) {
  if (shutDown_ || (parent && parent->destroyed_)) return nullptr;
  GameObject* o = Copy(original, parent);
  // A copy of a template is meant to be seen.
  o->active_ = true;
  if (!parent) sceneRoots_.push_back(o);
  NoteStructureChange();
  o->SetWorldPosition(worldPosition);
  return o;
}

void Engine::DestroyNow(GameObject* object) {
  if (object == nullptr || object->destroyed_) return;
  object->destroyed_ = true;
  NoteStructureChange();
  std::vector<GameObject*> children = object->children_;
  for (GameObject* child : children) DestroyNow(child);
  routines_.StopOwnedBy(&object->routines_);
  for (auto& c : object->components_) {
    if (c.get() == controller_) controller_ = nullptr;
    if (c->started_) {
      c->OnDestroy();
    } else {
      // Blanked, not erased: StartPending may be walking the list by index right now.
      std::replace(pendingStart_.begin(), pendingStart_.end(), c.get(), static_cast<Component*>(nullptr));
    }
  }
  if (GameObject* parent = object->parent_) {
    if (!parent->destroyed_) std::erase(parent->children_, object);
  } else {
    std::erase(sceneRoots_, object);
    std::erase(keptRoots_, object);
  }
  auto it = owned_.find(object->id_);
  if (it != owned_.end()) {
    graveyard_.push_back(std::move(it->second));
    owned_.erase(it);
  }
}

void Engine::Destroy(GameObject* object, double delaySeconds) {
  if (object == nullptr || object->destroyed_ || shutDown_) return;
  if (delaySeconds <= 0) {
    DestroyNow(object);
    return;
  }
  // Owned by the object itself, so it ends if the object goes first.
  StartRoutine(object, delaySeconds, [this, object] { DestroyNow(object); });
}

void Engine::DontDestroyOnLoad(GameObject* object) {
  if (object == nullptr || object->destroyed_) return;
  GameObject* root = object;
  while (root->parent_) root = root->parent_;
  if (root->persistent_) return;
  root->persistent_ = true;
  std::erase(sceneRoots_, root);
  keptRoots_.push_back(root);
  NoteStructureChange();
}

std::vector<GameObject*> Engine::Roots() const {
  std::vector<GameObject*> roots = sceneRoots_;
  roots.insert(roots.end(), keptRoots_.begin(), keptRoots_.end());
  return roots;
}

// ---- input ----

Status Engine::RunOperation(std::string_view operation) {
  CallScope scope(*this);
  auto dot = operation.find('.');
  if (dot == std::string_view::npos) {
    if (!controller_) return Status::NotFound("the screen has no controller");
    if (!controller_->Invoke(operation)) {
      return Status::NotFound(controller_->TypeName() + " has no operation " + std::string(operation));
    }
    return Status::Ok();
  }
  std::string_view objectName = operation.substr(0, dot);
  std::string_view op = operation.substr(dot + 1);
  GameObject* target = Find(objectName);
  if (!target) return Status::NotFound("no object " + std::string(objectName));
  for (auto& c : target->components_) {
    if (c->HasOperation(op)) {
      c->Invoke(op);
      return Status::Ok();
    }
  }
  return Status::NotFound(std::string(objectName) + " has no operation " + std::string(op));
}

namespace {

// Refused, saying why, when `object` is not a shown and interactable `kind`; `what` names the kind.
Status TakesInput(const GameObject& object, ObjectKind kind, const char* what) {
  if (object.kind != kind) return Status::InvalidArgument(object.name + " is not " + what);
  if (!object.ActiveInHierarchy()) return Status::InvalidArgument(object.name + " is not shown");
  if (!object.interactable) return Status::InvalidArgument(object.name + " is not interactable");
  return Status::Ok();
}

// Runs the object's operations in order, stopping at the first that fails.
Status RunOperations(Engine& engine, const GameObject& object) {
  // Copy: an operation may destroy the object itself.
  std::vector<std::string> ops = object.operations;
  for (const auto& op : ops) {
    if (Status status = engine.RunOperation(op); !status.ok()) return status;
  }
  return Status::Ok();
}

}  // namespace

Status Engine::Press(GameObject& button) {
  CallScope scope(*this);
  if (Status refused = TakesInput(button, ObjectKind::Button, "a button"); !refused.ok()) return refused;
  return RunOperations(*this, button);
}

Status Engine::SetFieldText(GameObject& field, std::string text) {
  if (Status refused = TakesInput(field, ObjectKind::TextField, "a text field"); !refused.ok())
    return refused;
  CallScope scope(*this);
  field.text = std::move(text);
  return RunOperations(*this, field);
}

Status Engine::SetSliderValue(GameObject& slider, float value) {
  if (Status refused = TakesInput(slider, ObjectKind::Slider, "a slider"); !refused.ok()) return refused;
  CallScope scope(*this);
  if (!(value >= slider.minValue)) value = slider.minValue;  // NaN lands on the minimum too
  if (value > slider.maxValue) value = slider.maxValue;
  slider.value = value;
  return RunOperations(*this, slider);
}

// ---- routines and the mailbox ----

RoutineId Engine::StartRoutine(GameObject* owner, double seconds, RoutineStep&& step) {
  if (shutDown_ || (owner && owner->destroyed_)) return 0;
  return routines_.Start(owner ? &owner->routines_ : nullptr, time_, seconds, std::move(step));
}

void Engine::StopRoutine(RoutineId id) { routines_.Stop(id); }

void Engine::Post(std::function<void()> task) {
  std::lock_guard lock(mailbox_->mutex);
  if (!mailbox_->closed) mailbox_->tasks.push_back(std::move(task));
}

std::function<void(std::function<void()>)> Engine::Poster() {
  std::weak_ptr<Mailbox> weak = mailbox_;
  return [weak](std::function<void()> task) {
    if (auto mailbox = weak.lock()) {
      std::lock_guard lock(mailbox->mutex);
      if (!mailbox->closed) mailbox->tasks.push_back(std::move(task));
    }
  };
}

}  // namespace hv::engine
