#pragma once
// The player's saved state: a flat key/value store of 32-bit ints, 32-bit floats and strings.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hv {

// One stored value; each key holds exactly one of these types.
using PreferenceValue = std::variant<int32_t, float, std::string>;

struct PreferenceEntry {
  std::string key;
  PreferenceValue value;
};

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  // True when any value is stored under the key.
  virtual bool HasKey(std::string_view key) const = 0;
  // The stored value, or 0 / 0.0 / "" when the key is absent or holds another type.
  virtual int32_t GetInt(std::string_view key) const = 0;
  virtual float GetFloat(std::string_view key) const = 0;
  virtual std::string GetString(std::string_view key) const = 0;
  // Stores the value, replacing any earlier one of any type. Never waits for the disk, and never
  // reaches it before the next EndFrame or Flush.
  virtual void SetInt(std::string_view key, int32_t value) = 0;
  virtual void SetFloat(std::string_view key, float value) = 0;
  virtual void SetString(std::string_view key, std::string_view value) = 0;
  // Every stored entry, sorted by key.
  virtual std::vector<PreferenceEntry> Entries() const = 0;
  // The frame (or the button press) in progress has ended: its changes, with those of earlier ended
  // frames, may reach the file from now on, all together or not at all. Called by the main loop after
  // every frame and every input it handles; a store that keeps nothing has nothing to do.
  virtual void EndFrame() {}
  // Makes every change so far lasting before it returns (pause and quit); false when that failed.
  // Called between frames, so it marks the changes whole as EndFrame does.
  virtual bool Flush() = 0;
};

// A store that keeps everything in memory: for tests and the driver without a data folder.
std::unique_ptr<PreferenceStore> MakeMemoryPreferenceStore();

}  // namespace hv
