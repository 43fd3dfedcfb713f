#include "engine/component.h"

#include "engine/engine.h"

namespace hv::engine {

bool Component::Invoke(std::string_view operation) {
  auto it = operations_.find(operation);
  if (it == operations_.end()) return false;
  // Copy: the operation may replace the table (it may destroy this component's screen later, but
  // never inside the call: destruction of a screen waits for the end of the frame).
  auto op = it->second;
  op();
  return true;
}

bool Component::HasOperation(std::string_view operation) const { return operations_.count(operation) > 0; }

void Component::BindOperation(std::string name, std::function<void()> operation) {
  operations_[std::move(name)] = std::move(operation);
}

RoutineId Component::StartRoutine(double seconds, RoutineStep&& step) {
  return engine_->StartRoutine(object_, seconds, std::move(step));
}

void Component::StopRoutine(RoutineId id) { engine_->StopRoutine(id); }

GameObject* Component::Find(std::string_view name) const { return engine_->Find(name); }

}  // namespace hv::engine
