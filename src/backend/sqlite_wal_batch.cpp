#include "backend/sqlite_wal_batch.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace hv::backend {
namespace {

constexpr char kName[] = "hv-wal-batch";
// What a WAL is written in: its header at the start, then frames of a header and a page each.
constexpr int kWalHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 24;
// SQLite's own layer takes less than 128 KB a write: past this much gathered, a large transaction's
// frames are written out before its commit comes.
constexpr std::size_t kMostGathered = 124 * 1024;

// A WAL opened through this layer; SQLite's own file lies behind it in the same allocation.
struct BatchFile {
  sqlite3_file base;  // first, as SQLite sees it
  sqlite3_file* real = nullptr;
  std::vector<char> gathered;
  sqlite3_int64 start = 0;     // where the gathered bytes go in the file
  sqlite3_int64 end = 0;       // past the furthest byte written: the next frame is appended there
  bool commitPending = false;  // the last frame header gathered is a commit frame's
  bool passThrough = false;    // a write of an unknown shape came: nothing is gathered any more
};

// The WAL index SQLite keeps in shared memory beside a database file in WAL mode starts with two copies
// of its header, words in the machine's own order; the byte after the first three words is set once
// the header is filled in. The first of the index's locks is the WAL's write lock.
constexpr int kIndexHeaderWords = 12;
constexpr int kInitByte = 12;
constexpr int kWriteLock = 0;
using IndexHeader = std::array<std::uint32_t, kIndexHeaderWords>;

// Asked through sqlite3_file_control of a database file opened through this layer: its Watch.
constexpr int kWatchControl = 0x68764c57;

class Watch final : public WalWatch {
 public:
  // Everything below but Now() is called on the connection's thread, one at a time.
  void Mapped(void volatile* region) {
    region_.store(const_cast<const std::uint32_t*>(static_cast<volatile std::uint32_t*>(region)),
                  std::memory_order_release);
  }
  void Unmapping() {
    Change([this] {
      recordedValid_.store(false, std::memory_order_relaxed);
      region_.store(nullptr, std::memory_order_relaxed);
    });
    held_ = false;
  }
  // Once the connection holds the write lock: no one else has the header any more.
  void TookWriteLock() {
    held_ = true;
    Change([this] {
      turns_.fetch_add(1, std::memory_order_relaxed);
      IndexHeader live;
      if (!ReadHeader(&live) || !Recorded(live)) epoch_.fetch_add(1, std::memory_order_relaxed);
    });
  }
  // While the connection still holds the write lock, so that the header is the one it leaves.
  void ReleasingWriteLock() {
    if (!held_) return;
    held_ = false;
    Change([this] {
      turns_.fetch_add(1, std::memory_order_relaxed);
      IndexHeader live;
      const bool valid = ReadHeader(&live);
      for (int i = 0; i < kIndexHeaderWords; ++i) recorded_[i].store(live[i], std::memory_order_relaxed);
      recordedValid_.store(valid, std::memory_order_relaxed);
    });
  }

  WalState Now() const override {
    WalState state;
    const std::uint64_t before = changes_.load(std::memory_order_acquire);
    if ((before & 1) != 0) return WalState{};
    state.epoch = epoch_.load(std::memory_order_relaxed);
    state.turns = turns_.load(std::memory_order_relaxed);
    IndexHeader live;
    const bool same = ReadHeader(&live) && Recorded(live);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (changes_.load(std::memory_order_relaxed) != before) return WalState{};
    state.unchanged = same;
    return state;
  }

 private:
  // A change of the fields Now() reads, which sees it whole or not at all (then "cannot tell").
  template <typename Body>
  void Change(Body body) {
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    body();
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // The header as a reader of the index takes it: both copies, the first one first (a writer writes
  // the second one first), alike and filled in. Other processes write this memory, so each word is
  // loaded once, as an atomic.
  bool ReadHeader(IndexHeader* header) const {
    const std::uint32_t* region = region_.load(std::memory_order_acquire);
    if (region == nullptr) return false;
    IndexHeader second;
    for (int i = 0; i < kIndexHeaderWords; ++i) (*header)[i] = __atomic_load_n(region + i, __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_acquire);
    for (int i = 0; i < kIndexHeaderWords; ++i)
      second[i] = __atomic_load_n(region + kIndexHeaderWords + i, __ATOMIC_RELAXED);
    std::uint8_t init = 0;
    std::memcpy(&init, reinterpret_cast<const unsigned char*>(header->data()) + kInitByte, 1);
    return *header == second && init != 0;
  }

  bool Recorded(const IndexHeader& live) const {
    if (!recordedValid_.load(std::memory_order_relaxed)) return false;
    for (int i = 0; i < kIndexHeaderWords; ++i) {
      if (recorded_[i].load(std::memory_order_relaxed) != live[i]) return false;
    }
    return true;
  }

  std::atomic<const std::uint32_t*> region_{nullptr};  // the index's first region, while mapped
  std::atomic<std::uint64_t> changes_{0};              // odd while the fields below change
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<std::uint64_t> turns_{0};
  std::array<std::atomic<std::uint32_t>, kIndexHeaderWords> recorded_{};  // the header left at release
  std::atomic<bool> recordedValid_{false};
  bool held_ = false;  // the connection holds the write lock
};

// A database file opened through this layer: SQLite's own, with the index's locks watched.
struct WatchedFile {
  sqlite3_file base;  // first, as SQLite sees it
  sqlite3_file* real = nullptr;
  sqlite3_io_methods methods{};  // of the layer below's version
  Watch watch;
};

constexpr std::size_t kRealOffset =
    (std::max(sizeof(BatchFile), sizeof(WatchedFile)) + alignof(std::max_align_t) - 1) /
    alignof(std::max_align_t) * alignof(std::max_align_t);

BatchFile* Batch(sqlite3_file* file) { return reinterpret_cast<BatchFile*>(file); }

bool IsPage(int bytes) { return bytes >= 512 && bytes <= 65536 && (bytes & (bytes - 1)) == 0; }

std::uint32_t BigEndian32(const void* data) {
  const auto* b = static_cast<const unsigned char*>(data);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

int WriteOut(BatchFile* f) {
  if (f->gathered.empty()) return SQLITE_OK;
  int rc =
      f->real->pMethods->xWrite(f->real, f->gathered.data(), static_cast<int>(f->gathered.size()), f->start);
  f->gathered.clear();
  f->commitPending = false;
  return rc;
}

int Close(sqlite3_file* file) {
  BatchFile* f = Batch(file);
  int rc = WriteOut(f);
  int closed = f->real->pMethods->xClose(f->real);
  f->~BatchFile();
  return rc != SQLITE_OK ? rc : closed;
}

int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  BatchFile* f = Batch(file);
  if (int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, data, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  BatchFile* f = Batch(file);
  if (!f->passThrough) {
    const bool walHeader = amount == kWalHeaderBytes && offset == 0;
    const bool frameHeader = amount == kFrameHeaderBytes;
    if (walHeader) {
      // The WAL starts again from its beginning: frames are appended from here on.
      if (int rc = WriteOut(f); rc != SQLITE_OK) return rc;
      f->end = 0;
    }
    if (walHeader || frameHeader || IsPage(amount)) {
      // Only appended frames are gathered: a frame written again within its transaction (its page, or
      // its header with new checksums) goes to the file at once, after what was gathered before it.
      const bool appends = f->gathered.empty()
                               ? offset >= f->end
                               : offset == f->start + static_cast<sqlite3_int64>(f->gathered.size());
      if (appends) {
        if (f->gathered.empty()) {
          f->start = offset;
          f->gathered.reserve(kMostGathered);
        }
        const auto* bytes = static_cast<const char*>(data);
        f->gathered.insert(f->gathered.end(), bytes, bytes + amount);
        f->end = std::max(f->end, offset + amount);
        // A commit frame's header holds the file's size after the commit; other frames' hold zero.
        if (frameHeader) {
          f->commitPending = BigEndian32(bytes + 4) != 0;
          return SQLITE_OK;
        }
        if (f->commitPending || f->gathered.size() + kFrameHeaderBytes + amount > kMostGathered)
          return WriteOut(f);
        return SQLITE_OK;
      }
    } else {
      f->passThrough = true;
    }
  }
  if (int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  f->end = std::max(f->end, offset + amount);
  return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  BatchFile* f = Batch(file);
  if (int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  f->end = size;
  return f->real->pMethods->xTruncate(f->real, size);
}

int Sync(sqlite3_file* file, int flags) {
  BatchFile* f = Batch(file);
  if (int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  BatchFile* f = Batch(file);
  if (int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

// What the layer below answers, for the calls this layer passes on untouched.
template <typename File>
sqlite3_file* RealOf(sqlite3_file* file) {
  return reinterpret_cast<File*>(file)->real;
}

template <typename File>
int Lock(sqlite3_file* file, int level) {
  sqlite3_file* real = RealOf<File>(file);
  return real->pMethods->xLock(real, level);
}

template <typename File>
int Unlock(sqlite3_file* file, int level) {
  sqlite3_file* real = RealOf<File>(file);
  return real->pMethods->xUnlock(real, level);
}

template <typename File>
int CheckReservedLock(sqlite3_file* file, int* reserved) {
  sqlite3_file* real = RealOf<File>(file);
  return real->pMethods->xCheckReservedLock(real, reserved);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  BatchFile* f = Batch(file);
  if (int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

template <typename File>
int SectorSize(sqlite3_file* file) {
  sqlite3_file* real = RealOf<File>(file);
  return real->pMethods->xSectorSize(real);
}

template <typename File>
int DeviceCharacteristics(sqlite3_file* file) {
  sqlite3_file* real = RealOf<File>(file);
  return real->pMethods->xDeviceCharacteristics(real);
}

// SQLite asks a WAL for nothing of the later versions (shared memory and mapping are the main file's).
constexpr sqlite3_io_methods kMethods = {1,
                                         Close,
                                         Read,
                                         Write,
                                         Truncate,
                                         Sync,
                                         FileSize,
                                         Lock<BatchFile>,
                                         Unlock<BatchFile>,
                                         CheckReservedLock<BatchFile>,
                                         FileControl,
                                         SectorSize<BatchFile>,
                                         DeviceCharacteristics<BatchFile>,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

WatchedFile* Watched(sqlite3_file* file) { return reinterpret_cast<WatchedFile*>(file); }

int CloseWatched(sqlite3_file* file) {
  WatchedFile* f = Watched(file);
  int rc = f->real->pMethods->xClose(f->real);
  f->~WatchedFile();
  return rc;
}

int ReadWatched(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = Watched(file)->real;
  return real->pMethods->xRead(real, data, amount, offset);
}

int WriteWatched(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = Watched(file)->real;
  return real->pMethods->xWrite(real, data, amount, offset);
}

int TruncateWatched(sqlite3_file* file, sqlite3_int64 size) {
  sqlite3_file* real = Watched(file)->real;
  return real->pMethods->xTruncate(real, size);
}

int SyncWatched(sqlite3_file* file, int flags) {
  sqlite3_file* real = Watched(file)->real;
  return real->pMethods->xSync(real, flags);
}

int FileSizeWatched(sqlite3_file* file, sqlite3_int64* size) {
  sqlite3_file* real = Watched(file)->real;
  return real->pMethods->xFileSize(real, size);
}

int FileControlWatched(sqlite3_file* file, int op, void* arg) {
  WatchedFile* f = Watched(file);
  if (op == kWatchControl) {
    *static_cast<const WalWatch**>(arg) = &f->watch;
    return SQLITE_OK;
  }
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  WatchedFile* f = Watched(file);
  int rc = f->real->pMethods->xShmMap(f->real, region, size, extend, out);
  if (rc == SQLITE_OK && region == 0 && *out != nullptr) f->watch.Mapped(*out);
  return rc;
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  WatchedFile* f = Watched(file);
  const bool writeLock =
      (flags & SQLITE_SHM_EXCLUSIVE) != 0 && offset <= kWriteLock && kWriteLock < offset + n;
  if (writeLock && (flags & SQLITE_SHM_UNLOCK) != 0) f->watch.ReleasingWriteLock();
  int rc = f->real->pMethods->xShmLock(f->real, offset, n, flags);
  if (writeLock && (flags & SQLITE_SHM_LOCK) != 0 && rc == SQLITE_OK) f->watch.TookWriteLock();
  return rc;
}

void ShmBarrier(sqlite3_file* file) {
  sqlite3_file* real = Watched(file)->real;
  real->pMethods->xShmBarrier(real);
}

int ShmUnmap(sqlite3_file* file, int remove) {
  WatchedFile* f = Watched(file);
  f->watch.Unmapping();
  return f->real->pMethods->xShmUnmap(f->real, remove);
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  sqlite3_file* real = Watched(file)->real;
  return real->pMethods->xFetch(real, offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  sqlite3_file* real = Watched(file)->real;
  return real->pMethods->xUnfetch(real, offset, page);
}

// The methods of a database file whose layer below answers `version` of them.
sqlite3_io_methods WatchedMethods(int version) {
  sqlite3_io_methods methods = {std::min(version, 3),
                                CloseWatched,
                                ReadWatched,
                                WriteWatched,
                                TruncateWatched,
                                SyncWatched,
                                FileSizeWatched,
                                Lock<WatchedFile>,
                                Unlock<WatchedFile>,
                                CheckReservedLock<WatchedFile>,
                                FileControlWatched,
                                SectorSize<WatchedFile>,
                                DeviceCharacteristics<WatchedFile>,
                                ShmMap,
                                ShmLock,
                                ShmBarrier,
                                ShmUnmap,
                                Fetch,
                                Unfetch};
  if (version < 2) {
    methods.xShmMap = nullptr;
    methods.xShmLock = nullptr;
    methods.xShmBarrier = nullptr;
    methods.xShmUnmap = nullptr;
  }
  if (version < 3) {
    methods.xFetch = nullptr;
    methods.xUnfetch = nullptr;
  }
  return methods;
}

// The layer below: the process's default one when the file is opened (a test's faulty layer, say).
sqlite3_vfs* Below() { return sqlite3_vfs_find(nullptr); }

// Room for the layer below's file, which may be larger than this layer was registered with.
constexpr int kRoomBelow = 1024;

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* below = Below();
  file->pMethods = nullptr;
  if (below == nullptr || below == vfs || below->szOsFile > kRoomBelow) return SQLITE_CANTOPEN;
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    auto* f = new (file) WatchedFile();
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    int rc = below->xOpen(below, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
      if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
      f->~WatchedFile();
      file->pMethods = nullptr;
      return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    f->methods = WatchedMethods(f->real->pMethods->iVersion);
    file->pMethods = &f->methods;
    return SQLITE_OK;
  }
  // Everything but a WAL and a database file is the layer below's file, in the same place.
  if ((flags & SQLITE_OPEN_WAL) == 0) return below->xOpen(below, name, file, flags, outFlags);
  auto* f = new (file) BatchFile();
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  int rc = below->xOpen(below, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    f->~BatchFile();
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = &kMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) { return Below()->xDelete(Below(), name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return Below()->xAccess(Below(), name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return Below()->xFullPathname(Below(), name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return Below()->xDlOpen(Below(), name); }
void DlError(sqlite3_vfs*, int size, char* out) { Below()->xDlError(Below(), size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))() {
  return Below()->xDlSym(Below(), handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { Below()->xDlClose(Below(), handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return Below()->xRandomness(Below(), size, out); }
int Sleep(sqlite3_vfs*, int micros) { return Below()->xSleep(Below(), micros); }
int CurrentTime(sqlite3_vfs*, double* out) { return Below()->xCurrentTime(Below(), out); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return Below()->xGetLastError(Below(), size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  sqlite3_vfs* below = Below();
  if (below->iVersion >= 2 && below->xCurrentTimeInt64 != nullptr)
    return below->xCurrentTimeInt64(below, out);
  double days = 0;
  int rc = below->xCurrentTime(below, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

}  // namespace

const WalWatch* WatchWal(sqlite3* db) {
  const WalWatch* watch = nullptr;
  if (sqlite3_file_control(db, "main", kWatchControl, &watch) != SQLITE_OK) return nullptr;
  return watch;
}

const char* WalBatchingVfs() {
  static const char* const name = []() -> const char* {
    sqlite3_vfs* below = Below();
    if (below == nullptr) return nullptr;
    static sqlite3_vfs vfs = {2,
                              static_cast<int>(kRealOffset) + kRoomBelow,
                              below->mxPathname,
                              nullptr,
                              kName,
                              nullptr,
                              Open,
                              Delete,
                              Access,
                              FullPathname,
                              DlOpen,
                              DlError,
                              DlSym,
                              DlClose,
                              Randomness,
                              Sleep,
                              CurrentTime,
                              GetLastError,
                              CurrentTimeInt64,
                              nullptr,
                              nullptr,
                              nullptr};
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kName : nullptr;
  }();
  return name;
}

}  // namespace hv::backend
