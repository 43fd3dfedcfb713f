#pragma once
// A file layer for SQLite that writes each commit to a WAL in one system call. SQLite writes a frame's
// header and its page apart, two calls a page; a server's commit of a group of new accounts or saves
// writes tens of pages, and on a busy machine the calls cost more than the bytes.
//
// The frames a transaction appends are gathered in memory and written out, in order, as the page of its
// commit frame comes: before that write returns, so before SQLite makes the commit visible to readers
// or the writer answers it, and a failure is that write's failure, which fails the commit. Anything else
// done to the file (a read, a sync, a truncation, a write elsewhere in it, its size, its close) first
// writes out what is gathered, so the file always reads as SQLite wrote it. A write this layer does not
// recognise as part of a frame turns the gathering off for that file. Files other than a WAL are
// SQLite's own, untouched, but for a database file's shared WAL index, which the layer watches (see
// WalWatch below).
#include <cstdint>

struct sqlite3;

namespace hv::backend {

// The name to open connections with (sqlite3_open_v2's last argument), registered over the default file
// layer at the first call; null when it cannot be registered, which leaves the default one.
const char* WalBatchingVfs();

// What one connection opened through the layer can tell of the commits to its database file. Every
// connection to the file, in this process or another, commits by rewriting the header of the WAL
// index they share (two copies, the second written first); each commit, recovery and start of the WAL
// from its beginning leaves a header never seen before, and only the holder of the WAL's write lock
// writes it. The layer compares that header with the one this connection left when it last released
// the lock: equal means no other connection has committed since.
struct WalState {
  // Changes whenever the connection, taking the write lock, finds the header not as it left it:
  // another connection wrote the file in between. What the connection learnt in an earlier epoch may
  // have been changed by it.
  std::uint64_t epoch = 0;
  // Changes whenever the connection takes or releases the write lock.
  std::uint64_t turns = 0;
  // The header is now just as the connection left it at its last release, both copies alike: nothing
  // but this connection's own commits has reached the file since the epoch began. False whenever that
  // cannot be told (before the first release, while a header is half written). While the connection
  // holds the lock it stays true until the connection's own commit rewrites the header.
  bool unchanged = false;

  bool operator==(const WalState&) const = default;
};

class WalWatch {
 public:
  virtual ~WalWatch() = default;
  // Safe from any thread while the connection is open; costs a few loads from shared memory.
  virtual WalState Now() const = 0;
};

// The watch of `db`'s database file, living as long as `db`; null when `db` was not opened through
// the layer.
const WalWatch* WatchWal(sqlite3* db);

}  // namespace hv::backend
