// Reading package stores: a 64 MiB file through FileManager::ReadFileContent from a keyed store,
// against the same bytes from a plain file, from the same store without a key, and against a
// bare SQLCipher loop running the reader's query; then 10 KiB reads with cache hits and misses.
// Target: the keyed read reaches at least 0.8 of the bare loop's throughput.
// Then one 1 MiB chunk read by range from a keyed store (as the media road reads it), against the
// arithmetic floor of the same run: AES-256-CBC decryption and SHA-1 over 1 MiB in 1 KiB pieces,
// timed with libcrypto as `openssl speed` times them. Target: within 2 x the floor. Both are timed
// in the thread's processor time, which a loaded machine disturbs less than the clock.
// With the argument "chunks" only the chunk reads run, for a while (for a profiler).
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

constexpr size_t kChunk = 1048576;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Processor time of the best of several runs, after one warm-up run.
double BestProcessorTime(const std::function<void()>& run) {
  run();
  double best = 1e9;
  for (int i = 0; i < kRepeats; ++i) {
    const double start = ThreadSeconds();
    run();
    best = std::min(best, ThreadSeconds() - start);
  }
  return best;
}
constexpr size_t kPage = 1024;

// AES-256-CBC of one chunk in 1 KiB updates of one keyed context (`openssl speed` times
// encryption; a store read decrypts).
double AesChunkSeconds(int encrypt) {
  static const std::string in = fixture::PatternBytes(kChunk, 3);
  static std::string out(kChunk + 32, '\0');
  const unsigned char key[32] = {1, 2, 3};
  const unsigned char iv[16] = {4, 5, 6};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Check(EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt) == 1, "aes init");
  EVP_CIPHER_CTX_set_padding(context, 0);
  const double seconds = BestProcessorTime([&] {
    for (size_t at = 0; at < kChunk; at += kPage) {
      int n = 0;
      EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()) + at, &n,
                       reinterpret_cast<const unsigned char*>(in.data()) + at, kPage);
    }
  });
  EVP_CIPHER_CTX_free(context);
  return seconds;
}

// SHA-1 of each 1 KiB piece of one chunk.
double Sha1ChunkSeconds() {
  static const std::string in = fixture::PatternBytes(kChunk, 4);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  const double seconds = BestProcessorTime([&] {
    for (size_t at = 0; at < kChunk; at += kPage) {
      unsigned int n = 0;
      EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
      EVP_DigestUpdate(context, in.data() + at, kPage);
      EVP_DigestFinal_ex(context, digest, &n);
    }
  });
  EVP_MD_CTX_free(context);
  return seconds;
}

// HMAC-SHA1 of each 1 KiB piece of one chunk, one keyed context started afresh for each.
double HmacChunkSeconds() {
  static const std::string in = fixture::PatternBytes(kChunk, 5);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(hmac);
  char digestName[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0),
                               OSSL_PARAM_END};
  const unsigned char key[32] = {7, 8, 9};
  Check(EVP_MAC_init(context, key, sizeof key, params) == 1, "hmac init");
  unsigned char code[EVP_MAX_MD_SIZE];
  const double seconds = BestProcessorTime([&] {
    for (size_t at = 0; at < kChunk; at += kPage) {
      size_t n = 0;
      EVP_MAC_init(context, nullptr, 0, nullptr);
      EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(in.data()) + at, kPage);
      EVP_MAC_final(context, code, &n, sizeof code);
    }
  });
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(hmac);
  return seconds;
}

// Each chunk of the big file read once by range, as the media road reads them; the median read.
double ChunkReadSeconds(const std::string& store, int rounds) {
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    for (uint32_t chunk = 0; chunk < kBigSize / kChunk; ++chunk) {
      const double start = ThreadSeconds();
      Check(
          FileManager::GetInstance()->ReadFileRange(kKey, store.c_str(), "media/big.bin",
                                                    chunk * kChunk, kChunk, buffer.get()) == kChunk,
          "chunk read");
      times.push_back(ThreadSeconds() - start);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A chunk read in two pieces, as a media source's miss is served: the chunk's head up to
// `firstEnd`, then the rest. Also the wanted piece alone, [wanted, firstEnd): a blob read at an
// offset inside a chunk still walks the pages before it. Medians over the big file's chunks,
// each chunk read cold; processor time in ms: {wanted alone, first piece, rest, whole}.
struct PieceTimes {
  double wantedAlone, first, rest, whole;
};
PieceTimes PieceReadTimes(const std::string& store, uint32_t wanted, uint32_t firstEnd) {
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::vector<double> alone, first, rest, whole;
  FileManager* manager = FileManager::GetInstance();
  const auto timed = [&](std::vector<double>& into, uint32_t offset, uint32_t count) {
    const double start = ThreadSeconds();
    Check(manager->ReadFileRange(kKey, store.c_str(), "media/big.bin", offset, count,
                                 buffer.get()) == static_cast<int>(count),
          "piece read");
    into.push_back((ThreadSeconds() - start) * 1e3);
  };
  const uint32_t chunks = kBigSize / kChunk;
  // Every fourth chunk for each kind, so that each read finds its chunk's pages cold.
  for (uint32_t c = 0; c + 3 < chunks; c += 4) {
    const uint32_t at = c * kChunk;
    timed(alone, at + wanted, firstEnd - wanted);
    timed(first, at + kChunk + 0, firstEnd);
    timed(rest, at + kChunk + firstEnd, kChunk - firstEnd);
    timed(whole, at + 2 * kChunk, kChunk);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(alone), median(first), median(rest), median(whole)};
}

}  // namespace

int main(int argc, char** argv) {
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
  if (argc > 1 && std::string(argv[1]) == "pieces") {
    for (const auto& [wanted, end] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 64 << 10}, {0, 256 << 10}, {430 << 10, 494 << 10}, {900 << 10, 964 << 10}}) {
      const PieceTimes t = PieceReadTimes(keyed, wanted, end);
      printf(
          "wanted [%u K, %u K): alone %.2f ms; chunk head to %u K %.2f ms + rest %.2f ms; "
          "whole %.2f ms\n",
          wanted >> 10, end >> 10, t.wantedAlone, end >> 10, t.first, t.rest, t.whole);
    }
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "chunks") {
    printf("median 1 MiB chunk read: %.2f ms\n", ChunkReadSeconds(keyed, 40) * 1e3);
    return 0;
  }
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

  const double aes = AesChunkSeconds(0);
  const double aesEncrypt = AesChunkSeconds(1);
  const double sha1 = Sha1ChunkSeconds();
  const double hmac = HmacChunkSeconds();
  const double floor = aes + hmac;
  const double chunk = ChunkReadSeconds(keyed, 3);
  printf("one 1 MiB chunk, keyed store, read by range (median of %u chunks x 3), processor time\n",
         kBigSize / static_cast<uint32_t>(kChunk));
  const auto line = [](const char* what, double seconds) {
    printf("  %-30s %8.0f MB/s  %.2f ms per MiB\n", what, kChunk / seconds / 1e6, seconds * 1e3);
  };
  line("AES-256-CBC decrypt, 1 KiB", aes);
  line("AES-256-CBC encrypt, 1 KiB", aesEncrypt);
  line("SHA-1, 1 KiB", sha1);
  line("HMAC-SHA1, 1 KiB", hmac);
  printf("  floor (decrypt + HMAC-SHA1)              %.2f ms\n", floor * 1e3);
  printf("  chunk read                               %.2f ms\n", chunk * 1e3);
  printf("  chunk read / floor             %.2f  (target <= 2.00) %s\n", chunk / floor,
         chunk / floor <= 2.0 ? "met" : "MISSED");
  return 0;
}
