/*
 * Checks the two normalizers. NormalizeStoreName turns an entry name into backslash form: it drops
 * leading separators and folds any run of '/' and '\' into one backslash. NormalizeStorePath folds
 * repeated slashes and '.' parts of a file path but keeps '..'. Both return nullopt when the
 * normalized form is over its limit, 255 characters for names and PATH_MAX - 1 for paths. The
 * limit is counted after folding, so a long input that shrinks still passes.
 */
#include "packages/store_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(NormalizeStoreName, Cases) {
  // Worked example for "/a//b\/c/": the leading '/' goes, "//" and "\/" each become one backslash,
  // and the trailing '/' stays as a backslash, giving "a\b\c\". Parts named "." and ".." are kept
  // as they are, and an input of only separators becomes "".
  const std::pair<const char*, const char*> cases[] = {{"/a//b\\/c/", "a\\b\\c\\"},
                                                       {"js/app.js", "js\\app.js"},
                                                       {"\\\\server\\x", "server\\x"},
                                                       {"A/../b/./C", "A\\..\\b\\.\\C"},
                                                       {"", ""},
                                                       {"///", ""},
                                                       {"a\\/\\/b", "a\\b"},
                                                       {"中文/名.html", "中文\\名.html"}};
  // The structured binding takes each input and expected pair, and "<< in" names the input of a
  // failing case.
  for (const auto& [in, out] : cases) EXPECT_EQ(packages::NormalizeStoreName(in), out) << in;
}

TEST(NormalizeStoreName, LengthLimitCountsTheNormalizedForm) {
  // 255 characters is accepted unchanged, and one more character gives nullopt.
  const std::string longest(255, 'x');
  EXPECT_EQ(packages::NormalizeStoreName(longest.c_str()), longest);
  EXPECT_EQ(packages::NormalizeStoreName(("//" + longest).c_str()), longest);
  EXPECT_EQ(packages::NormalizeStoreName((longest + "y").c_str()), std::nullopt);
  // This is 258 characters before folding. The four slashes fold to one backslash, giving 255
  // characters, so it is still accepted.
  const std::string folded = std::string(254, 'x') + "////";
  EXPECT_EQ(packages::NormalizeStoreName(folded.c_str()), std::string(254, 'x') + "\\");
}

TEST(NormalizeStorePath, EverySpellingOfOnePathHasOneForm) {
  // Only '.' parts and repeated slashes are removed. A path of only dots and slashes becomes "/"
  // when absolute and "." when relative. A trailing separator is kept as one '/', and the empty
  // path stays empty rather than being refused.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/m/packages/a.wpk", "/opt/m/packages/a.wpk"},
      {"/opt//m/packages///a.wpk", "/opt/m/packages/a.wpk"},
      {"//server/a.wpk", "/server/a.wpk"},
      {"/opt/m/packages/./a.wpk", "/opt/m/packages/a.wpk"},
      {"/opt/m/packages/././a.wpk", "/opt/m/packages/a.wpk"},
      {"/opt/m/packages/.//./a.wpk", "/opt/m/packages/a.wpk"},
      {"/./opt/.//m/packages//.///a.wpk", "/opt/m/packages/a.wpk"},
      {"rel/a.wpk", "rel/a.wpk"},
      {"./rel/./a.wpk", "rel/a.wpk"},
      {".//a.wpk", "a.wpk"},
      // ".." stays: a link before it may lead elsewhere.
      {"/opt/m/../a.wpk", "/opt/m/../a.wpk"},
      {"/opt/./m/.././/a.wpk", "/opt/m/../a.wpk"},
      {"../a.wpk", "../a.wpk"},
      // Names that only begin or end with a dot are names; so is a backslash on disk.
      {"/p/.a.wpk/..b/c./...", "/p/.a.wpk/..b/c./..."},
      {"/p/a\\.\\b.wpk", "/p/a\\.\\b.wpk"},
      // A folder stays a folder.
      {"/p/a.wpk/", "/p/a.wpk/"},
      {"/p/a.wpk/.", "/p/a.wpk/"},
      {"/p/a.wpk/.//", "/p/a.wpk/"},
      {"/", "/"},
      {"/./", "/"},
      {"//.", "/"},
      {".", "."},
      {"././/", "."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(packages::NormalizeStorePath(in), std::optional<std::string>(out)) << in;
  }
}

TEST(NormalizeStorePath, LengthLimitCountsTheNormalizedForm) {
  // PATH_MAX - 1 characters is accepted and PATH_MAX is refused. The "././/" prefix folds away
  // before the count, so it does not push the path over.
  const std::string longest(PATH_MAX - 1, 'p');
  EXPECT_EQ(packages::NormalizeStorePath(longest.c_str()), longest);
  EXPECT_EQ(packages::NormalizeStorePath(("././/" + longest).c_str()), longest);
  EXPECT_EQ(packages::NormalizeStorePath((longest + "p").c_str()), std::nullopt);
}

}  // namespace
