/*
 * Checks PluginPathFor. A plain key names <root>/<key>/<key>.pln, including keys with dots and
 * non-ASCII keys. A key that is empty, made only of dots, or holds a slash or backslash gives no
 * path.
 */
#include "core/plugin_path.h"

#include <gtest/gtest.h>

namespace {

using Orv::Core::PluginPathFor;

TEST(PluginPath, PlainNameNamesTheLibraryInItsOwnFolder) {
  EXPECT_EQ(PluginPathFor("/opt/p/plugins", "demo"), "/opt/p/plugins/demo/demo.pln");
  EXPECT_EQ(PluginPathFor("/p", ".hidden"), "/p/.hidden/.hidden.pln");
  EXPECT_EQ(PluginPathFor("/p", "a.b"), "/p/a.b/a.b.pln");
  EXPECT_EQ(PluginPathFor("/p", "声音"), "/p/声音/声音.pln");
}

TEST(PluginPath, KeysThatAreNotPlainNamesNameNothing) {
  for (const char* key : {"", ".", "..", "...", "a/b", "a\\b", "/", "\\", "../x", "x/"}) {
    EXPECT_FALSE(PluginPathFor("/p", key).has_value()) << '"' << key << '"';
  }
}

}  // namespace
