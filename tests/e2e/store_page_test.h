#pragma once
// Pages served from stores made by the packer, each reporting one JSON line per marker.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "page_test.h"
#include "support/temp_folder.h"

// The key of the stores these tests pack.
inline constexpr char kKey[] = "E2e-Package-Key1";

// (path in the store, bytes) for each file of a store.
using Files = std::vector<std::pair<std::string, std::string>>;

class StorePageTest : public e2e::PageTest {
 protected:
  // A store under the program folder made by the packer, from a folder holding `files`.
  void Pack(const std::string& store, const Files& files, const std::string& key = kKey) {
    TempFolder source("orv-e2e-pack");
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories(std::filesystem::path(source.File(path)).parent_path());
      source.Write(path, bytes);
    }
    TempFolder keyFolder("orv-e2e-key");
    keyFolder.Write("key", key + "\n");
    std::filesystem::create_directories(std::filesystem::path(folder_.File(store)).parent_path());
    const e2e::ToolResult packed = display_.Run(
        {ORV_PACKER, "--key-file=" + keyFolder.File("key"), source.path(), folder_.File(store)});
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
  }

  // The page's report `marker` as JSON, waited for.
  nlohmann::json Report(const std::string& marker) {
    const auto line = folder_.WaitForPageReport(marker + " ");
    if (!line) {
      ADD_FAILURE() << "no " << marker << " report; engine log:\n"
                    << folder_.EngineLog() << "\nPROGRAM\n"
                    << folder_.ProgramLog();
      return nlohmann::json();
    }
    nlohmann::json parsed = nlohmann::json::parse(*line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << *line;
    return parsed;
  }
};
