// Every example of docs/pages.md runs on an orva page of the real program, started as the page
// says, with its app.json; what each example writes to the console is what the page shows.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>

#include "harness.h"
#include "support/doc_blocks.h"
#include "support/temp_folder.h"

namespace {

constexpr char kKey[] = "Docs-Package-Key";

// The arguments after the program's name on the page's command line.
std::vector<std::string> StartArguments(const std::string& commandLine) {
  std::istringstream words(commandLine);
  std::vector<std::string> arguments;
  std::string word;
  words >> word;  // ./Marovane
  while (words >> word) arguments.push_back(word);
  return arguments;
}

// Each example in a block of its own, so their names never meet; a throw is reported.
std::string PageOf(const std::vector<DocBlock>& blocks) {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>";
  for (const DocBlock& block : blocks) {
    if (block.language != "js" || block.tag != "example") continue;
    page += "<script>{ try {\n" + block.text +
            "} catch (e) { console.log('EXAMPLE FAILED ' + e); } }</script>";
  }
  return page + "</body></html>";
}

class DocsExamplesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()) << "no Xvfb display"; }

  void PackPage(const std::string& html) {
    TempFolder source("orv-docs-page");
    source.Write("index.html", html);
    TempFolder keyFolder("orv-docs-key");
    keyFolder.Write("key", std::string(kKey) + "\n");
    const e2e::ToolResult packed = display_.Run({ORV_PACKER, "--key-file=" + keyFolder.File("key"),
                                                 source.path(), folder_.File("packages/docs.wpk")});
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
  }

  e2e::Display display_;
  e2e::ProgramFolder folder_;
};

TEST_F(DocsExamplesTest, PageExamplesWriteWhatTheDocsShow) {
  const std::vector<DocBlock> blocks = ReadDocBlocks(ORV_SOURCE_DIR "/docs/pages.md");
  const DocBlock appJson = FindDocBlock(blocks, "json", "app.json");
  const DocBlock start = FindDocBlock(blocks, "sh", "start");
  ASSERT_FALSE(appJson.text.empty());
  ASSERT_FALSE(start.text.empty());
  std::vector<std::string> expected;
  for (const DocBlock& block : blocks) {
    if (block.language != "text" || block.tag != "console") continue;
    std::istringstream lines(block.text);
    for (std::string line; std::getline(lines, line);) expected.push_back(line);
  }
  ASSERT_GE(expected.size(), 8u);

  folder_.Write("packages/app.json", appJson.text);
  PackPage(PageOf(blocks));
  folder_.WriteSettings({{"HomeUrl", {{"URL", "orva://package/docs.wpk/index.html"}}},
                         {"ShellConfig", {{"PackageKey", kKey}, {"WindowMaximize", "0"}}}});
  e2e::Program program(folder_, display_, StartArguments(start.text));
  for (const std::string& line : expected) {
    EXPECT_TRUE(folder_.WaitForEngineLog(line)) << line << "\n" << folder_.EngineLog();
  }
  EXPECT_EQ(folder_.EngineLog().find("EXAMPLE FAILED"), std::string::npos) << folder_.EngineLog();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1);
}

}  // namespace
