#pragma once
// The device's unique identifier: the credential of the backend login. Never log or show it.
#include <memory>
#include <string>

namespace hv {

class Log;

class DeviceIdentity {
 public:
  virtual ~DeviceIdentity() = default;
  // The identifier, made on first use: 32 lowercase hex digits (128 random bits).
  virtual std::string Get() = 0;
};

// Kept in a file of the data folder, readable only by the user.
std::unique_ptr<DeviceIdentity> MakeFileDeviceIdentity(const std::string& path, Log& log);
// Made once and kept for the life of the object.
std::unique_ptr<DeviceIdentity> MakeMemoryDeviceIdentity();
// A fixed identifier, for tests.
std::unique_ptr<DeviceIdentity> MakeFixedDeviceIdentity(std::string id);

}  // namespace hv
