#pragma once
// A flying pig coin: launched from the pig, it flies along the farm's waypoints on the fixed step,
// grows a little toward each waypoint, shrinks once it heads for the last one and is gone at the
// latest five seconds after its start. Decoration only: it changes no game state.
#include <cstdint>
#include <vector>

#include "engine/component.h"
#include "engine/game_object.h"

namespace hv {

class AnimPigMonet : public engine::Component {
 public:
  // Settings: "pixelsPerUnit" (default 100), the layout pixels of one world unit, in which `_speed`
  // and the closeness test are measured.
  explicit AnimPigMonet(const nlohmann::json& settings);

  // Sets the waypoints; the list is the farm's own, read afresh at every step.
  void AnimPigMonetConstructor(const std::vector<engine::GameObject*>* points);

  // Schedules the coin's destruction five seconds on.
  void Start() override;
  // Heads for the next waypoint once the current one is reached, moves, then starts one size routine.
  void FixedUpdate() override;

  // Moves in the plane toward _points[_stage] by at most _speed.
  void Moving();
  // Every 0.2 s: one size step up (width and height + 1) until the size is exactly (max, max).
  void SizeIncreaseRoutine(int32_t max);
  // Every 0.1 s: destroys the coin at exactly (70, 70), else one size step down (- 5).
  void SizeDownRoutine();

  const std::vector<engine::GameObject*>* _points = nullptr;
  float _speed = 0.09f;  // world units per fixed step
  int32_t _stage = 0;

 private:
  // Distances in world units; positions in the layout are pixels.
  bool AtPoint(const engine::GameObject& point) const;
  float pixelsPerUnit_ = 100;
};

}  // namespace hv
