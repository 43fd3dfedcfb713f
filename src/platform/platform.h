#pragma once
// Every platform service a screen may use, handed to the screens' components when they are made.
#include "platform/backend_service.h"
#include "platform/clock.h"
#include "platform/culture.h"
#include "platform/device_identity.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/services.h"

namespace hv {

struct Platform {
  PreferenceStore& store;
  Clock& clock;
  const Culture& culture;
  DeviceIdentity& deviceIdentity;
  Log& log;
  BackendService& backend;
  GameServicesSignIn& signIn;
  NotificationScheduler& notifications;
  StorePage& storePage;
  Keyboard& keyboard;
  AudioPlayer& audio;
};

}  // namespace hv
