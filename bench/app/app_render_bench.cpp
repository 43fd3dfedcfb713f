// The window's cost per frame on the farm left alone: one frame of play and its drawing, headless
// (SDL's dummy video driver and the software renderer, as on a machine without a graphics card).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "app/app_keyboard.h"
#include "app/audio_player.h"
#include "app/game_run.h"
#include "app/window.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

using namespace hv;

struct Farm {
  Farm()
      : window(app::WindowSettings{"bench", 540, 960, std::string(HAVERLOO_ASSETS_DIR) + "/art"}, log),
        audio(log, "") {
    app::GameRunSettings settings;
    settings.culture = "en-US";
    settings.now = MakeLocalDateTime(2026, 6, 15, 12, 0, 0);
    settings.firstScreen = 1;
    settings.logToStderr = false;
    run = std::make_unique<app::GameRun>(settings, app::FrontEndServices{storePage, keyboard, audio});
    PreferenceStore& store = run->Store();
    store.SetString("language", "en");
    store.SetInt("lvl", 12);
    store.SetInt("up1Click", 3);
    store.SetInt("up2Time", 7);
    store.SetFloat("pigs", 1500000.0f);
    store.SetFloat("moneyPigs", 42.0f);
    window.Attach(&run->Engine(), &keyboard, &run->GetCulture());
  }
  void Frame() {
    window.HandleEvents();
    run->Frame(1.0 / 60);
    window.AfterFrame();
    window.Render();
  }
  RecordingLog log;
  app::AppWindow window;
  app::AppKeyboard keyboard;
  app::SdlAudioPlayer audio;
  RecordingStorePage storePage;
  std::unique_ptr<app::GameRun> run;
};

// Play and drawing of one frame of the idle farm (its counters and coins move now and then).
void BM_IdleFarmFrame(benchmark::State& state) {
  Farm farm;
  if (!farm.window.Ok()) {
    state.SkipWithError("no window");
    return;
  }
  for (int i = 0; i < 120; ++i) farm.Frame();  // the start's routines have run
  for (auto _ : state) farm.Frame();
}
BENCHMARK(BM_IdleFarmFrame)->Unit(benchmark::kMicrosecond);

// Drawing alone, of a frame that looks like the last one.
void BM_UnchangedFarmDraw(benchmark::State& state) {
  Farm farm;
  if (!farm.window.Ok()) {
    state.SkipWithError("no window");
    return;
  }
  for (int i = 0; i < 120; ++i) farm.Frame();
  for (auto _ : state) farm.window.Render();
}
BENCHMARK(BM_UnchangedFarmDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
