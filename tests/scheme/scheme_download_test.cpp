// Saving an "orva" answer to a file as a download does: one store chunk at a time, the whole
// file under its name only once complete, nothing left behind when it fails.
#include "scheme/scheme_download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packages/file_manager.h"
#include "store_builder.h"
#include "support/temp_folder.h"

namespace {

using Orv::Scheme::DownloadName;
using Orv::Scheme::DownloadSource;
using Orv::Scheme::SaveDownload;
using Orv::Scheme::SchemeBody;

// Bytes from memory that remember the largest read asked of them; `shortBy` bytes at the end are
// never given.
class CountedBody final : public SchemeBody {
 public:
  // The body holds references to the bytes and to the counter, so both must outlive it. Size still
  // reports the full length when shortBy is set, so a saver sees a read that stops early.
  CountedBody(const std::string& bytes, size_t& largest, size_t shortBy = 0)
      : bytes_(bytes), largest_(largest), shortBy_(shortBy) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t Read(uint64_t offset, size_t count, char* out) override {
    largest_ = std::max(largest_, count);
    // For example, with shortBy 10 the last 10 bytes are never given: reads end at size − 10, and
    // from there Read returns 0.
    const uint64_t limit = bytes_.size() - shortBy_;
    if (offset >= limit) return 0;
    const size_t n = std::min<uint64_t>(count, limit - offset);
    memcpy(out, bytes_.data() + offset, n);
    return n;
  }

 private:
  const std::string& bytes_;
  size_t& largest_;
  size_t shortBy_;
};

// Bytes made from their offset as they are asked for: a body of any size that holds nothing.
class MadeBody final : public SchemeBody {
 public:
  explicit MadeBody(uint64_t size) : size_(size) {}
  // A byte worked out from the offset alone, so a test can check any position of a saved file
  // without keeping the data.
  static char At(uint64_t offset) { return static_cast<char>((offset * 2654435761u) >> 13); }
  uint64_t Size() const override { return size_; }
  size_t Read(uint64_t offset, size_t count, char* out) override {
    const size_t n = offset >= size_ ? 0 : std::min<uint64_t>(count, size_ - offset);
    for (size_t i = 0; i < n; ++i) out[i] = At(offset + i);
    return n;
  }

 private:
  uint64_t size_;
};

// ru_maxrss is the peak resident size, in KiB on Linux. Since it is a peak, only growth past the
// earlier high point shows up.
long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class SchemeDownloadTest : public ::testing::Test {
 protected:
  // Saves `body` to `path` and waits for the answer on this thread's loop.
  std::string Save(std::unique_ptr<SchemeBody> body, const std::string& path) {
    // A found answer with a body, as the scheme would give one. The save reports on the default
    // main context, and the loop below turns that context until the callback has run.
    auto source = std::make_shared<DownloadSource>();
    source->uri = "orva://package/app.wpk/x.bin";
    source->found = true;
    source->body = std::move(body);
    bool done = false;
    std::string error;
    // The callback gets the error text, which is empty on success.
    SaveDownload(source, path, g_main_context_default(), [&](const std::string& text) {
      error = text;
      done = true;
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(source->body) << "the body is let go once saved";
    return error;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder folder_{"orv-download"};
  // Five blocks and 77 bytes, so the last read is a partial one.
  const std::string bytes_ = fixture::PatternBytes(5 * FileManager::kBlockSize + 77, 3);
  size_t largest_ = 0;
};

// The older file is replaced. No read asks for more than one block, and no other file is left in
// the folder.
TEST_F(SchemeDownloadTest, AFileIsWrittenAChunkAtATimeAndReplacesWhatWasThere) {
  folder_.Write("saved.bin", "an older file");
  EXPECT_EQ(Save(std::make_unique<CountedBody>(bytes_, largest_), folder_.File("saved.bin")), "");
  EXPECT_TRUE(folder_.Read("saved.bin") == bytes_);
  EXPECT_EQ(largest_, FileManager::kBlockSize);
  EXPECT_EQ(Names(), std::vector<std::string>{"saved.bin"});
}

// Keeping 200 MiB whole would show in the peak. The limit allows 32 MiB of growth (32 × 1024 KiB).
// The spot checks cover both ends and the bytes on each side of the 1 MiB mark.
TEST_F(SchemeDownloadTest, A200MiBFileIsNeverHeldWhole) {
  constexpr uint64_t kSize = 200ull << 20;
  const long before = PeakResidentKiB();
  EXPECT_EQ(Save(std::make_unique<MadeBody>(kSize), folder_.File("large.bin")), "");
  EXPECT_LT(PeakResidentKiB() - before, 32 * 1024);
  ASSERT_EQ(std::filesystem::file_size(folder_.File("large.bin")), kSize);
  std::ifstream in(folder_.File("large.bin"), std::ios::binary);
  for (const uint64_t offset :
       std::vector<uint64_t>{0, (1 << 20) - 1, 1 << 20, 123456789, kSize - 1}) {
    in.seekg(static_cast<std::streamoff>(offset));
    EXPECT_EQ(in.get(), static_cast<unsigned char>(MadeBody::At(offset))) << offset;
  }
}

// A body that stops 10 bytes short must fail the save. Afterwards there is no file under the new
// name, an existing file keeps its content, and a folder that does not exist gives an error
// without creating anything.
TEST_F(SchemeDownloadTest, AFailedSaveLeavesNoFileAndKeepsWhatWasThere) {
  EXPECT_NE(Save(std::make_unique<CountedBody>(bytes_, largest_, 10), folder_.File("cut.bin")), "");
  EXPECT_TRUE(Names().empty());
  folder_.Write("kept.bin", "kept");
  EXPECT_NE(Save(std::make_unique<CountedBody>(bytes_, largest_, 10), folder_.File("kept.bin")),
            "");
  EXPECT_EQ(folder_.Read("kept.bin"), "kept");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.bin"});
  EXPECT_NE(Save(std::make_unique<CountedBody>(bytes_, largest_), folder_.File("none/x.bin")), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.bin"});
}

// The name is the last part of the file's path after '/' or a decoded backslash. The query and
// fragment are dropped, and percent-encoded UTF-8 is decoded. When there is no such part, the name
// is "download".
TEST(DownloadNameTest, TheLastPartOfTheFilesPath) {
  const struct {
    const char* uri;
    const char* name;
  } cases[] = {
      {"orva://package/app.wpk/files/report.pdf", "report.pdf"},
      {"orva://package/app.wpk/files%5Cdeep%5Cnotes.txt?x=1#top", "notes.txt"},
      {"orva://package/app.wpk/", "download"},
      {"orva://local?file=/home/u/papers/%E6%8A%A5%E5%91%8A.txt", "\xE6\x8A\xA5\xE5\x91\x8A.txt"},
      {"orva://copyright", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadName(c.uri), c.name) << c.uri;
}

}  // namespace
