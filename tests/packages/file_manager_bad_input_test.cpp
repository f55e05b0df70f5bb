// Broken stores and broken rows: every case ends in the documented answer, without a crash
// and without a read or write outside a buffer (these tests also run under the sanitizers).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file_manager_fixture.h"
#include "store_builder.h"

namespace {

using namespace packagetest;

// Cuts the file to `keep` of its size, rounded down by the cast: 0.6 of 10000 bytes keeps 6000.
void Truncate(const std::string& path, double keep) {
  std::filesystem::resize_file(
      path, static_cast<uintmax_t>(static_cast<double>(std::filesystem::file_size(path)) * keep));
}

// Writes `count` bytes of 0x5A over the file in place, starting at offset `at`.
void Overwrite(const std::string& path, uintmax_t at, size_t count) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.write(std::string(count, '\x5A').data(), static_cast<std::streamsize>(count));
}

// Each unreadable store must give size 0, count 0 and an untouched buffer pointer at both lengths,
// and the look-ups must neither create nor remove the file.
TEST_F(FileManagerTest, UnreadableStoresGiveNothing) {
  const std::string bytes = fixture::PatternBytes(600000, 9);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  // "plain-sqlite-read-with-key" is written without a key and then read with kKey.
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"not-a-database",
       [](const std::string& p) { std::ofstream(p) << "<html>not a database</html>"; }},
      {"empty-file", [](const std::string& p) { std::ofstream{p}; }},
      {"no-archive",
       [&](const std::string& p) {
         fixture::WriteStore(p, kKey, fixture::ChunkFile("f", bytes), "Other");
       }},
      {"plain-sqlite-read-with-key",
       [&](const std::string& p) { fixture::WriteStore(p, "", fixture::ChunkFile("f", bytes)); }},
      {"header-overwritten",
       [&](const std::string& p) {
         fixture::WriteStore(p, kKey, fixture::ChunkFile("f", bytes));
         // The first 4096 bytes are overwritten, so the store fails from its start.
         Overwrite(p, 0, 4096);
       }},
  };
  for (const Case& c : cases) {
    const std::string path = folder_.File(std::string(c.name) + ".wpk");
    c.make(path);
    const bool existed = std::filesystem::exists(path);
    EXPECT_EQ(Size(path, "f"), 0) << c.name;
    const ReadResult lookedUp = Read(path, "f", 0);
    EXPECT_EQ(lookedUp.count, 0) << c.name;
    EXPECT_FALSE(lookedUp.bufferSet) << c.name;
    const ReadResult given = Read(path, "f", 600000);
    EXPECT_EQ(given.count, 0) << c.name;
    EXPECT_FALSE(given.bufferSet) << c.name;  // the store failed before the size was known
    EXPECT_EQ(std::filesystem::exists(path), existed) << c.name;
  }
  // Each case logs one size error from Size and one read error for each of its two Read calls.
  const int casesCount = static_cast<int>(std::size(cases));
  EXPECT_EQ(ErrorLines(kSizeError, "f"), casesCount);
  EXPECT_EQ(ErrorLines(kReadError, "f"), 2 * casesCount);
}

TEST_F(FileManagerTest, DamageInsideTheDataGivesWhatWasReadBefore) {
  const uint32_t size = 4 * 1048576;
  const std::string bytes = fixture::PatternBytes(size, 4);
  for (const char* damage : {"truncated", "overwritten"}) {
    const std::string path = folder_.File(std::string(damage) + ".wpk");
    fixture::WriteStore(path, kKey, fixture::ChunkFile("big", bytes));
    const uintmax_t fileSize = std::filesystem::file_size(path);
    if (std::string(damage) == "truncated") {
      // Truncation keeps 60% of the file; the other case puts 8192 bytes of 0x5A in the middle.
      Truncate(path, 0.6);
    } else {
      Overwrite(path, fileSize / 2, 8192);
    }
    // The damage shows at the store's first read or later; either way no byte is wrong.
    const ReadResult result = Read(path, "big", size);
    EXPECT_GE(result.count, 0) << damage;
    EXPECT_LT(result.count, static_cast<int>(size)) << damage;
    // If the buffer was handed out, its first count bytes must match the source; if not, nothing
    // may be counted.
    if (result.bufferSet) {
      EXPECT_EQ(result.bytes.compare(0, result.count, bytes, 0, result.count), 0) << damage;
    } else {
      EXPECT_EQ(result.count, 0) << damage;
    }
    EXPECT_EQ(ErrorLines(kReadError, "big"), std::string(damage) == "truncated" ? 1 : 2);
  }
}

TEST_F(FileManagerTest, RowsWithGapsAreLaidEndToEnd) {
  const std::string a = fixture::PatternBytes(1048576, 1);
  const std::string c = fixture::PatternBytes(1000, 3);
  // Sizes claim three chunks; chunk 1 is missing.
  const std::string store = Store("gap.wpk", {{0, "g", 1048576, a}, {2, "g", 1048577, c}});
  // The size is the sum of the claimed sizes: 1048576 + 1048577 = 2097153.
  EXPECT_EQ(Size(store, "g"), 2 * 1048576 + 1);
  const ReadResult result = Read(store, "g", 2 * 1048576 + 1);
  // The present chunks are packed from the buffer's start with no hole for chunk 1, giving 1048576
  // + 1000 bytes. The rest of the 2097153-byte buffer is not compared.
  EXPECT_EQ(result.count, 1048576 + 1000);
  EXPECT_EQ(result.bytes.size(), 2u * 1048576 + 1);
  EXPECT_TRUE(result.bytes.compare(0, result.count, a + c) == 0);
}

TEST_F(FileManagerTest, LyingSizesNeverOverrunTheBuffer) {
  const std::string content = fixture::PatternBytes(1000, 5);
  const std::string big = fixture::PatternBytes(1048576 + 5000, 6);
  const std::string store =
      Store("lies.wpk", {{0, "more", 3000, content},
                         {0, "less", 10, content},
                         {0, "negative", -5, content},
                         {0, "large-less", 600000, big},  // an oversize chunk the size hides
                         {0, "small-oversize", 100, big}});
  // Each row's claimed size disagrees with its content. "more" claims 3000 bytes but holds 1000,
  // so the count is 1000 in a buffer of 3000.
  EXPECT_EQ(Size(store, "more"), 3000);
  const ReadResult more = Read(store, "more", 3000);
  EXPECT_EQ(more.count, 1000);
  EXPECT_EQ(more.bytes.size(), 3000u);
  EXPECT_EQ(more.bytes.substr(0, 1000), content);

  // With length 0 the buffer follows the claimed 10 bytes, and only 10 of the 1000 come back.
  EXPECT_EQ(Read(store, "less", 0).bytes, content.substr(0, 10));

  EXPECT_EQ(Size(store, "negative"), -5);
  // A negative claimed size is refused, with no buffer handed out and one error logged.
  const ReadResult negative = Read(store, "negative", 0);
  EXPECT_EQ(negative.count, 0);
  EXPECT_FALSE(negative.bufferSet);
  EXPECT_EQ(ErrorLines(kReadError, "negative"), 1);

  const ReadResult largeLess = Read(store, "large-less", 0);
  // The claimed 600000 caps the read, even though the stored chunk is larger than 1 MiB.
  EXPECT_EQ(largeLess.count, 600000);
  EXPECT_TRUE(largeLess.bytes == big.substr(0, 600000));

  // A chunk above 1 MiB cannot go into the cache's chunk slot: refused.
  const ReadResult oversize = Read(store, "small-oversize", 0);
  EXPECT_EQ(oversize.count, 0);
  // Here the buffer is handed out before the oversize chunk is refused, so the count is 0 with
  // bufferSet true.
  EXPECT_TRUE(oversize.bufferSet);
  EXPECT_EQ(ErrorLines(kReadError, "small-oversize"), 1);
  // The refused refill left no name behind to hit.
  EXPECT_EQ(Read(store, "small-oversize", 100).count, 0);
  // The second read logs again, so it went back to the store and was not served from the cache.
  EXPECT_EQ(ErrorLines(kReadError, "small-oversize"), 2);
}

TEST_F(FileManagerTest, AFailedRefillIsNotHitByAnEmptyName) {
  // Chunk 0 reaches the cache before the oversize chunk 1 makes the refill fail.
  const std::string store = Store(
      "half.wpk", {{0, "x", 100, std::string(100, 'q')}, {1, "x", 100, std::string(1048577, 'r')}});
  // Chunk 0 fits and chunk 1 holds 1048577 bytes, so the read fails with one logged error.
  EXPECT_EQ(Read(store, "x", 0).count, 0);
  EXPECT_EQ(ErrorLines(kReadError, "x"), 1);
  // The empty name matches the name the failed refill left behind; it must still miss.
  for (const char* name : {"", "/"}) EXPECT_EQ(Read(store, name, 100).count, 0) << name;
}

TEST_F(FileManagerTest, ShortFirstChunkShowsNoBytesOfAnEarlierFile) {
  const std::string earlier = fixture::PatternBytes(kSmallLimit, 8);
  const std::string store = Store("short.wpk", {{0, "earlier", kSmallLimit, earlier},
                                                {0, "s", 100, std::string(100, 'a')},
                                                {1, "s", 100, std::string(100, 'b')}});
  // "earlier" fills the small-file cache with kSmallLimit bytes of its own first.
  EXPECT_TRUE(Read(store, "earlier", 0).bytes == earlier);
  const ReadResult result = Read(store, "s", 0);
  EXPECT_EQ(result.count, 200);
  // The count is 200: the first 100 bytes are chunk 0's, and the rest are zero rather than bytes
  // left over from "earlier".
  EXPECT_EQ(result.bytes, std::string(100, 'a') + std::string(100, '\0'));
}

}  // namespace
