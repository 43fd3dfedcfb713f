/*
 * Turns the farm's earnings, premium state and language into at most three scheduled notices.
 * InitializationMobileNotices registers the channel and enters CreateMobileNotifications, which
 * empties the scheduler, fills it from the matching row of kTexts and ends by arming
 * NotificationsRoutine. That timer calls CreateMobileNotifications again, so the two keep each
 * other going while the farm's object lives. Each outside call starts a loop of its own, so one
 * start per farm is enough.
 */
#include "screens/farm/notifications.h"

#include "engine/engine.h"
#include "state/format_nums_helper.h"

namespace hv {

namespace {

struct NoticeTexts {
  const char* language;
  const char* maximumTitle;
  const char* maximumFirst;  // ends with a space: the amount follows
  const char* maximumSecond;
  const char* missYouTitle;
  const char* missYouBody;
};

constexpr NoticeTexts kTexts[] = {
    {
        "ru",
        "Собран максимум!",
        "На ферме было собрано ",
        " свиномонет! Скорее заходите в игру, чтобы вложить их!",
        "Свиньи скучают по вам!",
        "Мы давно не видели вас, хозяин. Пожалуйста, не забывайте про нас!",
    },
    {
        "en",
        "Collected maximum!",
        "The farm collected ",
        " pigmonet! Hurry up and enter the game to invest them!",
        "Pigs miss you!",
        "We haven't seen you for a long time, master. Please don't forget about us!",
    },
    {
        "ua",
        "Зібрано максимум!",
        "На фермі було зібрано ",
        " свинячих монет! Швидше заходьте у гру, щоб вкласти їх!",
        "Свині нудьгують за вами!",
        "Ми давно не бачили вас, хазяїне. Будь ласка, не забувайте про нас!",
    },
};

constexpr double kRoutinePeriod = 10;
constexpr double kSecondsPerHour = 60 * 60;
// The offline cap (4 hours, 24 with premium): the notice names what the farm has earned by then.
constexpr double kCapHours = 4;
constexpr double kPremiumCapHours = 24;
constexpr double kFirstReminderDays = 2;
constexpr double kSecondReminderDays = 7;

void NotificationsRoutine(engine::Component& farm, const NoticeServices& services, NoticeFields fields) {
  // Owned by the farm's object: the routine ends with the screen. The services outlive every screen.
  NoticeServices kept = services;
  // The lambda runs after this call has returned, so it captures copies. The copied services are
  // references to the long-lived objects, and the copied fields are addresses, so each round reads
  // the farm's current values.
  engine::Component* owner = &farm;
  farm.GetEngine().StartRoutine(&farm.Object(), kRoutinePeriod,
                                [owner, kept, fields] { CreateMobileNotifications(*owner, kept, fields); });
}

}  // namespace

// The id must equal the one CreateNotification puts on its notices, since Android shows no
// notification whose channel does not exist.
NotificationChannel NoticeChannel() { return {kNoticeChannelId, "AndroidChannel", "Notofication", 4}; }

void InitializationMobileNotices(engine::Component& farm, const NoticeServices& services,
                                 NoticeFields fields) {
  services.scheduler.RegisterChannel(NoticeChannel());
  CreateMobileNotifications(farm, services, fields);
}

void CreateMobileNotifications(engine::Component& farm, const NoticeServices& services, NoticeFields fields) {
  NotificationScheduler& scheduler = services.scheduler;
  // Each round sends a whole new set; without this the sets would pile up every 10 seconds.
  scheduler.CancelAll();
  for (const NoticeTexts& t : kTexts) {
    if (!fields.language || *fields.language != t.language) continue;
    const int32_t premium = fields.premium ? *fields.premium : 0;
    const double moneyTime = fields.moneyTime ? *fields.moneyTime : 0;
    // Only premium values 1 and 2 with a positive income get the maximum notice; null pointers
    // count as 0 and skip it. At moneyTime 2.5, premium 1 names 2.5 * 3600 * 4 = 36000 and fires
    // in 14400 s, while premium 2 names 216000 and fires in 86400 s.
    if (moneyTime > 0 && (premium == 1 || premium == 2)) {
      const double hours = premium == 2 ? kPremiumCapHours : kCapHours;
      // The hours stand here as literals beside kCapHours and kPremiumCapHours, so a changed cap
      // must be changed in both places.
      const std::string amount =
          FormatNumsHelper::FormatNum(services.culture, moneyTime * 60 * 60 * (premium == 2 ? 24 : 4));
      CreateNotification(scheduler, t.maximumTitle, t.maximumFirst + amount + t.maximumSecond,
                         AddSeconds(services.clock.Now(), hours * kSecondsPerHour));
    }
    CreateNotification(scheduler, t.missYouTitle, t.missYouBody,
                       AddDays(services.clock.Now(), kFirstReminderDays));
    CreateNotification(scheduler, t.missYouTitle, t.missYouBody,
                       AddDays(services.clock.Now(), kSecondReminderDays));
    break;
  }
  // Armed even when no language matched, so a language set later gets its notices in the next
  // round.
  NotificationsRoutine(farm, services, fields);
}

void CreateNotification(NotificationScheduler& scheduler, const std::string& title, const std::string& body,
                        LocalDateTime time) {
  scheduler.Send(
      Notification{kNoticeChannelId, title, body, time, "icon_0", "icon_1", NotificationStyle::BigText});
}

}  // namespace hv
