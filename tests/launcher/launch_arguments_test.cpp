/*
 * Checks three launcher helpers against tables of inputs and expected results: splitting UTF-16
 * text at any of a set of separator characters, taking the text after the first "://" of a launch
 * argument, and joining parameters into one text.
 */
#include "launch_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::u16string>;

// Leading, trailing and doubled separators yield no empty pieces, so ",,," and "" both give none;
// an empty separator set keeps the whole text as one piece.
TEST(SplitWstr, CutsAtEverySeparatorAndDropsEmptyPieces) {
  struct Case {
    std::u16string text;
    std::u16string separators;
    Pieces expected;
  };
  const std::vector<Case> cases = {
      {u"a,b,c", u",", {u"a", u"b", u"c"}},
      {u"a,,b", u",", {u"a", u"b"}},
      {u",a,", u",", {u"a"}},
      {u",,,", u",", {}},
      {u"", u",", {}},
      {u"abc", u",", {u"abc"}},
      {u"abc", u"", {u"abc"}},
      {u"a;b,c;;d", u",;", {u"a", u"b", u"c", u"d"}},
      {u" a\tb  c ", u" \t", {u"a", u"b", u"c"}},
      {u"你,好", u",", {u"你", u"好"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::SplitWstr(c.text, c.separators), c.expected);
  }
}

TEST(RestOfArgument, TakesTextAfterFirstSchemeMarkWithoutOneTrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"myapp://a,b/", "a,b"},
      {"myapp://a,b//", "a,b/"},
      {"myapp://b://c", "b://c"},
      {"myapp://x%20y", "x%20y"},
      {"://a", "a"},
      {"myapp://", ""},
      {"myapp:///", ""},
      {"myapp:/a", ""},
      {"ab", ""},
      {"a", ""},
      {"", ""},
      {"--shell-app-x=1", ""},
  };
  for (const auto& [argument, rest] : cases) {
    EXPECT_EQ(launcher::RestOfArgument(argument), rest) << "argument: " << argument;
  }
}

TEST(ParametersText, PutsOneBlankBeforeEachItem) {
  EXPECT_EQ(launcher::ParametersText({}), u"");
  EXPECT_EQ(launcher::ParametersText({u"--shell-app-user=demo", u"--shell-app-mode=exam"}),
            u" --shell-app-user=demo --shell-app-mode=exam");
  EXPECT_EQ(launcher::ParametersText({u"a b", u"c"}), u" a b c");
}

}  // namespace
