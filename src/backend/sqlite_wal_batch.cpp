#include "backend/sqlite_wal_batch.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

constexpr std::size_t kRealOffset = (sizeof(BatchFile) + alignof(std::max_align_t) - 1) /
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

int Lock(sqlite3_file* file, int level) {
  sqlite3_file* real = Batch(file)->real;
  return real->pMethods->xLock(real, level);
}

int Unlock(sqlite3_file* file, int level) {
  sqlite3_file* real = Batch(file)->real;
  return real->pMethods->xUnlock(real, level);
}

int CheckReservedLock(sqlite3_file* file, int* reserved) {
  sqlite3_file* real = Batch(file)->real;
  return real->pMethods->xCheckReservedLock(real, reserved);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  BatchFile* f = Batch(file);
  if (int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int SectorSize(sqlite3_file* file) {
  sqlite3_file* real = Batch(file)->real;
  return real->pMethods->xSectorSize(real);
}

int DeviceCharacteristics(sqlite3_file* file) {
  sqlite3_file* real = Batch(file)->real;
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
                                         Lock,
                                         Unlock,
                                         CheckReservedLock,
                                         FileControl,
                                         SectorSize,
                                         DeviceCharacteristics,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

// The layer below: the process's default one when the file is opened (a test's faulty layer, say).
sqlite3_vfs* Below() { return sqlite3_vfs_find(nullptr); }

// Room for the layer below's file, which may be larger than this layer was registered with.
constexpr int kRoomBelow = 1024;

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* below = Below();
  file->pMethods = nullptr;
  if (below == nullptr || below == vfs || below->szOsFile > kRoomBelow) return SQLITE_CANTOPEN;
  // Everything but a WAL is the layer below's file, in the same place.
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
