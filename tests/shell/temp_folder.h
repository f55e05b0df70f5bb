/*
 * Builds a name from the system temporary folder and a trailing XXXXXX, and mkdtemp turns it into
 * a new folder of its own. The destructor deletes that folder and everything written into it.
 * Write, Read and operator/ all name files relative to path_.
 */
#pragma once
// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orv_shell_XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern in place, so afterwards pattern holds the created
    // folder's name. On failure the test is only marked failed, and path_ keeps the unfilled
    // pattern.
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& content) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};
