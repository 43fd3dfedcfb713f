#pragma once
// Reminders in the browser: a page cannot fire a notification at a later time without a push
// service, so the scheduled set is only kept (handed over as JSON after every change, for the page
// to keep and to show the ones that came due while the player was away) and nothing is sent.
#include <functional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace hv::web {

class KeptNotificationScheduler : public NotificationScheduler {
 public:
  // `keep` receives the whole set after every change.
  explicit KeptNotificationScheduler(std::function<void(const std::string& json)> keep);

  void RegisterChannel(const NotificationChannel& channel) override;
  void CancelAll() override;
  void Send(const Notification& notification) override;
  std::vector<Notification> Scheduled() const override;

  // The set as the page reads it: [{"title", "text", "fireTime": "YYYY-MM-DD HH:MM:SS" local,
  // "channel", "channelName"}], in fire-time order.
  std::string Json() const;

 private:
  std::function<void(const std::string&)> keep_;
  std::vector<NotificationChannel> channels_;
  std::vector<Notification> scheduled_;
};

}  // namespace hv::web
