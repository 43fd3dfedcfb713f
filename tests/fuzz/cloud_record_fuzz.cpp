// A cloud record from anywhere (another device, a damaged save, a hostile server): read whole or
// refused with a reason, and what reads writes back to a text that the game reads again. (Floats are
// written with seven digits, more than a float keeps exactly, so the text may move a little.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/cloud_record.h"
#include "platform/culture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"en-US", "ru-RU"}) {
    const hv::Culture culture = hv::Culture::ForName(name);
    auto record = hv::ParseCloudRecord(text, culture);
    if (!record.ok()) continue;
    auto written = hv::FormatCloudRecord(*record, culture);
    if (!written.ok()) continue;
    auto again = hv::ParseCloudRecord(*written, culture);
    if (!again.ok()) std::abort();  // what the game wrote it must read back
  }
  return 0;
}
