/*
 * Finishes the whole line, stamp and newline included, before taking the lock, so that the one
 * shared mutex covers just the write and the flush, and lines of different threads do not mix.
 */
#include "server/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace hv::server {

void LogLine(std::string_view line) {
  static std::mutex mutex;
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
  std::string text = stamp;
  // A line stays one line whatever it quotes.
  for (char c : line) text.push_back(c == '\n' || c == '\r' ? ' ' : c);
  text.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace hv::server
