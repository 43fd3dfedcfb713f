/*
 * Moves a coin from waypoint to waypoint on the fixed step while delayed routines change its size.
 * FixedUpdate advances the shared stage, calls Moving, then starts a growing or a shrinking
 * routine depending on whether the last waypoint is the target. Each routine handles one size step
 * and starts itself again until its end size is met. The waypoint list is borrowed, so it must
 * outlive the coin, and it has to be set before the coin can move.
 */
#include "screens/farm/anim_pig_monet.h"

#include <cmath>

#include "engine/engine.h"

namespace hv {

namespace {

constexpr double kLifetime = 5;
constexpr double kGrowPeriod = 0.2;
constexpr double kShrinkPeriod = 0.1;
constexpr float kShrinkStep = 5;
constexpr float kEndSize = 70;
// Two positions or sizes count as equal when their squared distance is below this.
constexpr float kSameEpsilon = 9.9999994e-11f;

bool SameSize(engine::Vec2 size, float side) {
  const float dx = size.x - side;
  const float dy = size.y - side;
  return dx * dx + dy * dy < kSameEpsilon;
}

}  // namespace

AnimPigMonet::AnimPigMonet(const nlohmann::json& settings) {
  if (auto it = settings.find("pixelsPerUnit"); it != settings.end() && it->is_number()) {
    const float ppu = it->get<float>();
    // This value is a divisor in every distance, so zero, negative, infinite and NaN settings
    // leave the default in place.
    if (ppu > 0 && std::isfinite(ppu)) pixelsPerUnit_ = ppu;
  }
}

void AnimPigMonet::AnimPigMonetConstructor(const std::vector<engine::GameObject*>* points) {
  _points = points;
}

// This limit does not depend on the flight or the shrinking, so a coin that never gets waypoints
// is removed too.
void AnimPigMonet::Start() { GetEngine().Destroy(&Object(), kLifetime); }

// The limit on the squared distance allows about 0.00001 units, or 0.001 pixels at 100 pixels per
// unit. Arrival therefore relies on Moving placing the coin exactly on the target.
bool AnimPigMonet::AtPoint(const engine::GameObject& point) const {
  const engine::Vec2 here = Object().WorldPosition();
  const engine::Vec2 there = point.WorldPosition();
  const float dx = (here.x - there.x) / pixelsPerUnit_;
  const float dy = (here.y - there.y) / pixelsPerUnit_;
  return dx * dx + dy * dy < kSameEpsilon;
}

void AnimPigMonet::FixedUpdate() {
  // A coin without waypoints stays where it is until its lifetime ends.
  if (!_points || _points->empty()) return;
  const auto& points = *_points;
  const int32_t count = static_cast<int32_t>(points.size());
  if (_stage >= count) _stage = count - 1;  // the list is the farm's and could only shrink
  // The stage advances before the move, so the step that finds the coin on a waypoint already
  // heads for the next one. It stops at count - 1, which keeps the index valid.
  if (AtPoint(*points[_stage]) && _stage < count - 1) _stage += 1;
  if (!AtPoint(*points[count - 1])) Moving();
  if (_stage == count - 1) {
    SizeDownRoutine();
  } else {
    // With five waypoints the growth target is 70 at stage 0 and 82 at stage 3; stage 4 is the
    // last and shrinks instead.
    SizeIncreaseRoutine(90 - 4 * (count - _stage));
  }
}

void AnimPigMonet::Moving() {
  if (!_points || _points->empty()) return;
  const engine::Vec2 here = Object().WorldPosition();
  const engine::Vec2 target = (*_points)[_stage]->WorldPosition();
  const float dx = (target.x - here.x) / pixelsPerUnit_;
  const float dy = (target.y - here.y) / pixelsPerUnit_;
  const float distance = std::sqrt(dx * dx + dy * dy);
  // The last stretch snaps to the target instead of overshooting it. The zero test also keeps the
  // division below defined when _speed is not positive.
  if (distance == 0 || distance <= _speed) {
    Object().SetWorldPosition(target);
    return;
  }
  // Dividing by the distance gives a direction of length 1. At the default speed and scale a step
  // is 0.09 units, or 9 pixels.
  const float stepX = dx / distance * _speed * pixelsPerUnit_;
  const float stepY = dy / distance * _speed * pixelsPerUnit_;
  Object().SetWorldPosition({here.x + stepX, here.y + stepY});
}

void AnimPigMonet::SizeIncreaseRoutine(int32_t max) {
  StartRoutine(kGrowPeriod, [this, max] {
    engine::Vec2& size = Object().size;
    if (SameSize(size, static_cast<float>(max))) return;
    size.x += 1;
    size.y += 1;
    SizeIncreaseRoutine(max);
  });
}

// One chain takes size 90 through 85, 80 and 75 to 70, and its next run destroys the coin.
void AnimPigMonet::SizeDownRoutine() {
  StartRoutine(kShrinkPeriod, [this] {
    engine::Vec2& size = Object().size;
    if (SameSize(size, kEndSize)) {
      GetEngine().Destroy(&Object());
      return;
    }
    size.x -= kShrinkStep;
    size.y -= kShrinkStep;
    SizeDownRoutine();
  });
}

}  // namespace hv
