/*
 * Answers questions about an object by walking its parent chain afresh each time: nothing is
 * cached, so a change to an ancestor counts at the next call. SetActive reports real changes to
 * the engine, which then collects its component walks anew.
 */
#include "engine/game_object.h"

#include "engine/component.h"
#include "engine/engine.h"

namespace hv::engine {

namespace {
constexpr std::pair<std::string_view, ObjectKind> kKinds[] = {
    {"object", ObjectKind::Object},       {"label", ObjectKind::Label},   {"button", ObjectKind::Button},
    {"textfield", ObjectKind::TextField}, {"slider", ObjectKind::Slider}, {"image", ObjectKind::Image},
    {"panel", ObjectKind::Panel},
};
}  // namespace

std::optional<ObjectKind> ObjectKindFromName(std::string_view name) {
  for (auto [text, kind] : kKinds) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

std::string_view ObjectKindName(ObjectKind kind) {
  for (auto [text, k] : kKinds) {
    if (k == kind) return text;
  }
  return "object";
}

// Defined here, where Component is a complete type: the header only declares it, and deleting
// through unique_ptr needs the whole class.
GameObject::~GameObject() = default;

void GameObject::SetActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  if (engine_ != nullptr) engine_->NoteStructureChange();
}

bool GameObject::ActiveInHierarchy() const {
  for (const GameObject* o = this; o != nullptr; o = o->parent_) {
    if (!o->active_ || o->destroyed_) return false;
  }
  return true;
}

bool GameObject::Persistent() const {
  const GameObject* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return root->persistent_;
}

Vec2 GameObject::WorldPosition() const {
  Vec2 world = position;
  for (const GameObject* p = parent_; p != nullptr; p = p->parent_) {
    world.x += p->position.x;
    world.y += p->position.y;
  }
  return world;
}

// Stores the offset that makes WorldPosition return `world`: under a parent at (100, 50), the
// point (130, 70) is kept as (30, 20). Children keep their own offsets and so move along.
void GameObject::SetWorldPosition(Vec2 world) {
  Vec2 base = parent_ ? parent_->WorldPosition() : Vec2{};
  position = {world.x - base.x, world.y - base.y};
}

Component* GameObject::GetComponent(std::string_view typeName) const {
  for (const auto& c : components_) {
    if (c->TypeName() == typeName) return c.get();
  }
  return nullptr;
}

}  // namespace hv::engine
