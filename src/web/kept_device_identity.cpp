/*
 * Supplies a 32-digit identifier: a well-formed kept one is reused, otherwise the first Get makes
 * one from random bytes, offers it for keeping and returns the same text from then on.
 */
#include "web/kept_device_identity.h"

namespace hv::web {

bool IsDeviceIdentifier(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

KeptDeviceIdentity::KeptDeviceIdentity(std::optional<std::string> kept, RandomBytes random,
                                       KeepIdentifier keep, Log& log)
    : random_(std::move(random)), keep_(std::move(keep)), log_(log) {
  if (kept && IsDeviceIdentifier(*kept)) {
    id_ = std::move(kept);
  } else if (kept) {
    log_.Write("device identity: the kept identifier is damaged; a new one is made");
  }
}

std::string KeptDeviceIdentity::Get() {
  if (id_) return *id_;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (uint8_t byte : random_()) {
    // High half first: byte 0xa7 becomes "a7", so 16 bytes give the 32 digits IsDeviceIdentifier
    // accepts.
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0xf]);
  }
  if (!keep_(id)) log_.Write("device identity: the identifier cannot be kept; it lasts for this visit only");
  id_ = id;
  return id;
}

}  // namespace hv::web
