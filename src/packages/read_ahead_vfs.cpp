/*
 * Adds a SQLite file system layer over the default one. Register copies the default and replaces
 * only its open, and Open places the lower file directly after each AheadFile. Every method
 * forwards to that lower file, and Read alone may answer from a buffered piece. Writes, truncation
 * and lock changes call Drop, so a piece is never served after the file or its lock state has
 * changed. Only read-only main database files get a buffer.
 */
#include "packages/read_ahead_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace packages {
namespace {

// Reads ahead only after reads that follow one another (an overflow chain, a chunk): a lookup's
// scattered pages are read as asked. The piece doubles with each following read, up to this.
constexpr int kFirstPiece = 16 << 10;
// Pieces grow 16, 32, 64, 128, then 256 KiB; 256 KiB is also the size of each file's buffer.
constexpr int kLargestPiece = 256 << 10;

sqlite3_vfs* g_below = nullptr;  // SQLite's default file system
sqlite3_vfs g_layer;

struct AheadFile {
  sqlite3_file base;
  sqlite3_file* below;
  unsigned char* piece;  // null: reads go straight through
  sqlite3_int64 pieceStart;
  int pieceSize;
  int nextPiece;          // 0 until reads follow one another
  sqlite3_int64 lastEnd;  // where the last read ended
};

AheadFile* Of(sqlite3_file* file) { return reinterpret_cast<AheadFile*>(file); }
sqlite3_file* Below(sqlite3_file* file) { return Of(file)->below; }

void Drop(AheadFile* f) {
  f->pieceSize = 0;
  f->nextPiece = 0;
  // -1 equals no read offset, so the read after a drop never counts as following.
  f->lastEnd = -1;
}

int Close(sqlite3_file* file) {
  AheadFile* f = Of(file);
  // A lower file whose open failed has no methods to close.
  const int result = f->below->pMethods != nullptr ? f->below->pMethods->xClose(f->below) : 0;
  free(f->piece);
  f->piece = nullptr;
  return result;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  AheadFile* f = Of(file);
  sqlite3_file* below = f->below;
  // Reads larger than the first piece bypass the buffer even when one exists.
  if (f->piece == nullptr || amount <= 0 || amount > kFirstPiece) {
    return below->pMethods->xRead(below, out, amount, offset);
  }
  if (f->pieceSize > 0 && offset >= f->pieceStart &&
      offset + amount <= f->pieceStart + f->pieceSize) {
    memcpy(out, f->piece + (offset - f->pieceStart), static_cast<size_t>(amount));
    f->lastEnd = offset + amount;
    return SQLITE_OK;
  }
  // A read that starts where the last one ended doubles the piece, kept between 16 and 256 KiB;
  // any other read sets it to 0. After a read ending at 8192, a read at 8192 with nextPiece 0
  // fetches 16384 bytes from there. The next following read past that piece fetches 32768.
  f->nextPiece =
      offset == f->lastEnd ? std::min(std::max(f->nextPiece * 2, kFirstPiece), kLargestPiece) : 0;
  f->lastEnd = offset + amount;
  sqlite3_int64 size = 0;
  // No piece is read in three cases: the read does not follow, the file size is unknown, or the
  // file ends before the requested amount. Each of these reads is left to the layer below.
  if (f->nextPiece == 0 || below->pMethods->xFileSize(below, &size) != SQLITE_OK ||
      size - offset < amount) {
    f->pieceSize = 0;
    return below->pMethods->xRead(below, out, amount, offset);
  }
  // Near the end of the file the piece is cut to what remains. The check above keeps it from being
  // shorter than amount.
  const int count = static_cast<int>(std::min<sqlite3_int64>(f->nextPiece, size - offset));
  if (below->pMethods->xRead(below, f->piece, count, offset) != SQLITE_OK) {
    f->pieceSize = 0;
    return below->pMethods->xRead(below, out, amount, offset);
  }
  f->pieceStart = offset;
  f->pieceSize = count;
  memcpy(out, f->piece, static_cast<size_t>(amount));
  return SQLITE_OK;
}

int Write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
  Drop(Of(file));
  return Below(file)->pMethods->xWrite(Below(file), bytes, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  Drop(Of(file));
  return Below(file)->pMethods->xTruncate(Below(file), size);
}
int Sync(sqlite3_file* file, int flags) { return Below(file)->pMethods->xSync(Below(file), flags); }
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Below(file)->pMethods->xFileSize(Below(file), size);
}
// A transaction's start and end: what another process may have changed is read again.
int Lock(sqlite3_file* file, int level) {
  Drop(Of(file));
  return Below(file)->pMethods->xLock(Below(file), level);
}
int Unlock(sqlite3_file* file, int level) {
  Drop(Of(file));
  return Below(file)->pMethods->xUnlock(Below(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Below(file)->pMethods->xCheckReservedLock(Below(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return Below(file)->pMethods->xFileControl(Below(file), op, arg);
}
int SectorSize(sqlite3_file* file) { return Below(file)->pMethods->xSectorSize(Below(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
  return Below(file)->pMethods->xDeviceCharacteristics(Below(file));
}
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return Below(file)->pMethods->xShmMap(Below(file), region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  Drop(Of(file));
  return Below(file)->pMethods->xShmLock(Below(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Below(file)->pMethods->xShmBarrier(Below(file)); }
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  return Below(file)->pMethods->xShmUnmap(Below(file), deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return Below(file)->pMethods->xFetch(Below(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return Below(file)->pMethods->xUnfetch(Below(file), offset, page);
}

sqlite3_io_methods g_methods;  // filled from the layer below's version

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  AheadFile* f = Of(file);
  memset(f, 0, sizeof(AheadFile));
  // The lower file occupies the szOsFile bytes SQLite allocated past the AheadFile, as Register
  // sized them.
  f->below = reinterpret_cast<sqlite3_file*>(f + 1);
  Drop(f);
  const int result = g_below->xOpen(g_below, name, f->below, flags, outFlags);
  // base.pMethods is still null from the memset, so SQLite does not close this file.
  if (f->below->pMethods == nullptr) return result;
  // Only a read-only store's own file is read ahead; journals and the like go straight through.
  if (result == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READONLY)) {
    // When malloc fails, piece stays null and the file reads straight through.
    f->piece = static_cast<unsigned char*>(malloc(kLargestPiece));
  }
  // Version 3 adds fetch and unfetch. A lower file of version 1 or 2 lowers the number, so SQLite
  // does not call methods the lower file lacks. All files share this table.
  g_methods.iVersion = std::min(f->below->pMethods->iVersion, 3);
  f->base.pMethods = &g_methods;
  return result;
}

bool Register() {
  g_below = sqlite3_vfs_find(nullptr);
  if (g_below == nullptr || g_below->iVersion < 1) return false;
  // The copy keeps the default's delete, access, full-path and other methods.
  g_layer = *g_below;
  g_layer.zName = "orv-read-ahead";
  g_layer.pNext = nullptr;
  // SQLite allocates this much per open file: the AheadFile and, behind it, the lower file.
  g_layer.szOsFile = static_cast<int>(sizeof(AheadFile)) + g_below->szOsFile;
  g_layer.xOpen = Open;
  g_methods = sqlite3_io_methods{3,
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
  // Registered with 0 rather than as the default, so only opens that name the layer use it.
  return sqlite3_vfs_register(&g_layer, 0) == SQLITE_OK;
}

}  // namespace

const char* ReadAheadVfsName() {
  // The function-local static runs Register once, even under concurrent first calls.
  static const bool registered = Register();
  return registered ? g_layer.zName : nullptr;
}

}  // namespace packages
