// A screen's layout file of any content: the engine builds what it can, warns of the rest, and plays
// a few frames of it without a fault.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json layout = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (layout.is_discarded()) return 0;
  hv::engine::ComponentRegistry registry;
  hv::engine::EngineOptions options;
  options.warn = [](std::string_view) {};
  hv::engine::Engine engine(
      registry, [&layout](int) { return std::optional<nlohmann::json>(layout); }, options);
  engine.LoadScene(0);
  for (int i = 0; i < 3; ++i) engine.Frame(1.0 / 60);
  return 0;
}
