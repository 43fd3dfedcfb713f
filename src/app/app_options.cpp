/*
 * Turns the command line into a set of options, or into an error that says which option was wrong.
 * Arguments are read from left to right, with each value checked and converted as it is met, and
 * the first error ends the reading. An option given twice keeps its last value. The one rule that
 * joins two options is checked after the loop, so their order is free.
 */
#include "app/app_options.h"

#include <charconv>
#include <cmath>

#include "services/http_backend.h"

namespace hv::app {

namespace {

// The whole text has to be a number: "12x" stops at the x and is refused, as are a leading space
// or plus sign, which from_chars does not skip.
std::optional<double> ParseNumber(const std::string& text) {
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  // from_chars accepts "inf" and "nan", which no range check by the caller could be relied on to
  // catch.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Both bounds are allowed: with 0 and 10, "10" passes and "11" does not. A number too big for an
// int is refused through the error code.
std::optional<int> ParseWhole(const std::string& text, int low, int high) {
  int value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::string Unquote(std::string s) {
  // Takes off one pair of quotes only; a lone quote mark is both front and back, and the size
  // check leaves it as it is.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

std::string AppUsage() {
  // The ranges and forms named here are written out again in ParseAppOptions; change both
  // together.
  return "usage: haverloo [options]\n"
         "The pig-farm game in a window. Options:\n"
         "  --data-dir DIR      keep the saved state, device identity, log, reminders and the game's own\n"
         "                      backend (accounts, cloud record, leaderboard) in DIR;\n"
         "                      default: $XDG_DATA_HOME/haverloo (else ~/.local/share/haverloo)\n"
         "  --culture NAME      number culture, e.g. en-US, ru-RU, uk-UA; default from the locale\n"
         "  --now \"YYYY-MM-DD HH:MM:SS\"  local wall clock at start (it then runs on); default the real "
         "time\n"
         "  --server URL        play against the game server at URL (http:// or https://) instead of\n"
         "                      the game's own backend in the data folder\n"
         "  --screen N          first screen, 0 to 10; default 0\n"
         "  --size WxH          starting window size; default 540x960\n"
         "  --screenshot FILE   save the window to FILE (PNG) and exit, after --after seconds\n"
         "  --after SECONDS     play time before the screenshot; default 0\n"
         "  --frame-stats FILE  at exit, write the frames' timing (count, drawn, longest gap) to FILE,\n"
         "                      from the third second or the first touch on (for benchmarks)\n"
         "  --verbose           show the game's log on the terminal too (it is always kept in the\n"
         "                      data folder's haverloo.log)\n"
         "  --help              this text\n"
         "Headless: SDL_VIDEODRIVER=dummy runs without a display, SDL_AUDIODRIVER=dummy without sound.\n";
}

Result<AppOptions> ParseAppOptions(const std::vector<std::string>& args) {
  AppOptions options;
  auto fail = [](std::string message) { return Status::InvalidArgument(std::move(message)); };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string v;
    // Moves `i` on to the next argument, so the loop does not read the value as an option. It is
    // taken whatever it looks like, even with leading dashes. False means that the arguments have
    // ended.
    auto value = [&]() {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    // Returns at once: what follows is not checked, though an error before it has already been
    // reported.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    } else if (arg == "--data-dir") {
      if (!value() || v.empty()) return fail("--data-dir needs a folder");
      options.dataDir = v;
    } else if (arg == "--culture") {
      if (!value() || v.empty()) return fail("--culture needs a name");
      options.culture = v;
    } else if (arg == "--now") {
      if (!value()) return fail("--now needs a date and time");
      auto now = ParseDateTime(Unquote(v));
      if (!now) return fail("--now: not a date and time of the form YYYY-MM-DD HH:MM:SS: " + v);
      options.now = *now;
    } else if (arg == "--server") {
      if (!value() || v.empty()) return fail("--server needs an address");
      auto checked = CheckServerUrl(v);
      if (!checked.ok()) return fail("--server: " + checked.status().message() + ": " + v);
      // Keeps what the check returned, not the text as typed.
      options.server = *checked;
    } else if (arg == "--screen") {
      // A missing value and a bad one both become nullopt and share one message.
      auto screen = value() ? ParseWhole(v, 0, 10) : std::nullopt;
      if (!screen) return fail("--screen needs a screen number from 0 to 10");
      options.firstScreen = *screen;
    } else if (arg == "--size") {
      // "540x960" splits at 3 into 540 and 960. A second x ends up in the height, which ParseWhole
      // then refuses; a missing value counts as having no x.
      size_t x = value() ? v.find('x') : std::string::npos;
      auto w = x == std::string::npos ? std::nullopt : ParseWhole(v.substr(0, x), 90, 8192);
      auto h = x == std::string::npos ? std::nullopt : ParseWhole(v.substr(x + 1), 160, 8192);
      if (!w || !h) return fail("--size needs WIDTHxHEIGHT, e.g. 540x960");
      options.width = *w;
      options.height = *h;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--frame-stats") {
      if (!value() || v.empty()) return fail("--frame-stats needs a file name");
      options.frameStats = v;
    } else if (arg == "--screenshot") {
      if (!value() || v.empty()) return fail("--screenshot needs a file name");
      options.screenshot = v;
    } else if (arg == "--after") {
      auto seconds = value() ? ParseNumber(v) : std::nullopt;
      // The upper limit, 86400 seconds, is one day.
      if (!seconds || *seconds < 0 || *seconds > 86400) return fail("--after needs seconds (0 or more)");
      options.after = *seconds;
    } else {
      return fail("unknown option " + arg);
    }
  }
  // Only a delay above 0 is caught, so "--after 0" passes without a screenshot.
  if (options.after > 0 && !options.screenshot) return fail("--after goes with --screenshot");
  return options;
}

}  // namespace hv::app
