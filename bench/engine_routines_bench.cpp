// Timed routines with many live ones: starting, stopping and running one should cost the same however
// many are alive.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include "engine/engine.h"
#include "engine/routines.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every allocation of the process is counted, so a benchmark can report allocations per operation.
std::atomic<int64_t> g_allocations{0};

namespace {

using hv::engine::RoutineId;
using hv::engine::RoutineScheduler;

// n routines spread over ten seconds, owned by a hundred objects.
hv::engine::RoutineOwner g_owners[100];

void Fill(RoutineScheduler& s, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    s.Start(&g_owners[i % 100], 0, 10.0 * static_cast<double>(i) / n + 1, [] {});
}

void BM_StartAndStop(benchmark::State& state) {
  RoutineScheduler s;
  Fill(s, state.range(0));
  double wait = 0;
  const int64_t before = g_allocations.load();
  for (auto _ : state) {
    RoutineId id = s.Start(&g_owners[7], 0, 5 + wait, [] {});
    s.Stop(id);
    wait = wait > 4 ? 0 : wait + 0.001;
  }
  state.counters["allocs_per_op"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                                                       static_cast<double>(state.iterations()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StartAndStop)->RangeMultiplier(10)->Range(10, 100000)->Complexity(benchmark::o1);

// One routine resumed per pass, whatever the count: every routine waits n ticks of a 64th of a second
// (exact in binary, so each pass's time is some routine's due time to the bit), and when it runs it
// starts a fresh instance of itself, so n stays the same and every routine keeps a due time of its
// own. resumed_per_pass says that each pass did the same work.
void BM_RunOneDue(benchmark::State& state) {
  const int64_t n = state.range(0);
  RoutineScheduler s;
  const double tick = 1.0 / 64;
  const double period = tick * static_cast<double>(n);
  double now = 0;
  int64_t resumed = 0;
  std::function<void()> again = [&] {
    ++resumed;
    s.Start(&g_owners[1], now, period, [&again] { again(); });
  };
  for (int64_t i = 0; i < n; ++i)
    s.Start(&g_owners[1], 0, tick * static_cast<double>(i + 1), [&again] { again(); });
  const int64_t before = g_allocations.load();
  for (auto _ : state) {
    now += tick;
    s.RunDue(now);
  }
  state.counters["allocs_per_op"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                                                       static_cast<double>(state.iterations()));
  state.counters["resumed_per_pass"] =
      benchmark::Counter(static_cast<double>(resumed) / static_cast<double>(state.iterations()));
  state.SetComplexityN(n);
}
BENCHMARK(BM_RunOneDue)->RangeMultiplier(10)->Range(10, 100000)->Complexity(benchmark::o1);

// The same through the engine: a frame of an empty screen carrying n routines, one of them due. The
// frame's own work (the mailbox's lock, the walks over shown components) is in every figure.
void BM_FrameWithManyRoutines(benchmark::State& state) {
  const int64_t n = state.range(0);
  hv::engine::ComponentRegistry registry;
  hv::engine::Engine engine(registry, [](int) { return std::optional<nlohmann::json>(); });
  engine.LoadScene(0);
  engine.Frame(0);
  const double frame = 1.0 / 64;  // exact in binary: every frame is due for exactly one routine
  const double period = frame * static_cast<double>(n);
  std::function<void()> again = [&] { engine.StartRoutine(nullptr, period, [&again] { again(); }); };
  for (int64_t i = 0; i < n; ++i)
    engine.StartRoutine(nullptr, frame * static_cast<double>(i + 1), [&again] { again(); });
  for (auto _ : state) engine.Frame(frame);
  benchmark::DoNotOptimize(engine.LiveRoutineCount());
  state.SetComplexityN(n);
}
BENCHMARK(BM_FrameWithManyRoutines)->RangeMultiplier(10)->Range(10, 100000)->Complexity(benchmark::o1);

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
