#pragma once
// A program folder for the scheme tests and benchmark: shell.ini with a package key, keyed stores
// under packages/ and data/, and a private session folder for the store lock.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "store_builder.h"
#include "support/temp_folder.h"

namespace schemetest {

constexpr char kPackageKey[] = "Pkg-Key-Tests-16";
constexpr char kDataKey[] = "data-store-key";

// Points $XDG_RUNTIME_DIR at a folder of this process before the store reader first runs.
inline void UseOwnSessionFolder() {
  static const TempFolder folder;
  static const bool set = setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1) == 0;
  if (!set) throw std::runtime_error("cannot set XDG_RUNTIME_DIR");
}

class ProgramFolder {
 public:
  ProgramFolder() {
    UseOwnSessionFolder();
    std::filesystem::create_directories(folder_ / "packages");
    std::filesystem::create_directories(folder_ / "data");
    folder_.Write("shell.ini", std::string("[ShellConfig]\nPackageKey=") + kPackageKey + "\n");
  }

  const std::string& path() const { return folder_.path(); }
  std::string File(const std::string& name) const { return folder_.File(name); }

  // A store under packages/ holding `files` (path inside the store, bytes).
  void Package(const std::string& name,
               const std::vector<std::pair<std::string, std::string>>& files) const {
    Write("packages/" + name, kPackageKey, files);
  }
  void DataStore(const std::vector<std::pair<std::string, std::string>>& files) const {
    Write("data/paper.npk", kDataKey, files);
  }
  void Write(const std::string& name, const std::string& key,
             const std::vector<std::pair<std::string, std::string>>& files) const {
    std::vector<fixture::StoreRow> rows;
    for (const auto& [path, bytes] : files) {
      for (auto& row : fixture::ChunkFile(path, bytes)) rows.push_back(std::move(row));
    }
    std::filesystem::create_directories(std::filesystem::path(folder_.File(name)).parent_path());
    fixture::WriteStore(folder_.File(name), key, rows);
  }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    folder_.Write(name, bytes);
  }

 private:
  TempFolder folder_{"orv-scheme"};
};

}  // namespace schemetest
