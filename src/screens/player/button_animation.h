#pragma once
// The animated settings button. At start it takes its own object as the animated one and names its
// animation in the object's drawing hints, where the renderer finds it; it does nothing else.
#include <nlohmann/json.hpp>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"

namespace hv {

class Buttonanimation : public engine::Component {
 public:
  // Settings: "optionButton" (an object name; kept, unused), "animation" (default "pulse").
  explicit Buttonanimation(const nlohmann::json& settings);

  void Start() override;

  engine::GameObject* optionButton = nullptr;
  engine::GameObject* animator = nullptr;  // its own object, whose hints carry the animation

 private:
  std::string animation_;
};

}  // namespace hv
