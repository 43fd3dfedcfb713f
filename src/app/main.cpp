// haverloo: the game in a window.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

#include "app/app_keyboard.h"
#include "app/app_options.h"
#include "app/audio_player.h"
#include "app/frame_pacer.h"
#include "app/game_run.h"
#include "app/store_page.h"
#include "app/window.h"
#include "platform/data_folder.h"
#include "platform/log.h"

namespace {

std::string AssetsDir() {
  if (const char* assets = std::getenv("HAVERLOO_ASSETS"); assets && *assets) return assets;
  return HAVERLOO_ASSETS_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hv;
  std::vector<std::string> args(argv + 1, argv + argc);
  Result<app::AppOptions> options = app::ParseAppOptions(args);
  if (!options.ok()) {
    std::cerr << "haverloo: " << options.status().message() << "\n" << app::AppUsage();
    return 2;
  }
  if (options->help) {
    std::cout << app::AppUsage();
    return 0;
  }
  if (options->server)
    std::cerr << "haverloo: playing against the game server at " << *options->server << "\n";

  app::GameRunSettings settings;
  settings.dataDir = options->dataDir;
  if (!settings.dataDir) {
    std::string folder = DefaultDataFolder();
    if (!folder.empty()) settings.dataDir = folder;
  }
  settings.culture = options->culture ? *options->culture : Culture::FromEnvironment().Name();
  settings.now = options->now;
  settings.firstScreen = options->firstScreen;
  settings.server = options->server;
  // The game's own log lines go to the data folder's log; the terminal gets them when asked.
  settings.logToStderr = options->verbose;

  // One program at a time on a data folder: two would mix their saves key by key. Refused before
  // anything of the folder is read or written.
  std::optional<DataFolderLock> lock;
  if (settings.dataDir) {
    auto taken = DataFolderLock::Take(*settings.dataDir);
    if (!taken.ok() && DataFolderLock::InUse(taken.status())) {
      const std::string message = taken.status().message();
      std::cerr << "haverloo: " << message << "\n";
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Haverloo", message.c_str(), nullptr);
      return 3;
    }
    if (taken.ok()) lock.emplace(std::move(taken).value());
  }

  // No display at all: say so plainly, rather than play in a window nobody can see.
  if (std::string why = app::NoDisplayReason(options->screenshot.has_value()); !why.empty()) {
    std::cerr << "haverloo: " << why << "\n";
    return 4;
  }

  // The window's own messages; on the terminal with --verbose, and whenever the window cannot open.
  auto startLog = std::make_unique<app::ForwardingLog>(options->verbose);
  const std::string assets = AssetsDir();
  app::WindowSettings windowSettings;
  windowSettings.width = options->width;
  windowSettings.height = options->height;
  windowSettings.artDir = assets + "/art";
  if (settings.dataDir) windowSettings.rasterCacheDir = *settings.dataDir + "/art-cache";
  windowSettings.idleDrawsPerSecond = 30;
  app::AppWindow window(windowSettings, *startLog);
  if (!window.Ok()) {
    for (const std::string& line : startLog->Early()) std::cerr << "haverloo: " << line << "\n";
    return 1;
  }

  app::AppKeyboard keyboard;
  app::SdlAudioPlayer audio(*startLog, assets + "/music");
  app::SpawnStorePage storePage(*startLog, app::BuildStorePageUrl());
  app::GameRun run(settings, {storePage, keyboard, audio});
  // Trouble the player must know of before playing on (progress that will not be kept).
  for (const std::string& warning : run.Warnings()) {
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Haverloo", warning.c_str(), window.Handle()) != 0)
      std::cerr << "haverloo: " << warning << "\n";
  }
  startLog->ForwardTo(run.GetLog());
  // The run's log goes with the run, before the window and the services that write to it.
  struct DetachLog {
    app::ForwardingLog& log;
    ~DetachLog() { log.Detach(); }
  } detachLog{*startLog};
  window.Attach(&run.Engine(), &keyboard, &run.GetCulture(), &run.Store());
  window.onPause = [&run](bool paused) { run.SetPaused(paused); };
  window.playSound = [&audio](app::Sound sound) { audio.PlaySound(sound); };

  const Uint64 frequency = SDL_GetPerformanceFrequency(), startTicks = SDL_GetPerformanceCounter();
  app::FramePacer pacer(frequency, startTicks);
  app::FrameTimes frameTimes;
  // Read only for the statistics: how long the loop stood ready while other work had the cores.
  std::optional<app::RunQueueWait> ready;
  if (options->frameStats) ready.emplace();
  bool touched = false;
  // For the start-up benchmark: a line on stderr once the first frame is on the screen.
  bool noticeFirstFrame = std::getenv("HAVERLOO_FIRST_FRAME_NOTICE") != nullptr;
  int result = 0;
  // Before the first frame, as in a phone game: the first screen starts in it.
  run.Frame(0);
  for (;;) {
    if (!window.HandleEvents()) break;
    audio.Update();
    const int due = pacer.Due(SDL_GetPerformanceCounter());
    for (int i = 0; i < due; ++i) {
      run.Frame(app::FramePacer::kFrameSeconds);
      window.AfterFrame();
    }
    if (due > 0) {
      bool shoot = options->screenshot && run.Engine().Time() >= options->after;
      if (!window.Render(shoot ? *options->screenshot : "")) result = 1;
      if (noticeFirstFrame) {
        std::cerr << "haverloo: first frame presented" << std::endl;
        noticeFirstFrame = false;
      }
      if (shoot) break;
      const double seconds = static_cast<double>(SDL_GetPerformanceCounter() - startTicks) / frequency;
      // The count starts at the third second, and again at the player's first touch.
      if (window.Touched() && !touched) frameTimes = app::FrameTimes{};
      touched = window.Touched();
      if (seconds >= 3) frameTimes.Ran(seconds, due, window.Drew(), ready ? ready->Seconds() : 0);
    }
    // Sleep until the next frame is due rather than spin, and on an idle screen until its next
    // drawing (the frames due meanwhile run together, each a sixtieth of a second of play); input
    // wakes the loop at once. A display that waits for its refresh paces nothing here.
    const Uint64 now = SDL_GetPerformanceCounter(), next = pacer.NextDueTicks();
    const double frameWait = now < next ? static_cast<double>(next - now) / frequency : 0;
    const double wait = std::min(0.1, std::max(frameWait, window.IdleWait()));
    if (wait > 0.0005) SDL_WaitEventTimeout(nullptr, static_cast<int>(wait * 1000));
    Uint32 flags = SDL_GetWindowFlags(window.Handle());
    if (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))
      SDL_Delay(90);  // nobody looks: the frames due meanwhile run together
  }
  if (options->frameStats) {
    std::ofstream out(*options->frameStats);
    out << frameTimes.Text();
    if (!out) std::cerr << "haverloo: cannot write " << *options->frameStats << "\n";
  }
  return result;
}
