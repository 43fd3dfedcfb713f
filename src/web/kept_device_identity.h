#pragma once
// The device identifier where the platform keeps it for the game (the browser's database): made
// once from the platform's secure random bytes and handed over to be kept; read back on later runs.
// It is the backend login's credential: never logged or shown.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/device_identity.h"
#include "platform/log.h"

namespace hv::web {

using RandomBytes = std::function<std::array<uint8_t, 16>()>;
// Keeps the identifier; false when it could not be kept (it then lasts only for this run).
using KeepIdentifier = std::function<bool(const std::string&)>;

// True for 32 lowercase hexadecimal digits, the only form an identifier takes.
bool IsDeviceIdentifier(const std::string& text);

class KeptDeviceIdentity : public DeviceIdentity {
 public:
  // `kept` is what an earlier run left; anything but a well-formed identifier is replaced by a new
  // one (an earlier account cannot be reached with a damaged credential anyway).
  KeptDeviceIdentity(std::optional<std::string> kept, RandomBytes random, KeepIdentifier keep, Log& log);
  std::string Get() override;

 private:
  std::optional<std::string> id_;
  RandomBytes random_;
  KeepIdentifier keep_;
  Log& log_;
};

}  // namespace hv::web
