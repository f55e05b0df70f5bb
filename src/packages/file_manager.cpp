#include "packages/file_manager.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/common_function.h"
#include "packages/cpp_sqlite3.h"
#include "packages/kept_cipher_contexts.h"
#include "packages/store_name.h"
#include "platform/logging.h"
#include "platform/session_lock.h"

struct FileManager::ContentCache {
  // Whose bytes these are: the same name in another store is another file. The store's
  // normalised path and the key it was asked with; stores stay open under their first key, so
  // the key only keeps a caller with another key from being answered without asking the store.
  std::string storePath;
  std::string key;
  // The normalised name in UTF-8, the form the store's queries compare: ASCII letters there are
  // always characters of their own, never the trail byte of a locale's double-byte character.
  std::string utf8Name;
  int32_t firstChunk;
  uint32_t byteCount;
  unsigned char data[2 * kBlockSize];
};

namespace {

constexpr int kZeroSizeError = 1001;
constexpr char kZeroSizeText[] = "指定文件的大小为0，非法大小";
constexpr char kTableCheck[] =
    "select count(*) from sqlite_master where type='table' and name='Archive'";
constexpr char kExactSize[] = "select sum(Size) from Archive where Path = ?";
constexpr char kAnyCaseSize[] = "select sum(Size) from Archive where upper(Path) = upper(?)";
constexpr char kContent[] =
    "select * from Archive where SerialNumber >= ? and SerialNumber < ?"
    " and upper(Path) = upper(?) order by SerialNumber";
// Column 0 is the chunk's number, so a read can tell where each chunk belongs.
constexpr char kRangeContent[] =
    "select SerialNumber, Content from Archive where SerialNumber >= ? and SerialNumber < ?"
    " and upper(Path) = upper(?) order by SerialNumber";

platform::SessionLock* g_fileManagerMutex = nullptr;
FileManager::ContentCache* g_cache = nullptr;
std::map<std::string, std::unique_ptr<CppSQLite3DB>> g_openStores;
// Stores opened ahead of their first read, by path, with the key they were opened with.
std::map<std::string, std::string> g_openedAhead;

// The open stores and the cache are guarded in this process even when the session lock file
// could not be opened; the session lock adds the other processes.
std::recursive_mutex& ProcessLock() {
  static auto* lock = new std::recursive_mutex;  // outlives the exit-time Shutdown
  return *lock;
}

class ScopedMutex {
 public:
  // The session lock is looked up only under the process lock, so Shutdown cannot free it
  // between the lookup and its use.
  ScopedMutex() : process_(ProcessLock()), lock_(g_fileManagerMutex) {
    if (lock_ != nullptr) lock_->Acquire();
  }
  ~ScopedMutex() {
    if (lock_ != nullptr) lock_->Release();
  }
  ScopedMutex(const ScopedMutex&) = delete;
  ScopedMutex& operator=(const ScopedMutex&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> process_;
  platform::SessionLock* lock_;
};

[[noreturn]] void ThrowStoreError(const char* text) {
  throw CppSQLite3Exception(CPPSQLITE_ERROR, text);
}

void CheckArguments(const char* key, const char* packagePath, const char* fileName) {
  if (key == nullptr || packagePath == nullptr || fileName == nullptr) {
    ThrowStoreError("Null argument");
  }
}

const char* Shown(const char* fileName) { return fileName != nullptr ? fileName : ""; }

struct FoundStore {
  CppSQLite3DB& db;
  const std::string& path;  // normalised
};

// A store opened ahead serves its first read only when that read asks with the same key;
// otherwise it is closed, to be opened with the read's key.
void SettleOpenedAhead(const std::string& path, const char* key) {
  const auto ahead = g_openedAhead.find(path);
  if (ahead == g_openedAhead.end()) return;
  const bool sameKey = ahead->second == key;
  g_openedAhead.erase(ahead);
  if (sameKey) return;
  const auto open = g_openStores.find(path);
  if (open == g_openStores.end()) return;
  open->second->Close();
  g_openStores.erase(open);
}

FoundStore FindStore(const char* key, const char* packagePath) {
  const std::optional<std::string> path = packages::NormalizeStorePath(packagePath);
  if (!path) ThrowStoreError("Package path too long");
  SettleOpenedAhead(*path, key);
  const auto found = g_openStores.find(*path);
  if (found != g_openStores.end()) return {*found->second, found->first};

  auto store = std::make_unique<CppSQLite3DB>();
  // Paths on disk are handed over in their own encoding: the file system takes bytes.
  store->Open(path->c_str(), key);
  if (store->RunScalar(kTableCheck) < 1) {
    store->Close();
    ThrowStoreError("Table Archive not exist.");
  }
  const auto entry = g_openStores.emplace(*path, std::move(store)).first;
  return {*entry->second, entry->first};
}

std::string NormalizedFileName(const char* fileName) {
  std::optional<std::string> name = packages::NormalizeStoreName(fileName);
  if (!name) ThrowStoreError("File name too long");
  return std::move(*name);
}

int SizeOf(CppSQLite3DB& store, const char* sizeQuery, const std::string& utf8Name) {
  CppSQLite3Query query = store.RunQuery(sizeQuery, {utf8Name});
  const int size = query.IntField();
  query.Finalize();
  return size;
}

// As the store's upper() compares: ASCII letters only.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Calls `take(bytes, count)` for each chunk of the file from chunk 0, at most `maxChunks`.
template <typename Take>
void ForEachChunk(CppSQLite3DB& store, const std::string& utf8Name, int maxChunks, Take take) {
  CppSQLite3Query query = store.RunQuery(kContent, {0, maxChunks, utf8Name});
  if (!query.Eof()) {
    const int content = query.FieldIndex("Content");
    for (int chunk = 0; chunk < maxChunks && !query.Eof(); ++chunk) {
      int count = 0;
      const unsigned char* bytes = query.BlobField(content, count);
      take(bytes, static_cast<uint32_t>(count));
      query.NextRow();
    }
  }
  query.Finalize();
}

// Who asks for a small file: the cache answers only the same question.
struct CacheKey {
  const std::string& storePath;
  const char* key;
  const std::string& utf8Name;
};

bool CacheHolds(const CacheKey& wanted) {
  // An empty cache name is the mark of a failed refill, whatever name is asked for.
  return g_cache != nullptr && !g_cache->utf8Name.empty() &&
         g_cache->storePath == wanted.storePath && g_cache->key == wanted.key &&
         EqualIgnoringAsciiCase(g_cache->utf8Name, wanted.utf8Name);
}

FileManager::ContentCache& RefillCache(CppSQLite3DB& store, const CacheKey& wanted) {
  const std::string& utf8Name = wanted.utf8Name;
  if (g_cache == nullptr) {
    g_cache = new (std::nothrow) FileManager::ContentCache;
    if (g_cache == nullptr) ThrowStoreError("Cannot allocate memory");
  }
  FileManager::ContentCache& cache = *g_cache;
  cache.utf8Name.clear();
  cache.storePath = wanted.storePath;
  cache.key = wanted.key;
  cache.byteCount = 0;
  cache.firstChunk = 0;
  uint32_t chunk0 = 0;
  int slot = 0;
  ForEachChunk(store, utf8Name, 2, [&](const unsigned char* bytes, uint32_t count) {
    if (count > FileManager::kBlockSize) ThrowStoreError("Chunk larger than the block size");
    if (count > 0)
      memcpy(cache.data + static_cast<size_t>(slot) * FileManager::kBlockSize, bytes, count);
    if (slot++ == 0) chunk0 = count;
    cache.byteCount += count;
  });
  // A short chunk 0 followed by chunk 1 leaves a hole that reads would expose: zero it, so no
  // byte of an earlier file shows through. Nothing else beyond byteCount is ever read.
  const uint32_t holeEnd = std::min(cache.byteCount, FileManager::kBlockSize);
  if (holeEnd > chunk0) memset(cache.data + chunk0, 0, holeEnd - chunk0);
  cache.utf8Name = utf8Name;
  return cache;
}

uint32_t ReadSmallFile(CppSQLite3DB& store, const CacheKey& wanted, uint32_t length, char* buffer) {
  const FileManager::ContentCache& cache =
      CacheHolds(wanted) ? *g_cache : RefillCache(store, wanted);
  const uint32_t count = std::min(length, cache.byteCount);
  memcpy(buffer, cache.data, count);
  return count;
}

// The window of a range read and how far it got.
struct Window {
  uint64_t offset;
  uint64_t end;
  char* buffer;
  uint32_t copied = 0;
};

// The part [from, to) of chunk `number` (it starts at number x block size, `size` bytes long)
// that the window wants next; empty when the read must stop: the window is full, or the chunk
// is missing or short, since bytes after it would land at the wrong offset.
struct Wanted {
  uint64_t from = 0;  // within the chunk
  uint64_t to = 0;
  bool Empty() const { return to <= from; }
};

Wanted WantedOf(const Window& window, int64_t number, int size) {
  const uint64_t chunkStart = static_cast<uint64_t>(number) * FileManager::kBlockSize;
  const uint64_t from = std::max<uint64_t>(chunkStart, window.offset);
  const uint64_t to = std::min<uint64_t>(chunkStart + static_cast<uint32_t>(size), window.end);
  if (from != window.offset + window.copied || to <= from) return {};
  return {from - chunkStart, to - chunkStart};
}

// Whether the read goes on into the next chunk after this one of `size` bytes.
bool GoesOn(const Window& window, int size) {
  return window.offset + window.copied != window.end &&
         static_cast<uint32_t>(size) >= FileManager::kBlockSize;
}

// Copies what the window wants of chunk `number`. False when the read must stop.
bool CopyFromChunk(Window& window, int64_t number, const unsigned char* bytes, int size) {
  const Wanted wanted = WantedOf(window, number, size);
  if (wanted.Empty()) return false;
  memcpy(window.buffer + window.copied, bytes + wanted.from, wanted.to - wanted.from);
  window.copied += static_cast<uint32_t>(wanted.to - wanted.from);
  return GoesOn(window, size);
}

// Where the chunks of a recently read file lie: row ids by chunk number (-1 for a missing
// chunk). A store made without an index on its paths answers a query by path only by reading
// every row; a file streamed in pieces (media, large answers) is looked up once, then each piece
// is one row read by its id.
struct ChunkRows {
  std::string storePath;
  std::string utf8Name;  // compared as the store's upper() compares
  std::vector<int64_t> rows;
};

constexpr size_t kChunkRowsKept = 8;
std::list<ChunkRows> g_chunkRows;  // most recent first

constexpr char kChunkRowIds[] =
    "select rowid, SerialNumber from Archive where upper(Path) = upper(?)"
    " and SerialNumber >= 0 and SerialNumber < 4096 order by SerialNumber";
constexpr char kChunkByRow[] =
    "select SerialNumber, Content from Archive where rowid = ? and upper(Path) = upper(?)";
// A blob's length and type are known without reading its pages.
constexpr char kChunkSizeByRow[] =
    "select SerialNumber, length(Content), typeof(Content) = 'blob' from Archive"
    " where rowid = ? and upper(Path) = upper(?)";

const ChunkRows* FindChunkRows(const std::string& storePath, const std::string& utf8Name) {
  for (auto it = g_chunkRows.begin(); it != g_chunkRows.end(); ++it) {
    if (it->storePath == storePath && EqualIgnoringAsciiCase(it->utf8Name, utf8Name)) {
      g_chunkRows.splice(g_chunkRows.begin(), g_chunkRows, it);
      return &g_chunkRows.front();
    }
  }
  return nullptr;
}

// Nothing when the table has no row ids to find rows by (a table without them, or one whose
// "rowid" is a column of its own that need not be unique): then every read goes by path.
const ChunkRows* LoadChunkRows(CppSQLite3DB& store, const std::string& storePath,
                               const std::string& utf8Name) {
  if (const ChunkRows* known = FindChunkRows(storePath, utf8Name)) return known;
  ChunkRows found{storePath, utf8Name, {}};
  try {
    CppSQLite3Query query = store.RunQuery(kChunkRowIds, {utf8Name});
    for (; !query.Eof(); query.NextRow()) {
      const int64_t number = query.Int64Field(1);
      if (number < static_cast<int64_t>(found.rows.size())) continue;  // a repeated number
      found.rows.resize(static_cast<size_t>(number), -1);
      found.rows.push_back(query.Int64Field(0));
    }
    query.Finalize();
  } catch (const CppSQLite3Exception&) {
    return nullptr;
  }
  g_chunkRows.push_front(std::move(found));
  if (g_chunkRows.size() > kChunkRowsKept) g_chunkRows.pop_back();
  return &g_chunkRows.front();
}

// Copies what the window wants of the chunk in `row`, a blob read straight into the window
// (only the pages up to the wanted end are read); other values are read whole. Nothing when the
// row is not chunk `number` of the file.
std::optional<bool> CopyChunkRow(CppSQLite3DB& store, const ChunkRows& chunks, int64_t number,
                                 int64_t row, Window& window) {
  CppSQLite3Query sized = store.RunQuery(kChunkSizeByRow, {row, chunks.utf8Name});
  if (sized.Eof() || sized.Int64Field(0) != number) return std::nullopt;
  const auto size = static_cast<int>(sized.Int64Field(1));
  const bool blob = sized.Int64Field(2) != 0;
  sized.Finalize();
  const Wanted wanted = WantedOf(window, number, size);
  if (blob && !wanted.Empty() &&
      store.ReadBlob("Archive", "Content", row, static_cast<int>(wanted.from),
                     static_cast<int>(wanted.to - wanted.from), window.buffer + window.copied)) {
    window.copied += static_cast<uint32_t>(wanted.to - wanted.from);
    return GoesOn(window, size);
  }
  CppSQLite3Query query = store.RunQuery(kChunkByRow, {row, chunks.utf8Name});
  if (query.Eof() || query.Int64Field(0) != number) return std::nullopt;
  int bytes = 0;
  const unsigned char* content = query.BlobField(1, bytes);
  return CopyFromChunk(window, number, content, bytes);
}

// Reads chunk by chunk through the row ids. False when a row is not the chunk the ids said:
// the ids are forgotten and the caller reads by path.
bool ReadByRowIds(CppSQLite3DB& store, const ChunkRows& chunks, Window& window) {
  const auto first = static_cast<int64_t>(window.offset / FileManager::kBlockSize);
  for (int64_t number = first; number < static_cast<int64_t>(chunks.rows.size()); ++number) {
    const int64_t row = chunks.rows[static_cast<size_t>(number)];
    if (row < 0) break;  // a gap
    const std::optional<bool> more = CopyChunkRow(store, chunks, number, row, window);
    if (!more) return false;
    if (!*more) break;
  }
  return true;
}

// Copies [offset, offset + count) from the chunks that hold it; chunk k starts at k x block size.
uint32_t ReadRange(CppSQLite3DB& store, const std::string& storePath, const std::string& utf8Name,
                   uint32_t offset, uint32_t count, char* buffer) {
  Window window{offset, uint64_t{offset} + count, buffer};
  if (const ChunkRows* chunks = LoadChunkRows(store, storePath, utf8Name)) {
    if (ReadByRowIds(store, *chunks, window)) return window.copied;
    g_chunkRows.remove_if([&](const ChunkRows& known) { return &known == chunks; });
    window.copied = 0;
  }
  const auto first = static_cast<int>(offset / FileManager::kBlockSize);
  const auto last =
      static_cast<int>((window.end + FileManager::kBlockSize - 1) / FileManager::kBlockSize);
  CppSQLite3Query query = store.RunQuery(kRangeContent, {first, last, utf8Name});
  if (!query.Eof()) {
    const int content = query.FieldIndex("Content");
    for (; !query.Eof(); query.NextRow()) {
      int size = 0;
      const unsigned char* bytes = query.BlobField(content, size);
      if (!CopyFromChunk(window, static_cast<uint32_t>(query.IntField()), bytes, size)) break;
    }
  }
  query.Finalize();
  return window.copied;
}

void ReadLargeFile(CppSQLite3DB& store, const std::string& utf8Name, uint32_t length, char* buffer,
                   uint32_t& count) {
  const auto chunks =
      static_cast<int>((uint64_t{length} + FileManager::kBlockSize - 1) / FileManager::kBlockSize);
  ForEachChunk(store, utf8Name, chunks, [&](const unsigned char* bytes, uint32_t size) {
    const uint32_t take = std::min(size, length - count);
    if (take > 0) memcpy(buffer + count, bytes, take);
    count += take;
  });
}

}  // namespace

FileManager* FileManager::GetInstance() {
  static FileManager* const instance = [] {
    if (g_fileManagerMutex == nullptr) {
      g_fileManagerMutex = platform::SessionLock::Open("org_tovrane.FileManager.lock").release();
      if (g_fileManagerMutex == nullptr) {
        LOG(WARNING) << "【FileManager::GetInstance】store lock unavailable, reading unguarded: "
                     << std::strerror(errno);
      }
    }
    atexit(&FileManager::Shutdown);
    packages::KeepKeyedCipherContexts();
    return new FileManager;
  }();
  return instance;
}

bool FileManager::OpenAhead(const char* key, const char* packagePath) {
  ScopedMutex guard;
  try {
    CheckArguments(key, packagePath, "");
    const std::optional<std::string> path = packages::NormalizeStorePath(packagePath);
    if (!path || g_openStores.count(*path) > 0) return path.has_value();
    const FoundStore found = FindStore(key, packagePath);
    g_openedAhead.emplace(found.path, key);
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

int FileManager::GetFileSize(const char* key, const char* packagePath, const char* fileName) {
  ScopedMutex guard;
  try {
    CheckArguments(key, packagePath, fileName);
    CppSQLite3DB& store = FindStore(key, packagePath).db;
    const std::string name = NormalizedFileName(fileName);
    return SizeOf(store, kExactSize, commonFunction::AnsiToUtf8(name.c_str()));
  } catch (const CppSQLite3Exception&) {
    LOG(ERROR) << "【FileManager::GetFileSize】key error, fileName: " << Shown(fileName);
    return 0;
  }
}

int FileManager::ReadFileContent(const char* key, const char* packagePath, const char* fileName,
                                 uint32_t length, char*& buffer) {
  ScopedMutex guard;
  uint32_t count = 0;
  try {
    CheckArguments(key, packagePath, fileName);
    const FoundStore found = FindStore(key, packagePath);
    CppSQLite3DB& store = found.db;
    const std::string name = NormalizedFileName(fileName);
    const std::string utf8Name = commonFunction::AnsiToUtf8(name.c_str());
    if (length == 0) {
      // A negative sum can only come from lying rows; it is as illegal as 0.
      const int size = SizeOf(store, kAnyCaseSize, utf8Name);
      if (size <= 0) throw CppSQLite3Exception(kZeroSizeError, kZeroSizeText);
      length = static_cast<uint32_t>(size);
    }
    buffer = new char[length];
    if (length <= kBlockSize / 2) {
      count = ReadSmallFile(store, {found.path, key, utf8Name}, length, buffer);
    } else {
      ReadLargeFile(store, utf8Name, length, buffer, count);
    }
  } catch (const CppSQLite3Exception&) {
    LOG(ERROR) << "【FileManager::ReadFileContent】key error, fileName: " << Shown(fileName);
  }
  return static_cast<int>(count);
}

int FileManager::ReadFileRange(const char* key, const char* packagePath, const char* fileName,
                               uint32_t offset, uint32_t count, char* buffer) {
  ScopedMutex guard;
  try {
    CheckArguments(key, packagePath, fileName);
    if (count == 0) return 0;
    if (buffer == nullptr) ThrowStoreError("Null argument");
    const FoundStore found = FindStore(key, packagePath);
    const std::string name = NormalizedFileName(fileName);
    return static_cast<int>(ReadRange(
        found.db, found.path, commonFunction::AnsiToUtf8(name.c_str()), offset, count, buffer));
  } catch (const CppSQLite3Exception&) {
    LOG(ERROR) << "【FileManager::ReadFileContent】key error, fileName: " << Shown(fileName);
    return 0;
  }
}

FileManager::Unreadable FileManager::WhyUnreadable(const char* key, const char* packagePath,
                                                   const char* fileName) {
  ScopedMutex guard;
  try {
    CheckArguments(key, packagePath, fileName);
    const std::optional<std::string> path = packages::NormalizeStorePath(packagePath);
    if (!path || (g_openStores.count(*path) == 0 && access(path->c_str(), R_OK) != 0)) {
      return Unreadable::kStoreMissing;
    }
    CppSQLite3DB& store = FindStore(key, packagePath).db;
    const std::string name = NormalizedFileName(fileName);
    return SizeOf(store, kAnyCaseSize, commonFunction::AnsiToUtf8(name.c_str())) > 0
               ? Unreadable::kNo
               : Unreadable::kFileMissing;
  } catch (const CppSQLite3Exception& e) {
    // A wrong key and a page that is not a store's are alike to SQLCipher ("not a database");
    // only a store the key opens can be told to be damaged.
    switch (e.ErrorCode() & 0xff) {
      case SQLITE_CANTOPEN:
        return Unreadable::kStoreMissing;
      case SQLITE_CORRUPT:
        return Unreadable::kStoreDamaged;
      default:
        return Unreadable::kKeyRefused;
    }
  }
}

void FileManager::CloseAll() {
  ScopedMutex guard;
  // What was read from a store is forgotten with it: a store opened again may be another file.
  if (g_cache != nullptr) g_cache->utf8Name.clear();
  g_chunkRows.clear();
  g_openedAhead.clear();
  while (!g_openStores.empty()) {
    const auto first = g_openStores.begin();
    first->second->Close();
    g_openStores.erase(first);
  }
}

void FileManager::Shutdown() {
  std::lock_guard<std::recursive_mutex> guard(ProcessLock());
  try {
    CloseAll();
  } catch (const CppSQLite3Exception& e) {
    // An exception must not leave an exit handler; the stores close with the process anyway.
    LOG(ERROR) << "【FileManager::Shutdown】" << (e.ErrorMessage() ? e.ErrorMessage() : "");
  }
  delete g_cache;
  g_cache = nullptr;
  delete g_fileManagerMutex;
  g_fileManagerMutex = nullptr;
}
