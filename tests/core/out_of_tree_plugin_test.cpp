// A plugin built outside the repository exactly as docs/plugins.md says, from its example source
// and its one build command, loaded by the real plugin core: answers, a push and a log line.
#include <filesystem>

#include "core/orv_core_pln_manager.h"
#include "core_test_support.h"
#include "support/child_process.h"
#include "support/doc_blocks.h"
#include "support/temp_folder.h"

namespace {

using coretest::Responses;
using coretest::Results;

class OutOfTreePlugin : public coretest::CoreTest {};

TEST_F(OutOfTreePlugin, BuiltAsTheDocsSayItLoadsAnswersAndPushes) {
  const std::vector<DocBlock> blocks = ReadDocBlocks(ORV_SOURCE_DIR "/docs/plugins.md");
  const DocBlock source = FindDocBlock(blocks, "cpp", "hello_plugin.cpp");
  const DocBlock build = FindDocBlock(blocks, "sh", "build");
  ASSERT_FALSE(source.text.empty());
  ASSERT_FALSE(build.text.empty());
  TempFolder author("orv-plugin-author");  // outside the source and build trees
  author.Write("hello_plugin.cpp", source.text);
  Child compiler("/bin/sh", {"-c", "exec 2>&1\n" + build.text}, author.path(),
                 {std::string("MAROVANE=") + ORV_SOURCE_DIR});
  const ChildResult built = compiler.Finish();
  ASSERT_EQ(built.waitStatus, 0) << built.output;
  ASSERT_TRUE(std::filesystem::exists(author / "hello.pln")) << built.output;

  Orv::Core::OrvCorePlnManager* host = Orv::Core::OrvCorePlnManager::GetInstance();
  EXPECT_EQ(host->OnProcessMessage(author / "hello.pln", "greet", u"李"), u"hello, 李");
  EXPECT_EQ(host->OnProcessMessage(author / "hello.pln", "later", u"uid-later|5"), u"soon");
  EXPECT_EQ(Results(Responses::WaitFor("uid-later", 1)), std::vector<std::u16string>{u"later: 5"});
  EXPECT_NE(coretest::HostLogText().find("hello plugin greeted"), std::string::npos);
}

}  // namespace
