// The packing tool's store writer: what it packs, the reader reads back, under the key given.
#include "packages/packer/store_writer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>

#include "file_manager_fixture.h"
#include "support/child_process.h"

namespace {

using namespace packagetest;

class StoreWriterTest : public FileManagerTest {};

// PackFolder returns the number of files it packed, 3, including the empty one, which reads back
// with size 0.
TEST_F(StoreWriterTest, PacksEveryFileUnderItsBackslashPath) {
  const TempFolder source;
  std::filesystem::create_directories(source / "js/lib");
  // Two whole blocks plus five bytes, so the file ends in a partial block.
  const std::string big = fixture::PatternBytes(2 * FileManager::kBlockSize + 5, 8);
  source.Write("index.html", "<p>hi</p>");
  source.Write("js/lib/big.bin", big);
  source.Write("empty.txt", "");
  const std::string store = folder_.File("packed.wpk");
  EXPECT_EQ(packer::PackFolder(source.path(), store, kKey), 3);
  EXPECT_EQ(Size(store, "index.html"), 9);
  EXPECT_EQ(Size(store, "js/lib/big.bin"), static_cast<int>(big.size()));
  EXPECT_EQ(Read(store, "js\\lib\\big.bin", 0).bytes, big);
  std::string part(10, '\0');
  // Reads 10 bytes that start five bytes before 2 * 1048576 and cross it. ReadFileRange returns
  // the count it read.
  EXPECT_EQ(manager_->ReadFileRange(kKey, store.c_str(), "js/lib/big.bin", 2 * 1048576 - 5, 10,
                                    part.data()),
            10);
  EXPECT_EQ(part, big.substr(2 * 1048576 - 5, 10));
  EXPECT_EQ(Size(store, "empty.txt"), 0);
  EXPECT_EQ(Size(store, "index.html", kWrongKey), 9);  // open already; a fresh path refuses it
  const std::string second = folder_.File("second.wpk");
  packer::PackFolder(source.path(), second, kKey);
  // A store that has not been opened before refuses the wrong key, so its size reads as 0.
  EXPECT_EQ(Size(second, "index.html", kWrongKey), 0);
  // A successful pack leaves no ".partial" file beside the store.
  EXPECT_FALSE(std::filesystem::exists(second + ".partial"));
}

TEST_F(StoreWriterTest, AMissingFolderLeavesNoStore) {
  const std::string store = folder_.File("none.wpk");
  // A missing source folder throws PackError, and no store file is left at the target path.
  EXPECT_THROW(packer::PackFolder(folder_.File("no-such-folder"), store, kKey), packer::PackError);
  EXPECT_FALSE(std::filesystem::exists(store));
}

// The packer as its users run it: what it says and what it makes.
ChildResult Pack(const std::vector<std::string>& arguments) {
  // `sh -c 'exec "$@" 2>&1'` runs the packer with its stderr merged into stdout, so output holds
  // both. The "sh" argument fills $0, and the working folder is "/".
  std::vector<std::string> command{"-c", "exec \"$@\" 2>&1", "sh", ORV_PACKER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunChild("/bin/sh", command, "/");
}

TEST_F(StoreWriterTest, PackerNamesAMissingStoreFolder) {
  const TempFolder source;
  source.Write("index.html", "<p>hi</p>");
  const std::string store = folder_.File("no-such-folder/app.wpk");
  const ChildResult result = Pack({"--key=" + std::string(kKey), source.path(), store});
  // The packer exits with 1 and names the missing folder, not the store path.
  EXPECT_EQ(WEXITSTATUS(result.waitStatus), 1);
  EXPECT_EQ(result.output,
            "orvpack: the store's folder does not exist: " + folder_.File("no-such-folder") + "\n");
}

TEST_F(StoreWriterTest, PackerMakesAPlainStoreFromAnEmptyKeyFile) {
  const TempFolder source;
  source.Write("index.html", "<p>hi</p>");
  folder_.Write("empty.key", "");
  const std::string store = folder_.File("plain.wpk");
  const ChildResult result =
      Pack({"--key-file=" + folder_.File("empty.key"), source.path(), store});
  EXPECT_EQ(result.waitStatus, 0) << result.output;
  // An empty key file packs a store that reads back with the empty key.
  EXPECT_EQ(Size(store, "index.html", ""), 9);
  const ChildResult unreadable =
      Pack({"--key-file=" + folder_.File("none.key"), source.path(), store});
  EXPECT_EQ(unreadable.output,
            "orvpack: cannot read the key file " + folder_.File("none.key") + "\n");
}

}  // namespace
