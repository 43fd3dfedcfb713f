// Building a screen's objects from its layout, and reading layout files.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <type_traits>

#include "engine/engine.h"

namespace hv::engine {

// Registering a name again replaces its earlier factory.
void ComponentRegistry::Register(std::string typeName, Factory factory) {
  factories_[std::move(typeName)] = std::move(factory);
}

bool ComponentRegistry::Has(std::string_view typeName) const { return factories_.count(typeName) > 0; }

// An unregistered name gives nullptr rather than an error; Build then warns and leaves that
// component out.
std::unique_ptr<Component> ComponentRegistry::Create(std::string_view typeName,
                                                     const nlohmann::json& settings) const {
  auto it = factories_.find(typeName);
  if (it == factories_.end()) return nullptr;
  return it->second(settings);
}

// The returned function owns the directory and the table, so it can outlive the caller's. With the
// table {"menu", ""}, screen 0 reads directory/menu.json, while screens 1, 2 and -1 answer nullopt
// without touching the disk.
LayoutProvider MakeFileLayoutProvider(std::string directory, std::vector<std::string> fileNamesBySceneId) {
  return [directory = std::move(directory),
          names = std::move(fileNamesBySceneId)](int sceneId) -> Result<std::optional<nlohmann::json>> {
    if (sceneId < 0 || sceneId >= static_cast<int>(names.size()) || names[sceneId].empty())
      return std::optional<nlohmann::json>();
    const std::string path = directory + "/" + names[sceneId] + ".json";
    std::ifstream in(path);
    // A screen with a layout that is missing must not pass for an empty one.
    if (!in) return Status::NotFound("cannot open the layout " + path + ": " + std::strerror(errno));
    // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
    // before the layout is used.
    nlohmann::json layout = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    // A broken layout must not look like an empty screen to whoever reads the warning.
    if (layout.is_discarded()) return Status::Corruption("layout " + names[sceneId] + ".json does not parse");
    return std::optional<nlohmann::json>(std::move(layout));
  };
}

namespace {

// All or nothing: a missing key, [5] or [5, "6"] gives (0, 0), never a half-read pair.
Vec2 ReadVec2(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() ||
      !(*it)[1].is_number()) {
    return {};
  }
  return {(*it)[0].get<float>(), (*it)[1].get<float>()};
}

template <class T>
T ReadOr(const nlohmann::json& entry, const char* key, T fallback) {
  auto it = entry.find(key);
  if (it == entry.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->get<std::string>() : fallback;
  } else if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else {
    return it->is_number() ? it->get<T>() : fallback;
  }
}

}  // namespace

// Builds one layout entry and everything under it, depth first. `order`, when given, receives the
// objects parents before children and siblings as the layout lists them; BuildScreen relies on
// that to choose the controller. Only an entry that is not a JSON object gives nullptr, and no
// object is made for it.
GameObject* Engine::Build(const nlohmann::json& entry, GameObject* parent, std::vector<GameObject*>* order) {
  if (!entry.is_object()) {
    Warn("layout object is not an object");
    return nullptr;
  }
  GameObject* o = NewObject();
  o->name = ReadOr<std::string>(entry, "name", "");
  o->tag = ReadOr<std::string>(entry, "tag", "");
  std::string kindName = ReadOr<std::string>(entry, "kind", "object");
  if (auto kind = ObjectKindFromName(kindName)) {
    o->kind = *kind;
  } else {
    // The object is still built, with the default kind Object.
    Warn("object " + o->name + " has an unknown kind " + kindName);
  }
  o->position = ReadVec2(entry, "position");
  o->size = ReadVec2(entry, "size");
  o->active_ = ReadOr<bool>(entry, "active", true);
  o->text = ReadOr<std::string>(entry, "text", "");
  o->image = ReadOr<std::string>(entry, "image", "");
  o->value = ReadOr<float>(entry, "value", 0.0f);
  o->minValue = ReadOr<float>(entry, "min", 0.0f);
  o->maxValue = ReadOr<float>(entry, "max", 1.0f);
  o->interactable = ReadOr<bool>(entry, "interactable", true);
  if (auto it = entry.find("style"); it != entry.end() && it->is_object()) o->style = *it;
  if (auto it = entry.find("operations"); it != entry.end() && it->is_array()) {
    for (const auto& op : *it) {
      if (op.is_string()) o->operations.push_back(op.get<std::string>());
    }
  }
  o->parent_ = parent;
  if (parent) parent->children_.push_back(o);
  if (order) order->push_back(o);
  if (auto it = entry.find("components"); it != entry.end() && it->is_array()) {
    for (const auto& c : *it) {
      std::string type = c.is_object() ? ReadOr<std::string>(c, "type", "") : "";
      auto component = registry_.Create(type, c);
      if (!component) {
        Warn("object " + o->name + ": no component type '" + type + "'");
        // Only this component is dropped; the object keeps its others and still gets its children.
        continue;
      }
      Attach(*o, std::move(component), type, c);
    }
  }
  if (auto it = entry.find("children"); it != entry.end() && it->is_array()) {
    // The result can be ignored: a child adds itself to its parent's list, and a malformed one has
    // already warned and does not stop its siblings.
    for (const auto& child : *it) Build(child, o, order);
  }
  return o;
}

// Builds the screen's objects and templates from its layout and finds its controller; their components
// start afterwards.
void Engine::BuildScreen(const nlohmann::json& layout, int sceneId) {
  std::string controllerType = ReadOr<std::string>(layout, "controller", "");
  std::vector<GameObject*> order;
  if (auto it = layout.find("objects"); it != layout.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (GameObject* root = Build(entry, nullptr, &order)) sceneRoots_.push_back(root);
    }
  }
  if (auto it = layout.find("templates"); it != layout.end() && it->is_array()) {
    for (const auto& entry : *it) {
      // Templates get a list of their own, apart from `order`, so the controller search below
      // cannot pick a component of a template.
      std::vector<GameObject*> templateObjects;
      if (GameObject* t = Build(entry, nullptr, &templateObjects)) {
        templates_.push_back(t);
        // A template never starts or steps; only its copies do.
        for (GameObject* o : templateObjects) {
          // Building a template queues its components for starting like those of any other object,
          // so each is taken out again here, including those of its children.
          for (auto& c : o->components_) std::erase(pendingStart_, c.get());
        }
      }
    }
  }
  // The first match wins, in build order and then in component order within an object. The search
  // assumes controller_ is null on entry: if it were still set, the loop would stop at once and
  // keep the old pointer.
  for (GameObject* o : order) {
    if (controller_) break;
    for (auto& c : o->components_) {
      if (c->TypeName() == controllerType) {
        controller_ = c.get();
        break;
      }
    }
  }
  // A missing controller only warns: the objects stay, and Controller() returns nullptr, so
  // callers have to check it.
  if (!controllerType.empty() && !controller_)
    Warn("screen " + std::to_string(sceneId) + " has no " + controllerType);
}

}  // namespace hv::engine
