#pragma once
// The fixture of the FileManager tests: real stores in a folder of the test, the log lines of
// the test, and reads that report whether the caller's buffer pointer was set.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package_test_support.h"
#include "packages/file_manager.h"
#include "store_builder.h"

namespace packagetest {

constexpr char kKey[] = "K3y-For-Tests-16";
constexpr char kWrongKey[] = "Wrong-Key-16-chr";
constexpr char kSizeError[] = "【FileManager::GetFileSize】key error, fileName: ";
constexpr char kReadError[] = "【FileManager::ReadFileContent】key error, fileName: ";
constexpr uint32_t kSmallLimit = 524288;

inline char* const kUntouched = reinterpret_cast<char*>(0x1);  // never dereferenced

struct ReadResult {
  int count = 0;
  bool bufferSet = false;
  std::string bytes;  // the whole buffer of `length` bytes when set
};

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packagetest::UseOwnSessionFolder();
    manager_ = FileManager::GetInstance();
    // The small-file cache outlives a test when all tests run in one process: leave it
    // holding a name no test uses.
    const std::string evict = Store("evict.wpk", fixture::ChunkFile("evict\\me", "x"));
    Read(evict, "evict/me", 1);
  }

  std::string Store(const std::string& name, const std::vector<fixture::StoreRow>& rows,
                    const std::string& key = kKey) {
    const std::string path = folder_.File(name);
    fixture::WriteStore(path, key, rows);
    return path;
  }

  int Size(const std::string& store, const char* name, const char* key = kKey) {
    return manager_->GetFileSize(key, store.c_str(), name);
  }

  ReadResult Read(const std::string& store, const char* name, uint32_t length,
                  const char* key = kKey) {
    char* buffer = kUntouched;
    ReadResult result;
    result.count = manager_->ReadFileContent(key, store.c_str(), name, length, buffer);
    result.bufferSet = buffer != kUntouched;
    if (result.bufferSet) {
      const std::unique_ptr<char[]> owned(buffer);
      const size_t size = length != 0 ? length : static_cast<size_t>(std::max(result.count, 0));
      result.bytes = std::string(buffer, buffer + size);
    }
    return result;
  }

  int ErrorLines(const std::string& prefix, const std::string& name) const {
    int count = 0;
    for (const std::string& line : log_.Lines()) {
      if (line.find(":ERROR:file_manager.cpp(") != std::string::npos &&
          line.size() >= prefix.size() + name.size() &&
          line.compare(line.size() - prefix.size() - name.size(), std::string::npos,
                       prefix + name) == 0) {
        ++count;
      }
    }
    return count;
  }

  TempFolder folder_;
  packagetest::LogCapture log_;
  FileManager* manager_ = nullptr;
};

}  // namespace packagetest
