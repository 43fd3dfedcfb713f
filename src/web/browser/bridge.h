#pragma once
// What the game asks of the page it runs in. The page's loader opens the browser's database and reads
// what earlier visits kept before the game starts (Module.haverloo), so the game finds it at once.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/preference_store.h"
#include "web/write_behind_store.h"

namespace hv::web {

// The saved state the loader read from the browser's database.
std::vector<PreferenceEntry> LoadedPreferences();
// The kept device identifier, if any (never logged).
std::optional<std::string> LoadedDeviceId();
bool KeepDeviceId(const std::string& id);
// Keeps the reminders' set (JSON) for the page.
void KeepReminders(const std::string& json);

// Writes the store's changes to the browser's database in one transaction.
class IndexedDbSink : public PreferenceSink {
 public:
  bool Write(const std::vector<PreferenceEntry>& entries) override;
};

// 16 bytes from the browser's cryptographic random source.
std::array<uint8_t, 16> SecureRandomBytes();
// The browser's first language ("ru-RU"), and the origin that served the page ("http://host:port").
std::string BrowserLanguage();
std::string PageOrigin();
// Opens an http(s) address in a new tab, the game staying open in its own.
void OpenInNewTab(const std::string& url);
// Shows or hides the system keyboard's text field (for typing into the game's fields); a number pad
// field takes hardware keys only, the game drawing its own pad.
void SetTextInput(bool on, bool numberPad);
// The page's canvas size in CSS pixels.
void CanvasSize(int* width, int* height);
// The game has drawn its first frame: the loading screen goes.
void ReportStarted();

}  // namespace hv::web
