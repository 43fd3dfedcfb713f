// The cost of one frame's store traffic: a play screen writes about 40 keys every frame and reads a
// couple. Most writes repeat the stored value; a few (the amounts, the timers) change every frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/sqlite_preference_store.h"

namespace {

struct FrameKeys {
  std::vector<std::string> ints;
  std::vector<std::string> floats;
  FrameKeys() {
    for (int n = 1; n <= 5; ++n) {
      ints.push_back("up" + std::to_string(n) + "Click");
      ints.push_back("up" + std::to_string(n) + "Time");
      floats.push_back("costClick" + std::to_string(n));
      floats.push_back("profitClick" + std::to_string(n));
      floats.push_back("costTime" + std::to_string(n));
      floats.push_back("profitTime" + std::to_string(n));
    }
    for (const char* key : {"lvl", "lvlClickIsMax", "lvlTimeIsMax", "admob", "premium"}) ints.push_back(key);
    for (const char* key : {"pigs", "moneyPigs", "moneyTime", "maxProfit", "premiumTime"})
      floats.push_back(key);
  }
};

// One frame: 39 number writes and the date text, then two reads. `changing` of the float writes get a
// new value every frame.
void Frame(hv::PreferenceStore& store, const FrameKeys& keys, int frame, size_t changing) {
  for (const std::string& key : keys.ints) store.SetInt(key, 7);
  for (size_t i = 0; i < keys.floats.size(); ++i) {
    store.SetFloat(keys.floats[i], i < changing ? static_cast<float>(frame) : 1.5f);
  }
  // The date text changes once a second at 60 frames a second.
  store.SetString("LastSession", "2026-12-23 14:05:" + std::to_string(10 + frame / 60 % 50));
  benchmark::DoNotOptimize(store.GetFloat("pigs"));
  benchmark::DoNotOptimize(store.GetString("language"));
}

std::string MakeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "haverloo-bench-XXXXXX").string();
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

void BM_SqliteStoreFrame(benchmark::State& state) {
  std::string folder = MakeFolder();
  hv::RecordingLog log;
  {
    auto store = hv::OpenSqlitePreferenceStore(folder, log).store;
    FrameKeys keys;
    int frame = 0;
    for (auto _ : state) Frame(*store, keys, ++frame, static_cast<size_t>(state.range(0)));
  }
  std::filesystem::remove_all(folder);
  state.SetLabel(std::to_string(state.range(0)) + " changing floats");
}
BENCHMARK(BM_SqliteStoreFrame)->Arg(0)->Arg(5)->Arg(29);

void BM_MemoryStoreFrame(benchmark::State& state) {
  auto store = hv::MakeMemoryPreferenceStore();
  FrameKeys keys;
  int frame = 0;
  for (auto _ : state) Frame(*store, keys, ++frame, 5);
}
BENCHMARK(BM_MemoryStoreFrame);

// What a pause or quit costs the frame that asks for it.
void BM_SqliteStoreFlush(benchmark::State& state) {
  std::string folder = MakeFolder();
  hv::RecordingLog log;
  {
    auto store = hv::OpenSqlitePreferenceStore(folder, log).store;
    FrameKeys keys;
    int frame = 0;
    for (auto _ : state) {
      Frame(*store, keys, ++frame, 5);
      store->Flush();
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SqliteStoreFlush)->Unit(benchmark::kMicrosecond);

}  // namespace
