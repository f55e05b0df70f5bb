// Plugins built outside the repository exactly as docs/plugins.md says, in C++ and in C, from
// its example sources and build commands with the program folder's sdk/, loaded by the real
// plugin core: answers, a push and a log line.
#include <filesystem>

#include "core/orv_core_pln_manager.h"
#include "core_test_support.h"
#include "support/child_process.h"
#include "support/doc_blocks.h"
#include "support/temp_folder.h"

namespace {

using coretest::Responses;
using coretest::Results;

struct AuthorCase {
  const char* name;
  const char* source;  // the tag of the source block, also its file name
  const char* build;   // the tag of the build command's block
};

class OutOfTreePlugin : public coretest::CoreTest,
                        public testing::WithParamInterface<AuthorCase> {};

TEST_P(OutOfTreePlugin, BuiltAsTheDocsSayItLoadsAnswersAndPushes) {
  const std::vector<DocBlock> blocks = ReadDocBlocks(ORV_SOURCE_DIR "/docs/plugins.md");
  const std::string file = GetParam().source;
  const DocBlock source = FindDocBlock(blocks, file.substr(file.rfind('.') + 1), file);
  const DocBlock build = FindDocBlock(blocks, "sh", GetParam().build);
  ASSERT_FALSE(source.text.empty());
  ASSERT_FALSE(build.text.empty());
  TempFolder author("orv-plugin-author");  // outside the source and build trees
  author.Write(file, source.text);
  // The files the program folder ships for plugin authors.
  Child compiler("/bin/sh", {"-c", "exec 2>&1\n" + build.text}, author.path(),
                 {std::string("SDK=") + ORV_SDK_DIR});
  const ChildResult built = compiler.Finish();
  ASSERT_EQ(built.waitStatus, 0) << built.output;
  ASSERT_TRUE(std::filesystem::exists(author / "hello.pln")) << built.output;

  Orv::Core::OrvCorePlnManager* host = Orv::Core::OrvCorePlnManager::GetInstance();
  const std::string uid = std::string("uid-later-") + GetParam().name;
  const std::u16string uid16(uid.begin(), uid.end());
  EXPECT_EQ(host->OnProcessMessage(author / "hello.pln", "greet", u"李"), u"hello, 李");
  EXPECT_EQ(host->OnProcessMessage(author / "hello.pln", "later", uid16 + u"|5"), u"soon");
  EXPECT_EQ(Results(Responses::WaitFor(uid, 1)), std::vector<std::u16string>{u"later: 5"});
  EXPECT_NE(coretest::HostLogText().find("hello plugin greeted"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Languages, OutOfTreePlugin,
                         testing::Values(AuthorCase{"Cpp", "hello_plugin.cpp", "build"},
                                         AuthorCase{"C", "hello_plugin.c", "build-c"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
