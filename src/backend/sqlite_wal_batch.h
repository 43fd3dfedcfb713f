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
// SQLite's own, untouched.

namespace hv::backend {

// The name to open connections with (sqlite3_open_v2's last argument), registered over the default file
// layer at the first call; null when it cannot be registered, which leaves the default one.
const char* WalBatchingVfs();

}  // namespace hv::backend
