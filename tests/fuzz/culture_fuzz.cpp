// Numbers and dates as players type them and stores hold them: every culture's parsers take any text,
// and the date the game writes reads back as the same second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/clock.h"
#include "platform/culture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"en-US", "ru-RU", "uk-UA", "de-DE", "fr-FR"}) {
    const hv::Culture culture = hv::Culture::ForName(name);
    (void)culture.ParseInt(text);
    if (auto value = culture.ParseFloat(text)) {
      (void)culture.FormatGeneral(*value);
      (void)culture.FormatHashDotHash(*value);
    }
  }
  if (auto date = hv::ParseDateTime(text)) {
    auto again = hv::ParseDateTime(hv::FormatDateTime(*date));
    if (!again || again->micros != date->micros) std::abort();
  }
  // The input's bytes as numbers, for the formatters' every path.
  if (size >= sizeof(double)) {
    double d;
    float f;
    std::memcpy(&d, data, sizeof d);
    std::memcpy(&f, data, sizeof f);
    const hv::Culture culture = hv::Culture::ForName("ru-RU");
    (void)culture.FormatHashDotHash(d);
    (void)culture.FormatHashDotHash(f);
    (void)culture.FormatZeroDotZero(d);
    (void)culture.FormatGeneral(f);
  }
  return 0;
}
