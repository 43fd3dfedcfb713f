/*
 * Plays the game without a window from text commands. ParseDriverOptions turns arguments into
 * options; Driver builds an Impl with its store, clock and backend and starts the first
 * GameSession; RunScript feeds it lines until one returns false. Execute finds each line's handler
 * in the command table, and the handlers act on the engine, the store or the backend and write
 * answers to the output stream. Frames are played only by RunFrames, which waits for the backend
 * before each one. `engine` is null whenever no run lasts, so code that uses it must test it
 * first, directly or through Object.
 */
#include "sim/driver.h"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <istream>
#include <ostream>
#include <sstream>

#include "engine/engine.h"
#include "platform/data_folder.h"
#include "platform/desktop_notification_scheduler.h"
#include "platform/platform.h"
#include "screens/game.h"
#include "services/controlled_backend.h"
#include "services/data_folder_services.h"
#include "services/embedded_backend.h"
#include "services/memory_backend.h"
#include "services/server_backend.h"

namespace hv::sim {

namespace {

// The lines for `log`. A fault of the build's own files (a layout missing or broken) is told on stderr
// at once as well, as the window's log does.
class DriverRecording : public RecordingLog {
 public:
  void Write(std::string_view line) override {
    RecordingLog::Write(line);
    if (line.starts_with("layout: ")) std::cerr << "haverloo-sim: " << line << '\n';
  }
};

// to_chars picks the shortest text that reads back as the same float, with no regard to locale or
// --culture: 0.1f gives "0.1". That is far shorter than the buffer.
std::string FloatText(float value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A whole text that is a number of type T, with an optional leading '+'.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
  // from_chars takes no leading '+', which `clock +90` needs. Just one is removed, so "++5" still
  // fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit: "12abc" would give 12, and only the
  // test on ptr refuses it. The test on ec refuses numbers too large for T.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The result is a view into the same characters, so it must not outlive them. '\r' is cut because
// getline leaves it at the end of each line of a CRLF script.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view s) {
  s = Trim(s);
  // The size test keeps a single quote mark from counting as both the opening and the closing one.
  // Spaces inside the quotes stay.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Splits off the first word; the rest keeps its inner spacing.
std::string_view NextWord(std::string_view& rest) {
  rest = Trim(rest);
  size_t end = rest.find_first_of(" \t");
  std::string_view word = rest.substr(0, end);
  // Just one separator is dropped: "a  b" gives "a" and leaves " b", so `type` and `set KEY
  // string` can pass on leading spaces. Without the npos case, end + 1 would wrap to 0 and the
  // last word would be left in `rest` again.
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return word;
}

// Keeps an answer to one line of output. Each character is replaced singly, so "a\r\nb" comes out
// with two spaces.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The form is the one `set` reads after the key, such as "int 5". Whatever is neither int32_t nor
// float must be a string, or std::get throws.
std::string EntryText(const PreferenceValue& value) {
  if (auto* i = std::get_if<int32_t>(&value)) return "int " + std::to_string(*i);
  if (auto* f = std::get_if<float>(&value)) return "float " + FloatText(*f);
  return "string " + std::get<std::string>(value);
}

}  // namespace

// Declared early for DriverUsage; the definition has to follow the command table that it reads.
std::string CommandsUsage();

std::string DriverUsage() {
  return "usage: haverloo-sim [options] [SCRIPT]\n"
         "Plays the game headless from commands on stdin or in SCRIPT; one answer a line on stdout.\n"
         "  --data-dir DIR     keep the store (SQLite) and device identity in DIR; default: in memory\n"
         "  --culture NAME     number culture, e.g. en-US, ru-RU; default en-US\n"
         "  --now \"YYYY-MM-DD HH:MM:SS\"  local wall clock at start; default the real time\n"
         "  --fps N            frames per second of play time; default 60\n"
         "  --backend memory|local|URL  game backend: in memory (default), embedded on SQLite in the\n"
         "                     data folder (without one, in a scratch folder removed at the end, or by the\n"
         "                     next driver when this one was killed),\n"
         "                     or the game server at URL (http:// or https://); each frame then waits\n"
         "                     for the answers of the requests already sent\n"
         "  --screen N         first screen; default 0\n"
         "  --help             this text\n" +
         CommandsUsage();
}

// Reads the arguments from left to right and stops at the first bad one. An option given twice
// keeps its last value.
Result<DriverCommandLine> ParseDriverOptions(const std::vector<std::string>& args) {
  DriverCommandLine line;
  DriverOptions& options = line.options;
  auto fail = [](std::string message) { return Status::InvalidArgument(std::move(message)); };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves `i` onto the value, so the loop does not read it again as an argument. The next
    // argument is taken even if it starts with '-'.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      // Returns at once: arguments after --help are not checked, while a bad one before it has
      // already failed.
      line.help = true;
      return line;
    } else if (arg == "--data-dir") {
      if (!value(&v) || v.empty()) return fail("--data-dir needs a folder");
      options.dataDir = v;
    } else if (arg == "--culture") {
      if (!value(&v) || v.empty()) return fail("--culture needs a name");
      options.culture = v;
    } else if (arg == "--now") {
      if (!value(&v)) return fail("--now needs a date and time");
      // Quotes that are still in the argument are accepted, as in `clock set`.
      auto now = ParseDateTime(Unquote(v));
      if (!now) return fail("--now: not a date and time of the form YYYY-MM-DD HH:MM:SS: " + v);
      options.now = *now;
    } else if (arg == "--fps") {
      auto fps = value(&v) ? ParseNumber<int64_t>(v) : std::nullopt;
      // A missing value arrives here as nullopt and shares this message. The range is tested on 64
      // bits, before the cast to int, and the lower bound keeps RunFrames from dividing by zero.
      if (!fps || *fps < 1 || *fps > 1000) return fail("--fps needs a whole number from 1 to 1000");
      options.fps = static_cast<int>(*fps);
    } else if (arg == "--backend") {
      if (!value(&v)) return fail("--backend must be memory, local or a server's address");
      if (v != "memory" && v != "local") {
        auto checked = CheckServerUrl(v);
        if (!checked.ok())
          return fail("--backend must be memory, local or a server's address: " + checked.status().message());
        // Keeps the address in the form CheckServerUrl returns, not as typed.
        v = *checked;
      }
      options.backend = v;
    } else if (arg == "--screen") {
      auto screen = value(&v) ? ParseNumber<int64_t>(v) : std::nullopt;
      if (!screen || *screen < 0 || *screen > 10) return fail("--screen needs a screen number from 0 to 10");
      options.firstScreen = static_cast<int>(*screen);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return fail("unknown option " + arg);
    } else if (line.script.empty()) {
      // "-" is stored as an empty script, the same as when no script is given.
      line.script = arg == "-" ? "" : arg;
    } else {
      return fail("only one script may be given");
    }
  }
  return line;
}

struct Driver::Impl {
  Impl(DriverOptions opts, std::ostream& output)
      : options(std::move(opts)),
        out(output),
        clock(options.now ? *options.now : MakeSystemClock()->Now()),
        culture(Culture::ForName(options.culture)) {
    // RunFrames works out the time from this anchor, so it has to be set before the first frame.
    anchor = clock.Now();
    if (options.dataDir) {
      EnsureFolder(*options.dataDir);
      // The reminders are kept in the folder like the game's, but no desktop timer is made: the driver's
      // clock is virtual, so its fire times are not the desktop's.
      DataFolderServices folder = OpenDataFolderServices(
          *options.dataDir, {.alsoLogTo = &recording, .embeddedBackend = options.backend == "local"});
      fileLog = std::move(folder.log);
      store = std::move(folder.store);
      device = std::move(folder.device);
      desktopNotifications = std::move(folder.reminders);
      for (const std::string& warning : folder.warnings) Warn(warning);
      folderBackend = std::move(folder.backend);
      folderBackendStatus = folder.backendStatus;
    } else {
      store = MakeMemoryPreferenceStore();
      device = MakeMemoryDeviceIdentity();
    }
    // Has to follow the data folder's setup, which supplies the local backend, and come before
    // StartRun, which builds the session on Backend().
    OpenBackend();
    // Without its own identifier the player would log in as someone new: no backend at all this run.
    if (Status identity = device->Check(); !identity.ok()) {
      Warn(identity.message());
      // Backend() prefers the server, so with it still set the session would pass over the failing
      // backend made next.
      server.reset();
      Control(std::make_unique<MemoryBackend>())->SetFail(true);
    }
    StartRun();
  }

  ~Impl() {
    // Comes first because the session was built on the backend. After a `quit` it finds no session
    // and returns.
    EndRun();
    backend.reset();  // first: it answers through the controls until it ends
    control.reset();
    server.reset();
    // Last, because the local backend's database lies in this folder until the backend is gone.
    scratchFolder.reset();
  }

  // The backend outlives every run, as a server would. The local one keeps its database in the data
  // folder; without one, in a scratch folder that goes with the driver.
  void OpenBackend() {
    // Any text but the two names is taken for a server address. OpenServerBackend checks it again,
    // so options that did not come through ParseDriverOptions are covered too.
    if (options.backend != "local" && options.backend != "memory") {
      auto opened = OpenServerBackend(options.backend);
      if (opened.ok()) {
        server = std::move(opened).value();
        // `backend` and `control` stay null on this path, which is why RunFrames, Backend() and
        // ExecuteBackend each test which side is in use.
        return;
      }
      // Goes to the output stream, so a reader of the answers meets this line before the answer to
      // the first command.
      Error("game server: " + opened.status().ToString() + "; every request fails");
      Control(std::make_unique<MemoryBackend>())->SetFail(true);
      return;
    }
    if (options.backend != "local") {
      Control(std::make_unique<MemoryBackend>());
      return;
    }
    auto opened = OpenLocalBackend();
    if (opened.ok()) {
      Control(std::move(opened).value());
      return;
    }
    // The game goes on as with an unreachable server: every request fails.
    Error("local backend: " + opened.status().ToString() + "; every request fails");
    Control(std::make_unique<MemoryBackend>())->SetFail(true);
  }

  // The local backend in the data folder (opened with it), or in a scratch folder.
  backend::Result<std::unique_ptr<EmbeddedBackend>> OpenLocalBackend() {
    if (options.dataDir) {
      // The move leaves folderBackend null, so it can be taken once. When it was null from the
      // start, the status saved with it tells why.
      if (folderBackend) return std::move(folderBackend);
      return folderBackendStatus;
    }
    // A killed driver cannot remove its scratch folder: the next driver started does.
    const char* tmp = getenv("TMPDIR");
    // The user id keeps users who share a temporary folder apart: without TMPDIR, user 1000 gets
    // "/tmp/haverloo-sim-1000". An empty TMPDIR counts as unset.
    auto scratch = ScratchFolder::Make(std::string(tmp && *tmp ? tmp : "/tmp") + "/haverloo-sim-" +
                                       std::to_string(geteuid()));
    if (!scratch.ok()) return backend::Status::Internal("cannot make a scratch folder");
    // Held in the member before the backend opens there, so that the folder lasts until the
    // destructor resets it.
    scratchFolder.emplace(std::move(scratch).value());
    return EmbeddedBackend::Open(scratchFolder->path(), Logger());
  }

  // Plays `service` with the driver's controls in front of it.
  ControlledBackend* Control(std::unique_ptr<CoreBackend> service) {
    backend = std::move(service);
    // The callback holds a plain pointer to the service, so it must not run once `backend` has let
    // go of that service. The pointer returned below belongs to `control` and lasts until
    // `control` is replaced or reset.
    control = std::make_unique<ControlledBackend>(*backend, [b = backend.get()] { b->WaitUntilIdle(); });
    return control.get();
  }

  // Each run gets a new session on the same store, clock, device and backend, so a restarted game
  // finds what the last run stored and the time where it stood.
  void StartRun() {
    session = std::make_unique<GameSession>(Platform{*store, clock, culture, *device, Logger(), Backend(),
                                                     signIn, Reminders(), storePage, keyboard, audio},
                                            options.firstScreen);
    engine = &session->Engine();
    // Can be set only now, since the engine that supplies the poster comes with the session.
    signIn.post = engine->Poster();
  }

  // The run ends as when the system ends the app: no frame or callback of it follows.
  void EndRun() {
    // Makes a second call harmless: `quit`, Driver::Quit and the destructor may all come here for
    // the same run.
    if (!session) return;
    // Cleared before the session goes, so that `engine` never points at a destroyed engine.
    engine = nullptr;
    session.reset();
    signIn.post = nullptr;
    // Follows the session's end, so that what the session may store while closing is flushed as
    // well.
    store->Flush();
  }

  void RunFrames(int64_t count) {
    // The engine gets the same step each frame, however long the wait for answers took.
    const double step = 1.0 / options.fps;
    for (int64_t i = 0; i < count && engine; ++i) {
      // The frame is counted before the clock is set, so it sees its own new time: at 60 fps, the
      // 90th frame after the anchor plays at anchor + 1.5 s.
      ++framesSinceAnchor;
      // The wall clock follows play time exactly, without summing rounded steps.
      clock.Set(AddSeconds(anchor, static_cast<double>(framesSinceAnchor) / options.fps));
      // The driver plays the same on every machine: answers of requests already sent reach this frame.
      if (server) {
        server->WaitUntilIdle();
      } else {
        control->WaitUntilIdle();
      }
      engine->Frame(step);
    }
  }

  // All three change together. If only the clock were set, the next frame would work its time out
  // from the old anchor and jump back. Example: 60 frames at 60 fps after 12:00:00, `clock +3600`
  // makes 13:00:01 the new anchor, and the next frame plays 1/60 s after it.
  void MoveClock(LocalDateTime now) {
    clock.Set(now);
    anchor = now;
    framesSinceAnchor = 0;
  }

  // The cast gives both branches one type. Without a server `control` is dereferenced, so
  // OpenBackend must have run.
  BackendService& Backend() { return server ? static_cast<BackendService&>(*server) : *control; }
  // Where the services write: the data folder's log file and the recording, or the recording alone.
  Log& Logger() { return fileLog ? *fileLog : recording; }

  // The session and the `notifications` command both ask here, so the command lists the scheduler
  // that the game itself uses.
  NotificationScheduler& Reminders() {
    if (desktopNotifications) return *desktopNotifications;
    return notifications;
  }

  void Answer(const std::string& line) { out << line << '\n'; }
  void Error(const std::string& message) { out << "error: " << message << '\n'; }
  // What the person running the driver must hear of at start without it being a command's answer.
  static void Warn(const std::string& message) { std::cerr << "haverloo-sim: warning: " << message << '\n'; }

  // Writes the error itself, so a caller just returns on null. The message is the same for an
  // unknown name and for a game that has ended.
  engine::GameObject* Object(std::string_view name) {
    engine::GameObject* object = engine ? engine->Find(name) : nullptr;
    if (!object) Error("no object " + std::string(name));
    return object;
  }

  bool Execute(std::string_view line);
  // The commands, one each; `rest` is the line after the command's name.
  void Frames(std::string_view rest);
  void Wait(std::string_view rest);
  void Clock(std::string_view rest);
  void Tap(std::string_view rest);
  void Call(std::string_view rest);
  void Type(std::string_view rest);
  void Slide(std::string_view rest);
  void Screen(std::string_view rest);
  void Text(std::string_view rest);
  void Shown(std::string_view rest);
  void Size(std::string_view rest);
  void Count(std::string_view rest);
  void ListObjects(std::string_view rest);
  void Get(std::string_view rest);
  void Set(std::string_view rest);
  void Keys(std::string_view rest);
  void Pause(std::string_view rest);
  void Resume(std::string_view rest);
  void Restart(std::string_view rest);
  void Quit(std::string_view rest);
  void ExecuteBackend(std::string_view rest);
  void Notifications(std::string_view rest);
  void LogLines(std::string_view rest);
  void Repeat(std::string_view rest);
  // The live objects with that name or tag, oldest first.
  std::vector<engine::GameObject*> Named(std::string_view name);

  // Must stay ahead of `clock` and `culture`: members are initialized in the order they are
  // declared, and both read it.
  DriverOptions options;
  // A reference only: the caller's stream must outlive the driver.
  std::ostream& out;
  // Declared ahead of fileLog, whose folder services are given its address, and so destroyed after
  // it.
  DriverRecording recording;     // for `log`
  std::unique_ptr<Log> fileLog;  // with a data folder: its log file, and the recording
  std::unique_ptr<PreferenceStore> store;
  VirtualClock clock;
  LocalDateTime anchor;
  // Frames played since `anchor`; MoveClock resets both, and the clock is worked out from the two.
  int64_t framesSinceAnchor = 0;
  Culture culture;
  std::unique_ptr<DeviceIdentity> device;
  std::unique_ptr<CoreBackend> backend;        // null when a game server plays the service
  std::unique_ptr<ControlledBackend> control;  // in front of `backend`
  // Set only when a server address was given and opened; it then takes the place of `control`.
  std::unique_ptr<HttpBackend> server;
  // The data folder's local backend until OpenBackend takes it, or why it cannot be used.
  std::unique_ptr<EmbeddedBackend> folderBackend;
  backend::Status folderBackendStatus;
  std::optional<ScratchFolder> scratchFolder;  // the local backend's folder without a data folder
  RecordingSignIn signIn;
  RecordingNotificationScheduler notifications;
  std::unique_ptr<DesktopNotificationScheduler> desktopNotifications;  // with a data folder
  RecordingStorePage storePage;
  RecordingKeyboard keyboard;
  RecordingAudioPlayer audio;

  // Declared after the parts its Platform is built from, so it would go before them even without
  // the EndRun in the destructor.
  std::unique_ptr<GameSession> session;
  engine::Engine* engine = nullptr;  // the session's, while a run lasts
  bool quit = false;
};

namespace {

// One command of the driver's language: its name, the form of its arguments, its handler.
struct Command {
  const char* name;
  const char* usage;
  void (Driver::Impl::*run)(std::string_view rest);
};

const std::vector<Command>& Commands();

}  // namespace

// Returns false once the driver has quit, and true after a failed or unknown command, so one bad
// line does not end a script. The line is trimmed first: an indented '#' starts a comment too.
bool Driver::Impl::Execute(std::string_view line) {
  if (quit) return false;
  std::string_view rest = Trim(line);
  if (rest.empty() || rest.front() == '#') return true;
  std::string_view command = NextWord(rest);
  for (const Command& c : Commands()) {
    if (command == c.name) {
      (this->*c.run)(rest);
      // Read after the handler ran, because `quit` may have set it, also from within a `repeat`.
      return !quit;
    }
  }
  Error("unknown command " + std::string(command));
  return true;
}

void Driver::Impl::Frames(std::string_view rest) {
  auto n = ParseNumber<int64_t>(Trim(rest));
  if (!n || *n < 0) return Error("frames needs a whole number of frames");
  RunFrames(*n);
}

void Driver::Impl::Wait(std::string_view rest) {
  auto seconds = ParseNumber<double>(Trim(rest));
  // from_chars reads "inf" and "nan" as numbers, and neither can be turned into a count of frames.
  if (!seconds || *seconds < 0 || !std::isfinite(*seconds)) return Error("wait needs seconds");
  // Rounds to the nearest whole frame: at 60 fps, 0.5 s plays 30 frames, 0.01 s (0.6 of a frame)
  // plays one and 0.005 s (0.3) plays none.
  RunFrames(std::llround(*seconds * options.fps));
}

void Driver::Impl::Clock(std::string_view rest) {
  std::string_view how = NextWord(rest);
  if (how == "set") {
    auto when = ParseDateTime(Unquote(rest));
    if (!when) return Error("clock set needs \"YYYY-MM-DD HH:MM:SS\"");
    MoveClock(*when);
  } else {
    auto seconds = ParseNumber<double>(how);
    // Anything after the number is refused, so `clock 5 60` changes nothing.
    if (!seconds || !std::isfinite(*seconds) || !Trim(rest).empty()) {
      return Error("clock needs +SECONDS or set \"YYYY-MM-DD HH:MM:SS\"");
    }
    // Counts from the present game time, frames played included. A negative number moves the clock
    // back. No frame is played by the move itself.
    MoveClock(AddSeconds(clock.Now(), *seconds));
  }
}

void Driver::Impl::Tap(std::string_view rest) {
  // The whole rest is the name, so it may hold spaces; in `type` and `slide` the name is one word,
  // because more follows it.
  engine::GameObject* button = Object(Trim(rest));
  if (!button) return;
  if (Status pressed = engine->Press(*button); !pressed.ok()) Error(pressed.message());
}

void Driver::Impl::Call(std::string_view rest) {
  std::string_view operation = Trim(rest);
  if (operation.empty()) return Error("call needs an operation");
  // No object is looked up here, so the null engine has to be tested directly.
  if (!engine) return Error("the game has ended");
  if (Status ran = engine->RunOperation(operation); !ran.ok()) Error(ran.message());
}

void Driver::Impl::Type(std::string_view rest) {
  std::string_view name = NextWord(rest);
  engine::GameObject* field = Object(name);
  if (!field) return;
  // `rest` is passed untrimmed: `type NAME  hi` with two spaces enters " hi". Spaces at the end
  // are already gone, since Execute trims the line. With nothing after the name the text is empty.
  if (Status set = engine->SetFieldText(*field, std::string(rest)); !set.ok()) Error(set.message());
}

void Driver::Impl::Slide(std::string_view rest) {
  std::string_view name = NextWord(rest);
  auto value = ParseNumber<float>(Trim(rest));
  // Tested before the object is looked up, so a line with both faults reports the number.
  if (!value) return Error("slide needs a number");
  engine::GameObject* slider = Object(name);
  if (!slider) return;
  if (Status slid = engine->SetSliderValue(*slider, *value); !slid.ok()) Error(slid.message());
}

void Driver::Impl::Screen(std::string_view) {
  if (!engine || engine->CurrentScene() < 0) return Error("no screen is shown yet");
  std::string name = engine->ControllerName();
  // Just the scene's number when the controller has no name, with no space after it.
  Answer(std::to_string(engine->CurrentScene()) + (name.empty() ? "" : " " + name));
}

void Driver::Impl::Text(std::string_view rest) {
  if (auto* object = Object(Trim(rest))) Answer(OneLine(object->text));
}

void Driver::Impl::Shown(std::string_view rest) {
  if (auto* object = Object(Trim(rest))) Answer(object->ActiveInHierarchy() ? "true" : "false");
}

void Driver::Impl::Size(std::string_view rest) {
  if (auto* object = Object(Trim(rest))) Answer(FloatText(object->size.x) + " " + FloatText(object->size.y));
}

std::vector<engine::GameObject*> Driver::Impl::Named(std::string_view name) {
  std::vector<engine::GameObject*> found;
  if (!engine) return found;
  for (engine::GameObject* object : engine->LiveObjects()) {
    // One test for both, so an object whose name and tag both match is listed once.
    if (object->name == name || object->tag == name) found.push_back(object);
  }
  // Sorting by Id makes the answers independent of the order in which the engine lists its
  // objects.
  std::sort(found.begin(), found.end(),
            [](const engine::GameObject* a, const engine::GameObject* b) { return a->Id() < b->Id(); });
  return found;
}

void Driver::Impl::Count(std::string_view rest) {
  std::string_view name = Trim(rest);
  if (name.empty()) return Error("count needs a name or tag");
  // No match answers 0, where commands that go through Object write an error.
  Answer(std::to_string(Named(name).size()));
}

void Driver::Impl::ListObjects(std::string_view rest) {
  std::string_view name = Trim(rest);
  if (name.empty()) return Error("objects needs a name or tag");
  for (const engine::GameObject* object : Named(name)) {
    engine::Vec2 at = object->WorldPosition();
    // Tabs part position, size and state, and a space parts x from y: "10 20", "100 50", "true".
    // With no match no line is written at all.
    Answer(FloatText(at.x) + " " + FloatText(at.y) + "\t" + FloatText(object->size.x) + " " +
           FloatText(object->size.y) + "\t" + (object->ActiveInHierarchy() ? "true" : "false"));
  }
}

void Driver::Impl::Get(std::string_view rest) {
  std::string key(Trim(rest));
  if (key.empty()) return Error("get needs a key");
  // Searches the entries instead of asking for one type, because the answer has to name the type
  // the value was stored with.
  for (const auto& entry : store->Entries()) {
    if (entry.key == key) return Answer(EntryText(entry.value));
  }
  Answer("absent");
}

void Driver::Impl::Set(std::string_view rest) {
  std::string key(NextWord(rest));
  std::string_view type = NextWord(rest);
  // Only a string keeps its spaces: `set KEY string  a` with two spaces stores " a". A string may
  // also be empty, while an empty number fails to parse.
  std::string_view value = type == "string" ? rest : Trim(rest);
  if (key.empty()) return Error("set needs KEY int|float|string VALUE");
  if (type == "int") {
    auto v = ParseNumber<int64_t>(value);
    // Parsed as 64 bits, 2147483648 is a valid number that this test refuses before the cast could
    // change its value.
    if (!v || *v < INT32_MIN || *v > INT32_MAX)
      return Error("not a 32-bit whole number: " + std::string(value));
    store->SetInt(key, static_cast<int32_t>(*v));
  } else if (type == "float") {
    auto v = ParseNumber<float>(value);
    if (!v) return Error("not a number: " + std::string(value));
    store->SetFloat(key, *v);
  } else if (type == "string") {
    store->SetString(key, value);
  } else {
    Error("set needs KEY int|float|string VALUE");
  }
}

void Driver::Impl::Keys(std::string_view) {
  for (const auto& entry : store->Entries()) Answer(entry.key + " " + EntryText(entry.value));
}

void Driver::Impl::Pause(std::string_view) {
  // Without a run only the flush below is left to do.
  if (engine) engine->SetPaused(true);
  // The system may end a paused app at any moment: what it stored must be lasting now.
  store->Flush();
}

void Driver::Impl::Resume(std::string_view) {
  if (engine) engine->SetPaused(false);
}

void Driver::Impl::Restart(std::string_view) {
  // Ends the old run first, which flushes the store, and the new one then begins at the first
  // screen of the options. Clock, backend and recordings carry over.
  EndRun();
  StartRun();
}

void Driver::Impl::Quit(std::string_view) {
  EndRun();
  quit = true;
}

void Driver::Impl::Notifications(std::string_view) {
  for (const Notification& n : Reminders().Scheduled()) {
    // OneLine keeps a title or text with line breaks from splitting one reminder over several
    // answers.
    Answer(FormatDateTime(n.fireTime) + "\t" + OneLine(n.title) + "\t" + OneLine(n.text));
  }
}

void Driver::Impl::LogLines(std::string_view) {
  // Reads the recording, not the log file, so the command works the same with and without a data
  // folder.
  for (const auto& l : recording.Take()) Answer(OneLine(l));
}

void Driver::Impl::Repeat(std::string_view rest) {
  auto times = ParseNumber<int64_t>(NextWord(rest));
  std::string_view command = Trim(rest);
  if (!times || *times < 0 || command.empty()) return Error("repeat needs a count and a command");
  const std::string line(command);  // the rest of this line's text outlives every run of it
  // The command may be a `repeat` itself: `repeat 2 repeat 3 frames 1` plays six frames. The test
  // on `quit` stops every level as soon as one run quits.
  for (int64_t i = 0; i < *times && !quit; ++i) Execute(line);
}

namespace {

const std::vector<Command>& Commands() {
  using I = Driver::Impl;
  // Built once, on first use. Execute needs the exact name, and the help prints the usages in this
  // order. A new command needs a row here and its handler declared in Impl.
  static const std::vector<Command> commands = {
      {"frames", "frames N", &I::Frames},
      {"wait", "wait SECONDS", &I::Wait},
      {"clock", "clock +SECONDS | clock set \"YYYY-MM-DD HH:MM:SS\"", &I::Clock},
      {"tap", "tap NAME", &I::Tap},
      {"call", "call OPERATION | call OBJECT.OPERATION", &I::Call},
      {"type", "type NAME TEXT", &I::Type},
      {"slide", "slide NAME VALUE", &I::Slide},
      {"screen", "screen", &I::Screen},
      {"text", "text NAME", &I::Text},
      {"shown", "shown NAME", &I::Shown},
      {"size", "size NAME", &I::Size},
      {"count", "count NAME", &I::Count},
      {"objects", "objects NAME", &I::ListObjects},
      {"get", "get KEY", &I::Get},
      {"set", "set KEY int|float|string VALUE", &I::Set},
      {"keys", "keys", &I::Keys},
      {"pause", "pause", &I::Pause},
      {"resume", "resume", &I::Resume},
      {"restart", "restart", &I::Restart},
      {"quit", "quit", &I::Quit},
      {"backend",
       "backend hold on|off | release | fail on|off | title KEY VALUE | record | put-record TEXT | "
       "leaderboard | requests",
       &I::ExecuteBackend},
      {"notifications", "notifications", &I::Notifications},
      {"log", "log", &I::LogLines},
      {"repeat", "repeat N COMMAND", &I::Repeat},
  };
  return commands;
}

}  // namespace

std::string CommandsUsage() {
  std::string text = "Commands, one a line (a line starting with # is a comment):\n";
  for (const Command& c : Commands()) text += std::string("  ") + c.usage + "\n";
  return text;
}

// hold, fail, release and requests act on `control`; title, record, put-record and leaderboard
// call the service behind it directly, so they do not pass through the controls.
void Driver::Impl::ExecuteBackend(std::string_view rest) {
  // A real server plays its own part; its operators use haverloo-server's own commands.
  if (!backend) return Error("backend controls need --backend memory or local");
  std::string_view what = NextWord(rest);
  // A missing or misspelt word gives nullopt, so it becomes an error and is not taken for "off".
  auto onOff = [&](std::string_view word) -> std::optional<bool> {
    word = Trim(word);
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
  };
  // Writes only failures: a `title` or `put-record` that succeeds gives no answer.
  auto report = [this](const backend::Status& status) {
    if (!status.ok()) Error("backend: " + status.ToString());
  };
  if (what == "hold" || what == "fail") {
    auto on = onOff(rest);
    if (!on) return Error("backend " + std::string(what) + " needs on or off");
    if (what == "hold") {
      control->SetHold(*on);
    } else {
      control->SetFail(*on);
    }
  } else if (what == "release") {
    control->Release();
  } else if (what == "title") {
    std::string key(NextWord(rest));
    std::string value(Trim(rest));
    if (key.empty() || value.empty()) return Error("backend title needs KEY VALUE");
    report(backend->SetTitleData(key, value));
  } else if (what == "record") {
    auto record = backend->Record();
    // Two cases are kept apart: a read that failed is an error, while a read that found no record
    // answers "absent".
    if (!record.ok()) return report(record.status());
    Answer(*record ? OneLine(**record) : "absent");
  } else if (what == "put-record") {
    report(backend->PutRecord(std::string(rest)));
  } else if (what == "leaderboard") {
    auto rows = backend->Leaderboard();
    if (!rows.ok()) return report(rows.status());
    for (const auto& row : *rows) {
      // Adds 1 so that the row at position 0 is shown as 1.
      Answer(std::to_string(row.position + 1) + "\t" + OneLine(row.displayName) + "\t" +
             std::to_string(row.value));
    }
  } else if (what == "requests") {
    for (const auto& request : control->TakeRequests()) Answer(request);
  } else {
    Error(
        "backend needs hold on|off, release, fail on|off, title KEY VALUE, record, put-record TEXT, "
        "leaderboard or requests");
  }
}

// The first run has started by the time this returns, and an error about the backend is already in
// `out`.
Driver::Driver(DriverOptions options, std::ostream& out)
    : impl_(std::make_unique<Impl>(std::move(options), out)) {}

Driver::~Driver() { Quit(); }

bool Driver::Execute(std::string_view line) {
  // The result is kept until the store and the stream are done, so that they are served after
  // `quit` as well.
  bool goOn = impl_->Execute(line);
  // A command is one input, handled whole: what it stored (a `set` too) may reach the file.
  if (impl_->store) impl_->store->EndFrame();
  // Flushed after each command, so a program that talks to the driver through a pipe can read the
  // answer before it sends the next line.
  impl_->out.flush();
  return goOn;
}

// Ends the run as the `quit` command does; after that command, or a first call, it does nothing.
void Driver::Quit() {
  if (impl_->quit) return;
  impl_->EndRun();
  impl_->quit = true;
}

int RunScript(Driver& driver, std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!driver.Execute(line)) break;
  }
  // Input that ends without `quit` still closes the run and flushes the store. The result is 0
  // even when commands failed: their errors appear only in the output.
  driver.Quit();
  return 0;
}

}  // namespace hv::sim
