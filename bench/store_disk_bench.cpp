// What the game's saving costs the disk and the frame over an hour of play at the window's pace: the
// farm at rest at 60 frames a second, its cloud save going to the embedded backend every second or
// so. Every file operation of SQLite is counted (an SQLite file layer of our own wraps the real one),
// per file: commits, syncs and bytes written, per hour of play. Beside them the frame times, the worst
// one above all, on the store on disk and, for reference, on a store in memory.
//
// The hour is played 100 times faster than real time; the store's commit period is shortened by the
// same factor, so it makes the commits it would make in an hour. (The writer's own wake-up and writing
// are not shortened: at this speed a commit now and then starts late enough to take the next second's
// changes too, so the count can come a little under one a second.) The argument is the
// minutes of play (60, or 6 for a quick pass); the figures are scaled to an hour either way.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/culture.h"
#include "platform/device_identity.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/preference_store.h"
#include "platform/services.h"
#include "platform/sqlite_preference_store.h"
#include "screens/game.h"
#include "services/embedded_backend.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSpeedUp = 100;
constexpr double kFrame = 1.0 / 60;

// ---- counting file layer ----

struct Counts {
  std::atomic<int64_t> writeLocks{0};  // write transactions: the commits, and the checkpoints' resets
  std::atomic<int64_t> syncs{0};
  std::atomic<int64_t> bytes{0};
};
Counts gStore;    // prefs.sqlite3 and its journal files
Counts gBackend;  // every other file (the embedded backend's database)

struct CountingFile {
  sqlite3_file base;
  Counts* counts;
  sqlite3_file* real;  // right behind this struct, in the same allocation
};

sqlite3_vfs* gReal = nullptr;

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }
Counts& CountsOf(sqlite3_file* f) { return *reinterpret_cast<CountingFile*>(f)->counts; }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
  return Real(f)->pMethods->xRead(Real(f), p, n, o);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
  CountsOf(f).bytes += n;
  return Real(f)->pMethods->xWrite(Real(f), p, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) {
  ++CountsOf(f).syncs;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  // The WAL's write lock is slot 0: taken once by every write transaction.
  if (offset == 0 && n == 1 && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) ++CountsOf(f).writeLocks;
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); }
int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), o, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); }

const sqlite3_io_methods kMethods = {3,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     Fetch,
                                     Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* counting = reinterpret_cast<CountingFile*>(file);
  counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
  std::string path = name ? name : "";
  counting->counts = path.find("prefs.sqlite3") != std::string::npos ? &gStore : &gBackend;
  int rc = gReal->xOpen(gReal, name, counting->real, flags, outFlags);
  counting->base.pMethods = rc == SQLITE_OK && counting->real->pMethods ? &kMethods : nullptr;
  return rc;
}

sqlite3_vfs gCounting;

void InstallCountingFiles() {
  if (gReal) return;
  gReal = sqlite3_vfs_find(nullptr);
  gCounting = *gReal;
  gCounting.zName = "counting";
  gCounting.szOsFile = static_cast<int>(sizeof(CountingFile)) + gReal->szOsFile;
  gCounting.xOpen = Open;
  sqlite3_vfs_register(&gCounting, /*makeDflt=*/1);
}

// ---- one hour of play ----

std::string MakeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "haverloo-bench-XXXXXX").string();
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Nanoseconds this thread has spent ready to run but waiting for a core (the kernel's schedstat), or 0
// where the kernel does not say.
class RunQueueWait {
 public:
  RunQueueWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~RunQueueWait() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunQueueWait(const RunQueueWait&) = delete;
  RunQueueWait& operator=(const RunQueueWait&) = delete;
  int64_t Nanos() const {
    char text[96];
    ssize_t n = fd_ < 0 ? -1 : ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    long long onCpu = 0, waiting = 0;
    return std::sscanf(text, "%lld %lld", &onCpu, &waiting) == 2 ? waiting : 0;
  }

 private:
  int fd_;
};

struct FrameTimes {
  std::vector<double> micros;
  std::vector<double> wallMicros;
  // The store's write transactions in the hour itself: the game's closing flush comes after it and is
  // counted with the syncs and bytes, but is no commit of the hour's pace.
  int64_t storeCommitsWhilePlaying = 0;
  static double Quantile(std::vector<double>& of, double q) {
    std::sort(of.begin(), of.end());
    return of.empty() ? 0 : of[static_cast<size_t>(q * static_cast<double>(of.size() - 1))];
  }
  double Quantile(double q) { return Quantile(micros, q); }
};

// Plays `minutes` of the farm at rest on `store`, logged in to a fresh embedded backend in `folder`.
FrameTimes PlayTheFarm(const std::string& folder, hv::PreferenceStore& store, int minutes) {
  hv::RecordingLog log;
  auto backend = hv::EmbeddedBackend::Open(folder, log);
  if (!backend.ok()) return {};
  (*backend)->SetTitleData("Version", "66");
  hv::VirtualClock clock(hv::MakeLocalDateTime(2026, 12, 23, 10, 0, 0));
  hv::Culture culture = hv::Culture::ForName("en-US");
  auto device = hv::MakeMemoryDeviceIdentity();
  hv::RecordingSignIn signIn;
  hv::RecordingNotificationScheduler notifications;
  hv::RecordingStorePage storePage;
  hv::RecordingKeyboard keyboard;
  hv::RecordingAudioPlayer audio;
  store.SetInt("lvl", 2);
  store.SetString("language", "en");
  store.SetFloat("moneyTime", 3);
  store.SetFloat("pigs", 500);
  FrameTimes times;
  {
    hv::GameSession session(hv::Platform{store, clock, culture, *device, log, **backend, signIn,
                                         notifications, storePage, keyboard, audio},
                            0);
    hv::engine::Engine& engine = session.Engine();
    signIn.post = engine.Poster();
    auto frame = [&] {
      clock.Advance(kFrame);
      engine.Frame(kFrame);
    };
    // The start-up screen: the backend answers that no farm is kept there, the player gives a name, and
    // the farm opens.
    auto until = [&](auto done) {
      for (int i = 0; i < 600 && !done(); ++i) {
        frame();
        (*backend)->WaitUntilIdle();
      }
      return done();
    };
    hv::engine::GameObject* begin = nullptr;
    until([&] { return (begin = engine.Find("BeginButton")) && begin->ActiveInHierarchy(); });
    if (hv::engine::GameObject* name = engine.Find("nameField")) engine.SetFieldText(*name, "Hrumpel");
    if (begin) engine.Press(*begin);
    if (!until([&] { return engine.CurrentScene() == 1; })) return {};
    // The hour, at the window's pace sped up.
    const auto realFrame = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kFrame / kSpeedUp));
    gStore.writeLocks = gStore.syncs = gStore.bytes = 0;
    gBackend.writeLocks = gBackend.syncs = gBackend.bytes = 0;
    const int frames = minutes * 60 * 60;
    times.micros.reserve(static_cast<size_t>(frames));
    times.wallMicros.reserve(static_cast<size_t>(frames));
    RunQueueWait waits;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      int64_t waitedBefore = waits.Nanos();
      auto start = std::chrono::steady_clock::now();
      frame();
      double wall =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      double waited = static_cast<double>(waits.Nanos() - waitedBefore) / 1000;
      times.wallMicros.push_back(wall);
      times.micros.push_back(std::max(wall - waited, 0.0));
      next += realFrame;
      std::this_thread::sleep_until(next);
    }
    times.storeCommitsWhilePlaying = gStore.writeLocks;
    signIn.post = nullptr;
  }
  store.Flush();
  (*backend)->WaitUntilIdle();
  return times;
}

void Report(benchmark::State& state, FrameTimes& times, int minutes) {
  if (times.micros.empty()) {
    state.SkipWithError("the farm did not open");
    return;
  }
  const double perHour = 60.0 / minutes;
  state.counters["frame_median_us"] = times.Quantile(0.5);
  state.counters["frame_p999_us"] = times.Quantile(0.999);
  state.counters["frame_worst_us"] = times.Quantile(1.0);
  state.counters["frame_worst_wall_us"] = FrameTimes::Quantile(times.wallMicros, 1.0);
  state.counters["frame_p999_wall_us"] = FrameTimes::Quantile(times.wallMicros, 0.999);
  state.counters["store_commits_per_h"] = static_cast<double>(times.storeCommitsWhilePlaying) * perHour;
  state.counters["store_syncs_per_h"] = static_cast<double>(gStore.syncs) * perHour;
  state.counters["store_MB_per_h"] = static_cast<double>(gStore.bytes) * perHour / 1e6;
  state.counters["backend_commits_per_h"] = static_cast<double>(gBackend.writeLocks) * perHour;
  state.counters["backend_syncs_per_h"] = static_cast<double>(gBackend.syncs) * perHour;
  state.counters["backend_MB_per_h"] = static_cast<double>(gBackend.bytes) * perHour / 1e6;
}

void BM_AnHourOfPlayOnDisk(benchmark::State& state) {
  InstallCountingFiles();
  const int minutes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string folder = MakeFolder();
    hv::RecordingLog log;
    FrameTimes times;
    {
      hv::SqliteStoreOptions options;
      options.commitPeriod = std::chrono::microseconds(1'000'000 / kSpeedUp);
      auto store = hv::OpenSqlitePreferenceStore(folder, log, options).store;
      times = PlayTheFarm(folder, *store, minutes);
    }
    Report(state, times, minutes);
    std::filesystem::remove_all(folder);
  }
}
BENCHMARK(BM_AnHourOfPlayOnDisk)->Arg(60)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same frames with the store in memory: what the frame costs without any saving.
void BM_AnHourOfPlayInMemory(benchmark::State& state) {
  InstallCountingFiles();
  const int minutes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string folder = MakeFolder();
    auto store = hv::MakeMemoryPreferenceStore();
    FrameTimes times = PlayTheFarm(folder, *store, minutes);
    Report(state, times, minutes);
    std::filesystem::remove_all(folder);
  }
}
BENCHMARK(BM_AnHourOfPlayInMemory)->Arg(60)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
