#include "packages/store_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(NormalizeStoreName, Cases) {
  const std::pair<const char*, const char*> cases[] = {{"/a//b\\/c/", "a\\b\\c\\"},
                                                       {"js/app.js", "js\\app.js"},
                                                       {"\\\\server\\x", "server\\x"},
                                                       {"A/../b/./C", "A\\..\\b\\.\\C"},
                                                       {"", ""},
                                                       {"///", ""},
                                                       {"a\\/\\/b", "a\\b"},
                                                       {"中文/名.html", "中文\\名.html"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(packages::NormalizeStoreName(in), out) << in;
}

TEST(NormalizeStoreName, LengthLimitCountsTheNormalizedForm) {
  const std::string longest(255, 'x');
  EXPECT_EQ(packages::NormalizeStoreName(longest.c_str()), longest);
  EXPECT_EQ(packages::NormalizeStoreName(("//" + longest).c_str()), longest);
  EXPECT_EQ(packages::NormalizeStoreName((longest + "y").c_str()), std::nullopt);
  const std::string folded = std::string(254, 'x') + "////";
  EXPECT_EQ(packages::NormalizeStoreName(folded.c_str()), std::string(254, 'x') + "\\");
}

TEST(NormalizeStorePath, KeepsItAbsoluteAndFoldsSlashRuns) {
  EXPECT_EQ(packages::NormalizeStorePath("/opt//m/packages///a.wpk"), "/opt/m/packages/a.wpk");
  EXPECT_EQ(packages::NormalizeStorePath("//server/a.wpk"), "/server/a.wpk");
  EXPECT_EQ(packages::NormalizeStorePath("rel/a.wpk"), "rel/a.wpk");
  EXPECT_EQ(packages::NormalizeStorePath(std::string(PATH_MAX, 'p').c_str()), std::nullopt);
}

}  // namespace
