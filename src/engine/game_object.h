#pragma once
// A screen object: what a layout describes and the renderer draws. Plain fields; the engine owns it.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/routines.h"

namespace hv::engine {

class Component;
class Engine;

enum class ObjectKind { Object, Label, Button, TextField, Slider, Image, Panel };

std::optional<ObjectKind> ObjectKindFromName(std::string_view name);
std::string_view ObjectKindName(ObjectKind kind);

struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

class GameObject {
 public:
  GameObject() = default;
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;
  ~GameObject();

  std::string name;
  std::string tag;
  ObjectKind kind = ObjectKind::Object;
  Vec2 position;  // top-left corner, relative to the parent's top-left corner
  Vec2 size;
  std::string text;   // label text, button caption, text field content
  std::string image;  // art file name, for the renderer
  // Button: operations run when pressed ("Op" on the screen's controller, "Object.Op" elsewhere).
  // Slider and text field: operations run when the value changes.
  std::vector<std::string> operations;
  float value = 0;  // slider
  float minValue = 0;
  float maxValue = 1;
  bool interactable = true;
  nlohmann::json style;  // drawing hints (font size, colours, alignment); ignored by the game logic

  bool ActiveSelf() const { return active_; }
  // Shows or hides the object and everything under it.
  void SetActive(bool active);
  // Shown: this object and every ancestor are active.
  bool ActiveInHierarchy() const;
  bool Destroyed() const { return destroyed_; }
  uint64_t Id() const { return id_; }
  bool Persistent() const;

  GameObject* Parent() const { return parent_; }
  const std::vector<GameObject*>& Children() const { return children_; }
  // Position on screen (sum of the positions up the parent chain).
  Vec2 WorldPosition() const;
  void SetWorldPosition(Vec2 world);

  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }
  template <class T>
  T* GetComponent() const {
    for (const auto& c : components_) {
      if (auto* typed = dynamic_cast<T*>(c.get())) return typed;
    }
    return nullptr;
  }
  Component* GetComponent(std::string_view typeName) const;
  Engine& GetEngine() const { return *engine_; }

 private:
  friend class Engine;
  Engine* engine_ = nullptr;
  uint64_t id_ = 0;
  RoutineOwner routines_;  // the routines this object owns
  bool active_ = true;
  bool destroyed_ = false;
  bool persistent_ = false;
  GameObject* parent_ = nullptr;
  std::vector<GameObject*> children_;
  std::vector<std::unique_ptr<Component>> components_;
};

}  // namespace hv::engine
