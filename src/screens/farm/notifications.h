#pragma once
// The farm's reminders for a closed game: a notice when the offline earnings reach their cap, and a
// miss-you reminder after two and after seven days. While the farm is shown the whole set is
// cancelled and scheduled anew every 10 seconds, so the reminders count from the last moment the
// farm was open. The set belongs to the platform's scheduler and outlives the screen.
#include <cstdint>
#include <string>

#include "engine/component.h"
#include "platform/clock.h"
#include "platform/culture.h"
#include "platform/services.h"

namespace hv {

inline constexpr const char* kNoticeChannelId = "mnChannel";

// The farm's fields the reminders read, by address: they are read afresh at every rebuild (the
// level-up sets the passive income to 0). They must live as long as the owning component.
struct NoticeFields {
  const std::string* language = nullptr;
  const int32_t* premium = nullptr;
  const double* moneyTime = nullptr;
};

struct NoticeServices {
  NotificationScheduler& scheduler;
  const Clock& clock;
  const Culture& culture;
};

// The channel registered at every start of the farm: "mnChannel", "AndroidChannel", "Notofication".
NotificationChannel NoticeChannel();

// The last step of the farm's start: registers the channel, then CreateMobileNotifications.
void InitializationMobileNotices(engine::Component& farm, const NoticeServices& services,
                                 NoticeFields fields);

// Cancels every notification, schedules the set for the farm's language ("ru", "en", "ua"; any
// other schedules none) and starts NotificationsRoutine, which repeats this 10 seconds later for as
// long as `farm`'s object lives.
void CreateMobileNotifications(engine::Component& farm, const NoticeServices& services, NoticeFields fields);

// One notification on "mnChannel".
void CreateNotification(NotificationScheduler& scheduler, const std::string& title, const std::string& body,
                        LocalDateTime time);

}  // namespace hv
