/*
 * Packs a folder into a new database file. PackFolder lists and sorts the folder's regular files,
 * writes them all in one transaction into a .partial file beside the target, then renames it over
 * the target. Database owns the connection and one insert statement, which is prepared on first
 * use and reused for every row; each of its failures becomes a PackError carrying SQLite's
 * message. PackFile streams one file into rows numbered from 0.
 */
#include "packages/packer/store_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace packer {
namespace {

// A 2.5 MiB file becomes rows 0 and 1 of 1048576 bytes each and row 2 of 524288 bytes.
constexpr size_t kChunkSize = 1048576;

class Database {
 public:
  explicit Database(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      Fail("open " + file);
    }
  }
  ~Database() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Key(const std::string& key) {
    // An empty key skips sqlite3_key, which leaves a plain SQLite file. PackFolder keys the
    // connection before it runs any statement.
    if (!key.empty() && sqlite3_key(db_, key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
      Fail("key");
    }
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  void Insert(int serial, const std::string& path, const char* bytes, size_t size) {
    if (insert_ == nullptr &&
        sqlite3_prepare_v2(db_,
                           "insert into Archive (SerialNumber, Path, Size, Content)"
                           " values (?, ?, ?, ?)",
                           -1, &insert_, nullptr) != SQLITE_OK) {
      Fail("prepare");
    }
    // Resetting before rebinding lets one prepared statement serve every row.
    sqlite3_reset(insert_);
    sqlite3_bind_int(insert_, 1, serial);
    sqlite3_bind_text(insert_, 2, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 3, static_cast<sqlite3_int64>(size));
    // SQLITE_STATIC holds because the path and the bytes outlive the sqlite3_step below.
    sqlite3_bind_blob(insert_, 4, bytes, static_cast<int>(size), SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) Fail("insert " + path);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw PackError(what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// The path inside the package: relative, '\' separated, as pages name it in URLs.
std::string StorePath(const std::filesystem::path& relative) {
  std::string path = relative.generic_string();
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

void PackFile(Database& db, const std::filesystem::path& file, const std::string& path) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PackError("cannot read " + file.string());
  std::vector<char> chunk(kChunkSize);
  int serial = 0;
  uint64_t total = 0;
  // A full read leaves the stream good. The last, shorter read fails the stream but leaves gcount
  // above zero, so it still makes a row. The read after that has gcount zero and ends the loop.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    const auto got = static_cast<size_t>(in.gcount());
    total += got;
    if (total > 2147483647u) throw PackError("file larger than 2 GiB: " + file.string());
    db.Insert(serial++, path, chunk.data(), got);
  }
  // A 0-byte file is stored as no rows: stores cannot serve empty files anyway.
}

}  // namespace

int PackFolder(const std::string& folder, const std::string& store, const std::string& key) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(folder)) throw PackError("not a folder: " + folder);
  const fs::path storeFolder = fs::path(store).parent_path();
  if (!storeFolder.empty() && !fs::is_directory(storeFolder)) {
    throw PackError("the store's folder does not exist: " + storeFolder.string());
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  const std::string partial = store + ".partial";
  // A .partial file left by an earlier failed run is removed, so the new store starts empty.
  fs::remove(partial);
  {
    Database db(partial);
    db.Key(key);
    db.Exec("create table Archive (SerialNumber integer, Path text, Size integer, Content blob)");
    // Lookups match the path exactly (size) and in any ASCII case (content).
    db.Exec("create index ArchivePath on Archive (Path, SerialNumber)");
    db.Exec("create index ArchiveUpperPath on Archive (upper(Path), SerialNumber)");
    db.Exec("begin");
    for (const fs::path& file : files) {
      PackFile(db, file, StorePath(fs::relative(file, folder)));
    }
    db.Exec("commit");
  }
  // The database was closed at the end of the block above. If anything threw before this point,
  // the existing store is untouched.
  fs::rename(partial, store);
  return static_cast<int>(files.size());
}

}  // namespace packer
