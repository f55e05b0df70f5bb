// Range reads: only the chunks that hold the range, the right bytes, and no byte from outside.
#include <gtest/gtest.h>

#include <cstdio>

#include "file_manager_fixture.h"
#include "packages/kept_cipher_contexts.h"

namespace {

using namespace packagetest;

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) hex += {kHex[c >> 4], kHex[c & 15]};
  return hex;
}

// Runs `script` through the format's own command-line tool on `store`; its output.
std::string SqlcipherTool(const std::string& store, const std::string& script) {
  const std::string input = store + ".sql";
  FILE* out = fopen(input.c_str(), "wb");
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  fwrite(script.data(), 1, script.size(), out);
  fclose(out);
  FILE* tool = popen(("sqlcipher " + store + " < " + input).c_str(), "r");
  EXPECT_NE(tool, nullptr);
  if (tool == nullptr) return {};
  std::string text;
  char piece[65536];
  for (size_t n; (n = fread(piece, 1, sizeof piece, tool)) > 0;) text.append(piece, n);
  EXPECT_EQ(pclose(tool), 0) << "the sqlcipher tool failed";
  std::remove(input.c_str());
  return text;
}

class FileManagerRangeTest : public FileManagerTest {
 protected:
  std::string Range(const std::string& store, const char* name, uint32_t offset, uint32_t count,
                    const char* key = kKey) {
    std::string out(count + 16, '#');
    const int n = manager_->ReadFileRange(key, store.c_str(), name, offset, count, out.data());
    EXPECT_GE(n, 0);
    EXPECT_EQ(out.substr(count), std::string(16, '#'));  // nothing written past `count`
    return out.substr(0, static_cast<size_t>(std::max(n, 0)));
  }
};

TEST_F(FileManagerRangeTest, WindowsInsideAndAcrossChunks) {
  const std::string bytes = fixture::PatternBytes(3 * FileManager::kBlockSize + 500, 9);
  const std::string store = Store("r.wpk", fixture::ChunkFile("m\\v.bin", bytes));
  struct Window {
    uint32_t offset, count;
  };
  for (const Window w :
       {Window{0, 10}, Window{1048570, 20}, Window{1048576, 1048576}, Window{5, 3 * 1048576},
        Window{3 * 1048576 + 499, 1}, Window{0, 3 * 1048576 + 500}}) {
    EXPECT_EQ(Range(store, "m/v.bin", w.offset, w.count), bytes.substr(w.offset, w.count))
        << w.offset << "+" << w.count;
  }
  // Past the end: what there is, then nothing.
  EXPECT_EQ(Range(store, "m/v.bin", 3 * 1048576 + 400, 1000), bytes.substr(3 * 1048576 + 400));
  EXPECT_EQ(Range(store, "M/V.BIN", 3 * 1048576 + 600, 10), "");
  EXPECT_EQ(Range(store, "m/v.bin", 0xFFFFFF00u, 0xFFu), "");
}

TEST_F(FileManagerRangeTest, ReadsOnlyTheChunksThatHoldTheRange) {
  // Chunk 0 lies: were it read, its bytes would show. A read from chunk 2 never touches it.
  const std::string bytes = fixture::PatternBytes(3 * FileManager::kBlockSize, 4);
  std::vector<fixture::StoreRow> rows = fixture::ChunkFile("v", bytes);
  rows[0].content = "short";
  const std::string store = Store("lie.wpk", rows);
  EXPECT_EQ(Range(store, "v", 2 * 1048576 + 7, 100), bytes.substr(2 * 1048576 + 7, 100));
  // A read that starts in the short chunk stops where it ends.
  EXPECT_EQ(Range(store, "v", 0, 2 * 1048576), "short");
}

TEST_F(FileManagerRangeTest, AGapInTheChunksEndsTheRead) {
  const std::string bytes = fixture::PatternBytes(3 * FileManager::kBlockSize, 5);
  std::vector<fixture::StoreRow> rows = fixture::ChunkFile("g", bytes);
  rows.erase(rows.begin() + 1);
  const std::string store = Store("gap.wpk", rows);
  EXPECT_EQ(Range(store, "g", 1048000, 2 * 1048576), bytes.substr(1048000, 576));
  EXPECT_EQ(Range(store, "g", 1048576 + 3, 10), "");
}

TEST_F(FileManagerRangeTest, PiecesOfOneNameInTwoStoresComeEachFromItsOwn) {
  // Read piece by piece, alternating, as two streams of the same path would.
  const std::string a = fixture::PatternBytes(2 * FileManager::kBlockSize + 9, 21);
  const std::string b = fixture::PatternBytes(3 * FileManager::kBlockSize, 22);
  const std::string storeA = Store("sa.wpk", fixture::ChunkFile("media\\v.bin", a));
  const std::string storeB = Store("sb.wpk", fixture::ChunkFile("media\\v.bin", b));
  for (uint32_t at = 0; at < b.size(); at += FileManager::kBlockSize) {
    EXPECT_EQ(Range(storeA, "media/v.bin", at, FileManager::kBlockSize),
              at < a.size() ? a.substr(at, FileManager::kBlockSize) : "")
        << at;
    EXPECT_EQ(Range(storeB, "MEDIA/V.BIN", at, FileManager::kBlockSize),
              b.substr(at, FileManager::kBlockSize))
        << at;
  }
  FileManager::CloseAll();
  EXPECT_EQ(Range(storeB, "media/v.bin", 5, 10), b.substr(5, 10));
}

TEST_F(FileManagerRangeTest, StoreErrorsGiveZeroAndTheKeyErrorLine) {
  const std::string store = Store("k.wpk", fixture::ChunkFile("a", "abc"));
  EXPECT_EQ(Range(store, "a", 0, 3, kWrongKey), "");
  EXPECT_EQ(ErrorLines(kReadError, "a"), 1);
  EXPECT_EQ(Range(store, "a", 1, 5), "bc");
  const std::string missing = folder_.File("none.wpk");
  EXPECT_EQ(Range(missing, "a", 0, 3), "");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Pages are decrypted and checked here with contexts kept per connection: the bytes read and the
// stores written stay those of the format's own tool.
TEST_F(FileManagerRangeTest, StoresStayTheFormatsOwnBothWays) {
  EXPECT_TRUE(packages::KeepKeyedCipherContexts());
  const std::string bytes = fixture::PatternBytes(2 * FileManager::kBlockSize + 77, 31);
  const std::string store = Store("own.wpk", fixture::ChunkFile("m\\v.bin", bytes));
  EXPECT_EQ(Range(store, "m/v.bin", 1048000, 2000), bytes.substr(1048000, 2000));
  const std::string shown =
      SqlcipherTool(store, "PRAGMA key = '" + std::string(kKey) +
                               "';\nSELECT hex(Content) FROM Archive WHERE SerialNumber = 1;\n");
  EXPECT_TRUE(shown == Hex(bytes.substr(FileManager::kBlockSize, FileManager::kBlockSize)) + "\n")
      << shown.substr(0, 200);
}

// What is read ahead of a page never outlives a read: a store changed in place by another
// program is read afresh.
TEST_F(FileManagerRangeTest, AStoreChangedOnDiskIsReadAfresh) {
  const std::string before = fixture::PatternBytes(2 * FileManager::kBlockSize, 41);
  const std::string after = fixture::PatternBytes(FileManager::kBlockSize, 42);
  const std::string store = Store("changed.wpk", fixture::ChunkFile("m\\v.bin", before));
  EXPECT_EQ(Range(store, "m/v.bin", FileManager::kBlockSize, 4096),
            before.substr(FileManager::kBlockSize, 4096));
  SqlcipherTool(store, "PRAGMA key = '" + std::string(kKey) +
                           "';\nUPDATE Archive SET Content = X'" + Hex(after) +
                           "' WHERE SerialNumber = 1;\n");
  EXPECT_TRUE(Range(store, "m/v.bin", FileManager::kBlockSize, FileManager::kBlockSize) == after);
  EXPECT_EQ(Range(store, "m/v.bin", 10, 20), before.substr(10, 20));
}

}  // namespace
