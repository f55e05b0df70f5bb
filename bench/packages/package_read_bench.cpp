// Reading package stores: a 64 MiB file through FileManager::ReadFileContent from a keyed store,
// against the same bytes from a plain file, from the same store without a key, and against a
// bare SQLCipher loop running the reader's query; then 10 KiB reads with cache hits and misses.
// Target: the keyed read reaches at least 0.8 of the bare loop's throughput.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "packages/file_manager.h"
#include "store_builder.h"

namespace {

constexpr char kKey[] = "Bench-Key-16-chr";
constexpr uint32_t kBigSize = 64u * 1048576;
constexpr uint32_t kSmallSize = 10 * 1024;
constexpr int kRepeats = 7;
constexpr char kContent[] =
    "select * from Archive where SerialNumber >= ? and SerialNumber < ?"
    " and upper(Path) = upper(?) order by SerialNumber";

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of several runs, after one warm-up run.
double Best(const std::function<void()>& run) {
  run();
  double best = 1e9;
  for (int i = 0; i < kRepeats; ++i) best = std::min(best, Seconds(run));
  return best;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void ReadPlainFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0, "open");
  std::unique_ptr<char[]> buffer(new char[kBigSize]);
  size_t done = 0;
  while (done < kBigSize) {
    const ssize_t n = read(fd, buffer.get() + done, kBigSize - done);
    Check(n > 0, "read");
    done += static_cast<size_t>(n);
  }
  close(fd);
}

void ReadThroughFileManager(const char* key, const std::string& store, const char* name,
                            uint32_t size) {
  char* buffer = nullptr;
  const int count =
      FileManager::GetInstance()->ReadFileContent(key, store.c_str(), name, size, buffer);
  delete[] buffer;
  Check(count == static_cast<int>(size), "short read");
}

// The least any reader over this format must do: one query, each chunk copied once into a
// buffer of the file's size.
class BareLoop {
 public:
  BareLoop(const std::string& store, const char* key) {
    Check(sqlite3_open_v2(store.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open");
    Check(sqlite3_key(db_, key, static_cast<int>(strlen(key))) == SQLITE_OK, "key");
  }
  ~BareLoop() { sqlite3_close(db_); }
  void Read(const char* name, uint32_t size, char* buffer) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, kContent, -1, &statement, nullptr) == SQLITE_OK, "prepare");
    sqlite3_bind_int(statement, 1, 0);
    sqlite3_bind_int(statement, 2, static_cast<int>((size + 1048575) / 1048576));
    sqlite3_bind_text(statement, 3, name, -1, SQLITE_TRANSIENT);
    uint32_t count = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto bytes = static_cast<uint32_t>(sqlite3_column_bytes(statement, 3));
      memcpy(buffer + count, sqlite3_column_blob(statement, 3), std::min(bytes, size - count));
      count += std::min(bytes, size - count);
    }
    sqlite3_finalize(statement);
    Check(count == size, "bare loop short read");
  }

 private:
  sqlite3* db_ = nullptr;
};

double MiBps(double seconds) { return kBigSize / 1048576.0 / seconds; }

}  // namespace

int main() {
  TempFolder folder;
  const std::string bytes = fixture::PatternBytes(kBigSize, 1);
  auto rows = fixture::ChunkFile("media\\big.bin", bytes);
  for (const char* name : {"s\\a.css", "s\\b.css"}) {
    auto small = fixture::ChunkFile(name, fixture::PatternBytes(kSmallSize, 2));
    rows.insert(rows.end(), small.begin(), small.end());
  }
  const std::string keyed = folder.File("keyed.wpk");
  const std::string unkeyed = folder.File("plain.wpk");
  const std::string plainFile = folder.File("big.bin");
  fixture::WriteStore(keyed, kKey, rows);
  fixture::WriteStore(unkeyed, "", rows);
  {
    FILE* out = fopen(plainFile.c_str(), "wb");
    Check(out != nullptr && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(), "write");
    fclose(out);
  }

  const double file = Best([&] { ReadPlainFile(plainFile); });
  const double reader =
      Best([&] { ReadThroughFileManager(kKey, keyed, "media/big.bin", kBigSize); });
  const double readerNoKey =
      Best([&] { ReadThroughFileManager("", unkeyed, "media/big.bin", kBigSize); });
  BareLoop bare(keyed, kKey);
  const double bareFresh = Best([&] {
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    bare.Read("media\\big.bin", kBigSize, buffer.get());
  });
  std::unique_ptr<char[]> reused(new char[kBigSize]);
  const double bareReused = Best([&] { bare.Read("media\\big.bin", kBigSize, reused.get()); });

  constexpr int kSmallReads = 2000;
  const double hits = Best([&] {
    for (int i = 0; i < kSmallReads; ++i)
      ReadThroughFileManager(kKey, keyed, "s/a.css", kSmallSize);
  });
  const double misses = Best([&] {
    for (int i = 0; i < kSmallReads; ++i) {
      ReadThroughFileManager(kKey, keyed, i % 2 ? "s/a.css" : "s/b.css", kSmallSize);
    }
  });

  printf("64 MiB file                      MiB/s\n");
  printf("  plain file (read)             %8.0f\n", MiBps(file));
  printf("  ReadFileContent, keyed store  %8.0f\n", MiBps(reader));
  printf("  ReadFileContent, no key       %8.0f\n", MiBps(readerNoKey));
  printf("  bare SQLCipher loop (new buf) %8.0f\n", MiBps(bareFresh));
  printf("  bare SQLCipher loop (reused)  %8.0f\n", MiBps(bareReused));
  printf("ratios\n");
  printf("  keyed reader / plain file      %.2f\n", file / reader);
  printf("  keyed reader / unkeyed reader  %.2f\n", readerNoKey / reader);
  printf("  keyed reader / bare loop       %.2f  (target >= 0.80)\n", bareFresh / reader);
  printf("  keyed reader / bare, reused    %.2f\n", bareReused / reader);
  printf("10 KiB files                      reads/s\n");
  printf("  cache hits                    %8.0f\n", kSmallReads / hits);
  printf("  cache misses                  %8.0f\n", kSmallReads / misses);
  printf("  hits / misses                  %.1f\n", misses / hits);
  return 0;
}
