/*
 * Checks that a base exception's what() keeps at most the first 128 bytes of its message while
 * Text() keeps all of it, through copying and assignment, and that it can be caught as
 * std::exception.
 */
#include "common/base_exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BaseException, KeepsAtMost128Bytes) {
  const std::string longText(200, 'x');
  base::InternalErrorException e(longText);
  EXPECT_EQ(std::string(e.what()), longText.substr(0, 128));
  EXPECT_EQ(std::string(base::Exception("short").what()), "short");
  EXPECT_EQ(std::string(base::Exception("").what()), "");
  // Exactly 128 bytes is the boundary and comes back whole.
  EXPECT_EQ(std::string(base::Exception(std::string(128, 'y')).what()), std::string(128, 'y'));
}

TEST(BaseException, TextKeepsTheWholeMessageThroughCopies) {
  const std::string longText = std::string(150, 'p') + ": undefined symbol: g_pfnPlnExecCallback";
  base::InternalErrorException e(longText);
  EXPECT_EQ(std::string(e.Text()), longText);
  base::InternalErrorException copy(e);
  EXPECT_EQ(std::string(copy.Text()), longText);
  base::InternalErrorException assigned("other");
  EXPECT_STREQ(assigned.Text(), "other");
  assigned = e;
  EXPECT_EQ(std::string(assigned.Text()), longText);
  // The message starts with 150 'p's, so what() is 128 'p's while Text() still ends with the full
  // suffix.
  EXPECT_EQ(std::string(assigned.what()), longText.substr(0, 128));
}

TEST(BaseException, CopiesKeepTheText) {
  base::InternalErrorException original("plugin failed");
  base::InternalErrorException copy(original);
  EXPECT_STREQ(copy.what(), "plugin failed");
  base::InternalErrorException assigned("other");
  assigned = original;
  EXPECT_STREQ(assigned.what(), "plugin failed");
}

TEST(BaseException, CaughtAsStandardException) {
  try {
    throw base::InternalErrorException("thrown");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "thrown");
  }
}

}  // namespace
