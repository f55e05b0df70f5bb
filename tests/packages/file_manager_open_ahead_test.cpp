// Stores opened ahead of their first read: the read that follows sees exactly what it would have
// seen without the early open, logs included; the early open itself logs nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "file_manager_fixture.h"
#include "packages/file_manager.h"
#include "store_builder.h"

namespace {

using namespace packagetest;

enum class Made { kKeyed, kPlain, kMissing, kNotAStore };

struct AheadCase {
  const char* name;
  Made made;
  const char* aheadKey;
  bool opened;  // what OpenAhead says
  const char* readKey;
  int size;        // what the first read finds
  int errorLines;  // logged by that read
};

const AheadCase kCases[] = {
    {"same key", Made::kKeyed, kKey, true, kKey, 3, 0},
    {"wrong key ahead, right key read", Made::kKeyed, kWrongKey, false, kKey, 3, 0},
    {"right key ahead, wrong key read", Made::kKeyed, kKey, true, kWrongKey, 0, 1},
    {"no key ahead on a keyed store", Made::kKeyed, "", false, kKey, 3, 0},
    {"plain store ahead, keyed read", Made::kPlain, "", true, kKey, 0, 1},
    {"plain store both without key", Made::kPlain, "", true, "", 3, 0},
    {"missing store", Made::kMissing, kKey, false, kKey, 0, 1},
    {"not a store", Made::kNotAStore, kKey, false, kKey, 0, 1},
};

void PrintTo(const AheadCase& c, std::ostream* out) { *out << c.name; }

class OpenAheadTest : public FileManagerTest, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(OpenAheadTest, TheFirstReadSeesWhatItWouldHaveSeenAndOnlyItLogs) {
  const AheadCase& c = GetParam();
  const std::string store = folder_.File("ahead.wpk");
  switch (c.made) {
    case Made::kKeyed:
      Store("ahead.wpk", fixture::ChunkFile("i.html", "<p>"), kKey);
      break;
    case Made::kPlain:
      Store("ahead.wpk", fixture::ChunkFile("i.html", "<p>"), "");
      break;
    case Made::kMissing:
      break;
    case Made::kNotAStore:
      std::ofstream(store) << std::string(4096, 'x');
      break;
  }
  EXPECT_EQ(manager_->OpenAhead(c.aheadKey, store.c_str()), c.opened);
  EXPECT_EQ(ErrorLines(kSizeError, "i.html"), 0);
  EXPECT_EQ(Size(store, "i.html", c.readKey), c.size);
  EXPECT_EQ(ErrorLines(kSizeError, "i.html"), c.errorLines);
  EXPECT_EQ(std::filesystem::exists(store), c.made != Made::kMissing);
  EXPECT_EQ(log_.Text().find(kKey), std::string::npos);
  EXPECT_EQ(log_.Text().find(kWrongKey), std::string::npos);
}

std::string CaseName(const ::testing::TestParamInfo<AheadCase>& param) {
  std::string name;
  for (const char* c = param.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenAheadTest, ::testing::ValuesIn(kCases), CaseName);

TEST_F(FileManagerTest, AStoreOpenedAheadKeepsTheKeyOfItsFirstReadAsAnyStoreDoes) {
  const std::string store = Store("kept.wpk", fixture::ChunkFile("f", "abc"));
  ASSERT_TRUE(manager_->OpenAhead(kKey, store.c_str()));
  EXPECT_TRUE(manager_->OpenAhead(kWrongKey, store.c_str()));  // open already: left as it is
  EXPECT_EQ(Size(store, "f"), 3);
  EXPECT_EQ(Size(store, "f", kWrongKey), 3);  // open under its first key, as the reads keep it
  FileManager::CloseAll();
  ASSERT_TRUE(manager_->OpenAhead(kKey, store.c_str()));
  FileManager::CloseAll();  // forgets what was opened ahead with the store
  EXPECT_EQ(Size(store, "f", kWrongKey), 0);
}

}  // namespace
