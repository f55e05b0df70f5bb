// A store named by many spellings of its path is opened once: one connection, one descriptor,
// one key derivation; every spelling still reads the store's bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "scheme/client_scheme_handler.h"
#include "scheme/rpk_password.h"
#include "scheme_test_support.h"
#include "store_builder.h"
#include "support/store_spellings.h"

namespace {

using namespace Orv::Scheme;
using Orv::Adapter::ClientSchemeHandler;
using Orv::Adapter::SetRpkPwd;

class StoreSpellingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = std::make_shared<SchemeSettings>();
    settings->layout = common::ProgramLayout::Of(program_.path());
    settings->packageKey = schemetest::kPackageKey;
    settings_ = settings;
    SetRpkPwd(schemetest::kDataKey);
  }

  // The body served for `uri`, after its stores were opened ahead as the program does at start.
  std::optional<std::string> Serve(const std::string& uri) {
    ClientSchemeHandler handler(settings_);
    handler.OpenStoresFor(uri);
    SchemeAnswer answer = handler.ProcessRequest(uri);
    if (!answer.found) return std::nullopt;
    ResponsePlan plan = PlanResponse(answer, std::nullopt);
    return ReadPlannedBody(answer, plan);
  }

  schemetest::ProgramFolder program_;
  std::shared_ptr<const SchemeSettings> settings_;
};

TEST_F(StoreSpellingsTest, OneStoreIsOpenedOnceWhateverItsSpelling) {
  const std::string bytes = fixture::PatternBytes(3000, 5);
  program_.Package("app.wpk", {{"data.bin", bytes}});
  program_.DataStore({{"other.bin", "x"}});
  std::filesystem::create_directories(program_.File("packages/sub"));
  const std::string store = program_.File("packages/app.wpk");
  ASSERT_EQ(storetest::DescriptorsOn(getpid(), store), 0);
  for (const std::string& spelling : storetest::StoreSpellings("app.wpk", 150)) {
    EXPECT_EQ(Serve("orva://package/" + spelling + "/data.bin"), bytes) << spelling;
  }
  EXPECT_EQ(storetest::DescriptorsOn(getpid(), store), 1);
  // A store name through ".." is refused, even one that leads back to the same store.
  EXPECT_EQ(Serve("orva://package/sub%2F..%2Fapp.wpk/data.bin"), std::nullopt);
  EXPECT_EQ(Serve("orva://package/sub/../app.wpk/data.bin"), std::nullopt);
  EXPECT_EQ(storetest::DescriptorsOn(getpid(), store), 1);
}

}  // namespace
