#pragma once
// A store is read one 1 KiB page at a time, each its own system call: a 1 MiB chunk is about a
// thousand of them. This file system layer over SQLite's own reads a store ahead in larger pieces
// and answers the following page reads from them. What was read ahead is dropped whenever a read
// transaction ends or begins, so a store changed on disk is seen as SQLite would see it.

namespace packages {

// The layer's name for sqlite3_open_v2, registered on first use; null when it cannot be.
const char* ReadAheadVfsName();

}  // namespace packages
