/*
 * Checks FileManager's size lookups and whole-file reads against keyed stores built by the
 * fixture. Each test writes rows with Store, then compares what Size and Read return, and how many
 * size and read error lines the log holds, with what is expected. The manager keeps a store open
 * under the key of its first successful open, so tests that need a fresh open call
 * FileManager::CloseAll first. Cases cover chunk boundaries, name normalization, locale encodings,
 * the small-file cache, keys and null arguments.
 */
#include "packages/file_manager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "file_manager_fixture.h"
#include "store_builder.h"
#include "support/scoped_locale.h"

namespace {

using namespace packagetest;

TEST_F(FileManagerTest, ReadsWholeFilesOfEverySize) {
  // The sizes straddle kSmallLimit and the chunk size, so reads are checked on both sides of each
  // boundary.
  const uint32_t sizes[] = {1,       10240,   kSmallLimit, kSmallLimit + 1,
                            1048576, 1048577, 3145728,     16 * 1048576 + 1};
  std::vector<fixture::StoreRow> rows;
  for (uint32_t size : sizes) {
    auto chunks =
        fixture::ChunkFile("d\\f" + std::to_string(size), fixture::PatternBytes(size, size));
    rows.insert(rows.end(), chunks.begin(), chunks.end());
  }
  // 16 * 1048576 + 1 bytes split into 16 full chunks plus a 17th that holds the single last byte,
  // which pins the chunk size the other sizes are chosen around.
  EXPECT_EQ(fixture::ChunkFile("x", std::string(16 * 1048576 + 1, 'x')).size(), 17u);
  const std::string store = Store("all.wpk", rows);
  for (uint32_t size : sizes) {
    const std::string name = "d/f" + std::to_string(size);
    const std::string expected = fixture::PatternBytes(size, size);
    EXPECT_EQ(Size(store, name.c_str()), static_cast<int>(size));
    // A length equal to the file size fills a buffer of exactly that size.
    const ReadResult given = Read(store, name.c_str(), size);
    EXPECT_EQ(given.count, static_cast<int>(size));
    EXPECT_TRUE(given.bytes == expected) << size;
    // A leading slash, backslashes and upper case must still find the row, and a length of 0 reads
    // whatever size the store records.
    const ReadResult lookedUp = Read(store, ("/D\\F" + std::to_string(size)).c_str(), 0);
    EXPECT_EQ(lookedUp.count, static_cast<int>(size));
    EXPECT_TRUE(lookedUp.bytes == expected) << size;
  }
  EXPECT_EQ(ErrorLines(kReadError, ""), 0);
}

TEST_F(FileManagerTest, SizeNeedsTheExactCaseContentLookupTakesAnyCase) {
  const std::string bytes = fixture::PatternBytes(3000, 7);
  const std::string store = Store("case.wpk", fixture::ChunkFile("js\\App.js", bytes));
  EXPECT_EQ(Size(store, "js/App.js"), 3000);
  // Size matches the name only in its stored case, while Read at the next check accepts any case
  // of the same path.
  EXPECT_EQ(Size(store, "js/app.js"), 0);
  EXPECT_EQ(Size(store, "JS\\APP.JS"), 0);
  EXPECT_EQ(Read(store, "JS/APP.JS", 0).bytes, bytes);
  EXPECT_EQ(ErrorLines(kSizeError, "js/app.js"), 0);  // a missing file is not an error
}

TEST_F(FileManagerTest, MissingFileWithoutLengthIsAnErrorAndLeavesTheBuffer) {
  const std::string store = Store("one.wpk", fixture::ChunkFile("a.txt", "abc"));
  // With length 0 the buffer is set only when a file is found; a miss returns 0, leaves it unset
  // and logs one read error.
  const ReadResult missing = Read(store, "b.txt", 0);
  EXPECT_EQ(missing.count, 0);
  EXPECT_FALSE(missing.bufferSet);
  EXPECT_EQ(ErrorLines(kReadError, "b.txt"), 1);
  // With a length the buffer is the caller's even when nothing is found.
  const ReadResult given = Read(store, "b.txt", 10);
  EXPECT_EQ(given.count, 0);
  EXPECT_TRUE(given.bufferSet);
  // The miss with a length logs no second line.
  EXPECT_EQ(ErrorLines(kReadError, "b.txt"), 1);
}

TEST_F(FileManagerTest, RequestedNamesAreNormalized) {
  ScopedLocale utf8("C.UTF-8");  // names are locale text; the program runs in the user's locale
  REQUIRE_LOCALE(utf8);
  struct Case {
    const char* stored;
    const char* requested;
  };
  // Stored names use backslashes; the requests mix slashes, doubled and trailing separators, and
  // must reduce to the stored form. Dot segments such as "a/../b" stay as they are rather than
  // being resolved.
  const Case cases[] = {
      {"a\\b\\c\\", "/a//b\\/c/"}, {"x\\y.js", "\\\\x///y.js"},       {"a\\..\\b", "a/../b"},
      {".\\dot", "./dot"},         {"sp ace\\é.css", "sp ace/é.css"}, {"it's", "it's"},
  };
  std::vector<fixture::StoreRow> rows;
  for (const Case& c : cases) {
    auto chunk = fixture::ChunkFile(c.stored, c.stored);
    rows.insert(rows.end(), chunk.begin(), chunk.end());
  }
  // The row fields are serial number, path, size and content; a path that climbs above the root is
  // still only a row to select.
  rows.push_back({0, "..\\outside", 4, "evil"});
  const std::string store = Store("names.wpk", rows);
  for (const Case& c : cases) {
    EXPECT_EQ(Size(store, c.requested), static_cast<int>(strlen(c.stored))) << c.requested;
    EXPECT_EQ(Read(store, c.requested, 0).bytes, c.stored) << c.requested;
  }
  EXPECT_EQ(Read(store, "/../outside", 0).bytes, "evil");  // names only select rows
  EXPECT_FALSE(std::filesystem::exists(folder_.File("outside")));
}

TEST_F(FileManagerTest, NamesInTheLocaleEncodingMatchUtf8Paths) {
  ScopedLocale gbk("zh_CN.GBK");
  REQUIRE_LOCALE(gbk);
  const std::string stored = "\xE4\xB8\xAD\\\xE6\x96\x87.html";  // UTF-8 of 中\文.html
  const char requested[] = "\xD6\xD0/\xCE\xC4.html";             // GBK of 中/文.html
  const std::string store = Store("gbk.wpk", fixture::ChunkFile(stored, "zh"));
  // A request in the locale's encoding, with forward slashes, must match the UTF-8 stored name
  // with backslashes, both with and without a length.
  EXPECT_EQ(Size(store, requested), 2);
  EXPECT_EQ(Read(store, requested, 0).bytes, "zh");
  EXPECT_EQ(Read(store, requested, 2).bytes, "zh");
}

TEST_F(FileManagerTest, EmptyNamesFindNothing) {
  const std::string store = Store("empty.wpk", fixture::ChunkFile("a", "abc"));
  for (const char* name : {"", "/", "\\//\\"}) {
    EXPECT_EQ(Size(store, name), 0) << name;
    const ReadResult result = Read(store, name, 0);
    EXPECT_EQ(result.count, 0);
    EXPECT_FALSE(result.bufferSet);
    EXPECT_EQ(Read(store, name, 5).count, 0);
  }
  EXPECT_EQ(ErrorLines(kReadError, ""), 1);
  EXPECT_EQ(ErrorLines(kReadError, "/"), 1);
}

TEST_F(FileManagerTest, NamesLongerThan255AreRefusedNotCut) {
  // A name of 255 characters is accepted; one more character makes Size and Read return 0 and log
  // one error line each, instead of matching a truncated name.
  const std::string longest(255, 'n');
  const std::string tooLong = "/" + longest + "m";
  const std::string store = Store("long.wpk", {{0, longest, 3, "abc"}});
  EXPECT_EQ(Size(store, longest.c_str()), 3);
  // The leading "//" is stripped before the length check, so this request still counts 255
  // characters.
  EXPECT_EQ(Read(store, ("//" + longest).c_str(), 0).bytes, "abc");
  EXPECT_EQ(Size(store, tooLong.c_str()), 0);
  EXPECT_EQ(Read(store, tooLong.c_str(), 3).count, 0);
  EXPECT_EQ(ErrorLines(kSizeError, tooLong), 1);
  EXPECT_EQ(ErrorLines(kReadError, tooLong), 1);
}

TEST_F(FileManagerTest, SmallFilesUpTo512KiBComeFromTheCache) {
  // The first read of a file of kSmallLimit bytes leaves it in the cache; a file one byte larger
  // is not kept.
  for (uint32_t size : {kSmallLimit, kSmallLimit + 1}) {
    const std::string name = "page" + std::to_string(size) + ".html";
    const std::string bytes = fixture::PatternBytes(size, 1);
    const std::string store =
        Store("c" + std::to_string(size) + ".wpk", fixture::ChunkFile(name, bytes));
    EXPECT_TRUE(Read(store, name.c_str(), size).bytes == bytes);
    // With the store's file emptied under the open store, only the cache can still answer.
    std::filesystem::resize_file(store, 0);
    std::string upper = name;
    // Upper-casing the name also shows that the cache is looked up without regard to case.
    for (char& c : upper) c = static_cast<char>(toupper(c));
    const ReadResult again = Read(store, upper.c_str(), size);
    if (size <= kSmallLimit) {
      EXPECT_TRUE(again.bytes == bytes) << size;
    } else {
      // A file of kSmallLimit + 1 bytes must be read from the emptied file, so nothing comes back.
      EXPECT_EQ(again.count, 0) << size;
    }
  }
}

TEST_F(FileManagerTest, TheSameNameInTwoStoresGivesEachStoresOwnBytes) {
  const std::string a = Store("a.wpk", fixture::ChunkFile("index.html", "<p>from a</p>"));
  const std::string b = Store("b.wpk", fixture::ChunkFile("index.html", "<p>from b!</p>"));
  EXPECT_EQ(Read(a, "index.html", 0).bytes, "<p>from a</p>");
  EXPECT_EQ(Read(b, "INDEX.HTML", 0).bytes, "<p>from b!</p>");
  // The length 13 is exactly the size of "<p>from a</p>", and the cache must not hand back b's
  // entry for the same name.
  EXPECT_EQ(Read(a, "index.html", 13).bytes, "<p>from a</p>");
  // A caller with a wrong key is not answered from what a caller with the right key read.
  const std::string c = Store("c.wpk", fixture::ChunkFile("index.html", "<p>from c</p>"));
  EXPECT_EQ(Read(c, "index.html", 0).bytes, "<p>from c</p>");
  FileManager::CloseAll();
  // After CloseAll the store is reopened under the wrong key, which must fail even though the
  // content was read once before.
  EXPECT_EQ(Read(c, "index.html", 13, kWrongKey).count, 0);
  // The refused open was not kept, so the right key opens the store again.
  EXPECT_EQ(Read(c, "index.html", 0).bytes, "<p>from c</p>");
}

// In GBK the trail bytes 0x41-0x7A are ASCII letters: 丄 is 81 41 and 乤 is 81 61.
TEST_F(FileManagerTest, CacheKeepsNamesApartThatDifferOnlyInATrailByte) {
  ScopedLocale gbk("zh_CN.GBK");
  REQUIRE_LOCALE(gbk);
  std::vector<fixture::StoreRow> rows = fixture::ChunkFile("\xE4\xB8\x84.txt", "first file");
  const auto second = fixture::ChunkFile("\xE4\xB9\xA4.txt", "second one");
  rows.insert(rows.end(), second.begin(), second.end());
  const std::string store = Store("trail.wpk", rows);
  // Both requests share the lead byte 0x81; their trail bytes 0x41 and 0x61 differ only in ASCII
  // case, so a case-folded cache key would merge the two files.
  const char first[] = "\x81\x41.txt";
  const char other[] = "\x81\x61.txt";
  EXPECT_EQ(Read(store, first, 0).bytes, "first file");
  EXPECT_EQ(Read(store, other, 0).bytes, "second one");
  // With a length, the second round is answered from the cache and must still keep the two files
  // apart.
  EXPECT_EQ(Read(store, other, 10).bytes, "second one");
  EXPECT_EQ(Read(store, first, 10).bytes, "first file");
  EXPECT_EQ(Size(store, other), 10);
}

TEST_F(FileManagerTest, CacheHitGivesNoMoreThanItHolds) {
  const std::string store = Store("hit.wpk", fixture::ChunkFile("s.css", "0123456789"));
  EXPECT_EQ(Read(store, "s.css", 0).count, 10);
  // A length of 20 returns 10 and copies only the file's bytes, leaving the rest of the caller's
  // 20-byte buffer as it was.
  const ReadResult longer = Read(store, "S.CSS", 20);
  EXPECT_EQ(longer.count, 10);
  EXPECT_EQ(longer.bytes.substr(0, 10), "0123456789");
  EXPECT_EQ(longer.bytes.size(), 20u);
  // A length shorter than the file cuts the copy to 4 bytes.
  EXPECT_EQ(Read(store, "s.css", 4).bytes, "0123");
}

TEST_F(FileManagerTest, WrongKeyFirstThenRightKey) {
  const std::string store = Store("keyed.wpk", fixture::ChunkFile("i.html", "<p>"));
  EXPECT_EQ(Size(store, "i.html", kWrongKey), 0);
  // A failed open under the wrong key leaves no entry behind.
  EXPECT_EQ(Read(store, "i.html", 0, kWrongKey).count, 0);
  EXPECT_EQ(Size(store, "i.html", kKey), 3);       // the refused open was not kept
  EXPECT_EQ(Size(store, "i.html", kWrongKey), 3);  // the open store keeps its key
  // An empty key is also answered by the store that is already open.
  EXPECT_EQ(Read(store, "i.html", 0, "").bytes, "<p>");
  // One line each comes from the two wrong-key calls; the later successful calls add none.
  EXPECT_EQ(ErrorLines(kSizeError, "i.html"), 1);
  EXPECT_EQ(ErrorLines(kReadError, "i.html"), 1);
  const std::string log = log_.Text();
  // Neither key may appear anywhere in the log text.
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(log.find(kWrongKey), std::string::npos);
}

TEST_F(FileManagerTest, OneStorePerNormalizedPathUntilCloseAll) {
  const std::string store = Store("same.wpk", fixture::ChunkFile("f", "abc"));
  // Store paths are normalized, so a doubled separator reaches the same open entry.
  const std::string doubled = folder_.path() + "//same.wpk";
  EXPECT_EQ(Size(doubled, "f"), 3);
  EXPECT_EQ(Size(store, "f", kWrongKey), 3);  // same entry, opened already
  FileManager::CloseAll();
  EXPECT_EQ(Size(store, "f", kWrongKey), 0);  // opened afresh with the key given now
  EXPECT_EQ(Size(store, "f"), 3);
}

TEST_F(FileManagerTest, StoresMadeWithTheSqlcipherToolAreRead) {
  const std::string bytes = fixture::PatternBytes(1048576 + 100, 3);
  const std::string path = folder_.File("tool.wpk");
  // The script keys the database and recreates the Archive table, so the store is written by the
  // command-line tool instead of the fixture.
  std::string script = "PRAGMA key = '" + std::string(kKey) +
                       "';\n"
                       "CREATE TABLE Archive (SerialNumber INTEGER, Path TEXT, Size INTEGER,"
                       " Content BLOB);\n";
  // ChunkFile splits 1048676 bytes into one full chunk and one of 100 bytes, and each becomes an
  // INSERT with its content as a hex blob literal.
  for (const fixture::StoreRow& row : fixture::ChunkFile("m\\big.bin", bytes)) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : row.content) hex += {kHex[c >> 4], kHex[c & 15]};
    script += "INSERT INTO Archive VALUES (" + std::to_string(row.serialNumber) +
              ", 'm\\big.bin', " + std::to_string(row.size) + ", X'" + hex + "');\n";
  }
  // The tool's own output is discarded; pclose reports its exit status, which must be 0.
  FILE* tool = popen(("sqlcipher " + path + " >/dev/null").c_str(), "w");
  ASSERT_NE(tool, nullptr);
  fwrite(script.data(), 1, script.size(), tool);
  ASSERT_EQ(pclose(tool), 0) << "the sqlcipher tool failed";
  EXPECT_EQ(Size(path, "m/big.bin"), static_cast<int>(bytes.size()));
  EXPECT_TRUE(Read(path, "m/big.bin", 0).bytes == bytes);
  // The entry already open keeps the right key, so the wrong key still reads; after CloseAll it
  // has to open the store itself and fails.
  EXPECT_EQ(Size(path, "m/big.bin", kWrongKey), static_cast<int>(bytes.size()));
  FileManager::CloseAll();
  EXPECT_EQ(Size(path, "m/big.bin", kWrongKey), 0);
}

TEST_F(FileManagerTest, NullArgumentsAreRefused) {
  const std::string store = Store("null.wpk", fixture::ChunkFile("f", "abc"));
  // A null key or store path makes GetFileSize return 0 and log a size error line.
  EXPECT_EQ(manager_->GetFileSize(nullptr, store.c_str(), "f"), 0);
  EXPECT_EQ(manager_->GetFileSize(kKey, nullptr, "f"), 0);
  char* buffer = nullptr;
  // A null name makes ReadFileContent return 0, leave the buffer pointer null and log a read error
  // under an empty name.
  EXPECT_EQ(manager_->ReadFileContent(kKey, store.c_str(), nullptr, 0, buffer), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(ErrorLines(kSizeError, "f"), 2);
  EXPECT_EQ(ErrorLines(kReadError, ""), 1);
}

}  // namespace
