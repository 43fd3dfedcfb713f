/*
 * Holds the scheduled reminders in memory, sorted by fire time, and passes the whole set as JSON
 * to the keep callback whenever it changes. Channels are stored apart and joined in by id when the
 * JSON is built, so a channel must be registered before a reminder is sent if its name is to
 * appear in that hand-over.
 */
#include "web/kept_notifications.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace hv::web {

KeptNotificationScheduler::KeptNotificationScheduler(std::function<void(const std::string&)> keep)
    : keep_(std::move(keep)) {}

void KeptNotificationScheduler::RegisterChannel(const NotificationChannel& channel) {
  // A known id is overwritten in place, so ids stay unique; nothing is handed over until the set
  // next changes.
  for (auto& known : channels_) {
    if (known.id == channel.id) {
      known = channel;
      return;
    }
  }
  channels_.push_back(channel);
}

void KeptNotificationScheduler::CancelAll() {
  if (scheduled_.empty()) return;
  scheduled_.clear();
  if (keep_) keep_(Json());
}

void KeptNotificationScheduler::Send(const Notification& notification) {
  // Stable: reminders of one fire time keep the order they were sent in.
  auto at =
      std::upper_bound(scheduled_.begin(), scheduled_.end(), notification,
                       [](const Notification& a, const Notification& b) { return a.fireTime < b.fireTime; });
  scheduled_.insert(at, notification);
  if (keep_) keep_(Json());
}

std::vector<Notification> KeptNotificationScheduler::Scheduled() const { return scheduled_; }

std::string KeptNotificationScheduler::Json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& n : scheduled_) {
    // Stays empty when no registered channel has the reminder's channel id.
    std::string channelName;
    for (const auto& c : channels_) {
      if (c.id == n.channelId) channelName = c.name;
    }
    list.push_back({{"title", n.title},
                    {"text", n.text},
                    {"fireTime", FormatDateTime(n.fireTime)},
                    {"channel", n.channelId},
                    {"channelName", channelName}});
  }
  // Texts the game made are UTF-8; a stray byte is replaced rather than failing the whole set.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace hv::web
