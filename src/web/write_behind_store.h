#pragma once
// The player's saved state where the only lasting storage answers later (the browser's database):
// reads and writes are served from memory; changed keys go to the sink in one batch once the oldest
// change is kWriteBehindSeconds old, and at once on Flush() (the page being hidden, the app paused),
// so a tab the phone kills loses at most the last second.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/preference_store.h"

namespace hv::web {

inline constexpr double kWriteBehindSeconds = 0.5;

// Where the store's changes go to last.
class PreferenceSink {
 public:
  virtual ~PreferenceSink() = default;
  // Starts writing the entries, each replacing any stored value of its key, all or none; false when
  // they cannot be written at all (no database). Never waits for the write to end.
  virtual bool Write(const std::vector<PreferenceEntry>& entries) = 0;
};

class WriteBehindStore : public PreferenceStore {
 public:
  // `loaded` is what the sink held when the game started (a key listed twice keeps its last value).
  // The sink and the log must outlive the store.
  WriteBehindStore(std::vector<PreferenceEntry> loaded, PreferenceSink& sink, Log& log);

  bool HasKey(std::string_view key) const override;
  int32_t GetInt(std::string_view key) const override;
  float GetFloat(std::string_view key) const override;
  std::string GetString(std::string_view key) const override;
  void SetInt(std::string_view key, int32_t value) override;
  void SetFloat(std::string_view key, float value) override;
  void SetString(std::string_view key, std::string_view value) override;
  std::vector<PreferenceEntry> Entries() const override;
  // Hands every pending change to the sink now; false (the changes kept for the next try) when the
  // sink refused them.
  bool Flush() override;

  // The frame's clock, in seconds: writes the pending changes once the oldest is due.
  void Tick(double now);
  // Keys changed since the last write the sink took.
  std::size_t PendingCount() const { return pending_.size(); }

 private:
  void Set(std::string_view key, PreferenceValue value);

  PreferenceSink& sink_;
  Log& log_;
  std::map<std::string, PreferenceValue, std::less<>> values_;
  std::set<std::string, std::less<>> pending_;
  double now_ = 0;
  std::optional<double> oldestPending_;
  bool refusalLogged_ = false;
};

}  // namespace hv::web
