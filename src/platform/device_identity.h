#pragma once
// The device's unique identifier: the credential of the backend login. Never log or show it.
#include <memory>
#include <string>

#include "base/status.h"

namespace hv {

class Log;

class DeviceIdentity {
 public:
  virtual ~DeviceIdentity() = default;
  // The identifier, made on first use: 32 lowercase hex digits (128 random bits); "" when Check fails.
  virtual std::string Get() = 0;
  // Reads (or makes) the identifier now. An error, saying why, when a kept identifier exists but cannot
  // be read: the game then must not log in at all, or it would play as a new, empty player.
  virtual Status Check() {
    Get();
    return Status::Ok();
  }
};

// Kept in a file of the data folder, readable only by the user. Only a file whose content is not an
// identifier is set aside (private to the user) and replaced; one that cannot be read (no access, a read
// error, not a regular file) is left alone and Check reports it.
std::unique_ptr<DeviceIdentity> MakeFileDeviceIdentity(const std::string& path, Log& log);
// Made once and kept for the life of the object.
std::unique_ptr<DeviceIdentity> MakeMemoryDeviceIdentity();
// A fixed identifier, for tests.
std::unique_ptr<DeviceIdentity> MakeFixedDeviceIdentity(std::string id);

}  // namespace hv
