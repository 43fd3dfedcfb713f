#pragma once
// The small platform services: game-services sign-in, reminders, the store page, the on-screen
// keyboard and music playback. Each has a recording double for tests and the driver.
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace hv {

class GameServicesSignIn {
 public:
  virtual ~GameServicesSignIn() = default;
  virtual void SetDebugLog(bool enabled) = 0;
  virtual void Activate() = 0;
  // Signs the local user in; the answer comes later on the main loop.
  virtual void Authenticate(std::function<void(bool success)> onResult) = 0;
};

struct NotificationChannel {
  std::string id;
  std::string name;
  std::string description;
  int importance = 0;  // 4 is high: shown at once, with sound
};

// How the body of a notification is shown: one line, or the whole text expanded.
enum class NotificationStyle { Default = 0, BigText = 2 };

struct Notification {
  std::string channelId;
  std::string title;
  std::string text;
  LocalDateTime fireTime;
  std::string smallIcon;  // names of the application's icon images
  std::string largeIcon;
  NotificationStyle style = NotificationStyle::Default;
};

class NotificationScheduler {
 public:
  virtual ~NotificationScheduler() = default;
  virtual void RegisterChannel(const NotificationChannel& channel) = 0;
  // Cancels every notification of this game, shown or scheduled.
  virtual void CancelAll() = 0;
  virtual void Send(const Notification& notification) = 0;
  // The scheduled set, in fire-time order.
  virtual std::vector<Notification> Scheduled() const = 0;
};

class StorePage {
 public:
  virtual ~StorePage() = default;
  // Opens the game's page in the application store.
  virtual void Open() = 0;
};

enum class KeyboardKind { Default, NumberPad };

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual void Open(KeyboardKind kind, const std::string& text) = 0;
};

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  // Starts the one music track, looping.
  virtual void PlayMusic(const std::string& track) = 0;
  virtual void StopMusic() = 0;
  virtual float Volume() const = 0;
  // 0 to 1.
  virtual void SetVolume(float volume) = 0;
};

// Test doubles: they record what the game asked of them.
class RecordingSignIn : public GameServicesSignIn {
 public:
  void SetDebugLog(bool enabled) override { calls.push_back(enabled ? "debug on" : "debug off"); }
  void Activate() override { calls.push_back("activate"); }
  void Authenticate(std::function<void(bool)> onResult) override;
  std::vector<std::string> calls;
  bool answer = true;
  // Where answers go; by default they are run at once by whoever set it.
  std::function<void(std::function<void()>)> post;
};

class RecordingNotificationScheduler : public NotificationScheduler {
 public:
  void RegisterChannel(const NotificationChannel& channel) override { channels.push_back(channel); }
  void CancelAll() override;
  void Send(const Notification& notification) override;
  std::vector<Notification> Scheduled() const override;
  std::vector<NotificationChannel> channels;
  std::vector<Notification> scheduled;
  int cancelCount = 0;
};

class RecordingStorePage : public StorePage {
 public:
  void Open() override { ++openCount; }
  int openCount = 0;
};

class RecordingKeyboard : public Keyboard {
 public:
  void Open(KeyboardKind kind, const std::string& text) override { opened.push_back({kind, text}); }
  struct Request {
    KeyboardKind kind;
    std::string text;
  };
  std::vector<Request> opened;
};

class RecordingAudioPlayer : public AudioPlayer {
 public:
  void PlayMusic(const std::string& track) override {
    tracks.push_back(track);
    playing = true;
  }
  void StopMusic() override { playing = false; }
  float Volume() const override { return volume; }
  void SetVolume(float v) override { volume = v; }
  std::vector<std::string> tracks;
  bool playing = false;
  float volume = 1.0f;
};

}  // namespace hv
