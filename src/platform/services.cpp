/*
 * Keeps sign-in calls and scheduled notifications in plain members for later inspection, without
 * contacting any platform service.
 */
#include "platform/services.h"

#include <algorithm>

namespace hv {

void RecordingSignIn::Authenticate(std::function<void(bool)> onResult) {
  calls.push_back("authenticate");
  // Read now, so changing answer before a posted callback runs does not alter this result.
  bool result = answer;
  if (post) {
    post([onResult, result] { onResult(result); });
  } else {
    onResult(result);
  }
}

void RecordingNotificationScheduler::CancelAll() {
  ++cancelCount;
  scheduled.clear();
}

void RecordingNotificationScheduler::Send(const Notification& notification) {
  scheduled.push_back(notification);
}

std::vector<Notification> RecordingNotificationScheduler::Scheduled() const {
  std::vector<Notification> sorted = scheduled;
  // Stable, so notifications with equal fire times stay in the order sent.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Notification& a, const Notification& b) { return a.fireTime < b.fireTime; });
  return sorted;
}

}  // namespace hv
