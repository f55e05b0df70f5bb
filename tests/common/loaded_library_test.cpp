/*
 * Checks LoadedLibrary against a real fixture library and against paths that cannot load. A failed
 * Load throws InternalErrorException whose what() is "Could not load dynamic library ", the path,
 * ".  System Error: " and the system's text, cut at 128 bytes. Unload must throw rather than
 * release a reference it did not take, so another dlopen of the same library stays mapped.
 */
#include "common/loaded_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "common/base_exception.h"

namespace {

const std::string kLoadPrefix = "Could not load dynamic library ";
const std::string kSystemError = ".  System Error: ";

// Returns the failed Load's message and checks module() stays null; a load that succeeds is
// recorded as a test failure and gives empty text.
std::string LoadFailureText(const std::string& path) {
  base::LoadedLibrary library(path);
  try {
    library.Load();
  } catch (const base::InternalErrorException& e) {
    EXPECT_EQ(library.module(), nullptr);
    return e.what();
  }
  ADD_FAILURE() << "loading " << path << " did not throw";
  return {};
}

TEST(LoadedLibrary, LoadsFindsAndUnloadsARealLibrary) {
  base::LoadedLibrary library(FIXTURE_LIBRARY);
  library.Load();
  ASSERT_NE(library.module(), nullptr);
  auto hello = reinterpret_cast<int (*)()>(library.GetFunction("HelloNumber"));
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello(), 42);
  EXPECT_EQ(library.GetFunction("NoSuchFunction"), nullptr);
  EXPECT_NO_THROW(library.Unload());
}

TEST(LoadedLibrary, MissingFileThrowsWithTheSystemText) {
  const std::string path = "/no/a.pln";
  const std::string text = LoadFailureText(path);
  // rfind(..., 0) == 0 is a prefix test.
  ASSERT_EQ(text.rfind(kLoadPrefix + path + kSystemError, 0), 0u) << text;
  EXPECT_NE(text.find("No such file"), std::string::npos) << text;
}

TEST(LoadedLibrary, FileThatIsNotALibraryThrows) {
  const std::string text = LoadFailureText("/etc/hostname");
  EXPECT_EQ(text.rfind(kLoadPrefix + "/etc/hostname" + kSystemError, 0), 0u) << text;
  EXPECT_GT(text.size(), (kLoadPrefix + "/etc/hostname" + kSystemError).size());
}

TEST(LoadedLibrary, LongPathLeavesNoRoomForTheSystemText) {
  // The prefix is 31 bytes and the separator 17, so with an 80-byte path they fill 128 exactly and
  // the system text is cut away.
  const std::string path = "/" + std::string(79, 'p');  // 80 bytes
  const std::string text = LoadFailureText(path);
  EXPECT_EQ(text.size(), 128u);
  EXPECT_EQ(text, kLoadPrefix + path + kSystemError);
}

TEST(LoadedLibrary, UnloadWithoutLoadThrowsInsteadOfCrashing) {
  base::LoadedLibrary library("/nonexistent/b.pln");
  try {
    library.Unload();
    FAIL() << "no exception";
  } catch (const base::InternalErrorException& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Could not unload dynamic library /nonexistent/b.pln.  System Error: ", 0),
              0u);
  }
}

// Another reference keeps the library mapped, so an Unload too many would release that one.
TEST(LoadedLibrary, UnloadPastItsOwnLoadsThrowsAndLeavesOtherReferences) {
  void* other = dlopen(FIXTURE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(other, nullptr);
  base::LoadedLibrary library(FIXTURE_LIBRARY);
  library.Load();
  library.Load();
  EXPECT_NO_THROW(library.Unload());
  EXPECT_NO_THROW(library.Unload());
  try {
    library.Unload();
    ADD_FAILURE() << "no exception";
  } catch (const base::InternalErrorException& e) {
    // The fixture path may be long, so the expected text is cut at 128 bytes like what().
    const std::string text = std::string("Could not unload dynamic library ") + FIXTURE_LIBRARY +
                             ".  System Error: not loaded";
    EXPECT_EQ(std::string(e.what()), text.substr(0, 128));
  }
  EXPECT_NE(dlopen(FIXTURE_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);  // still mapped
  dlclose(other);  // the NOLOAD open's reference
  EXPECT_EQ(dlclose(other), 0);
}

TEST(LoadedLibrary, UnloadAfterTheLastReferenceThrows) {
  base::LoadedLibrary library(FIXTURE_LIBRARY);
  library.Load();
  library.Unload();
  // The first Unload matches the only Load; the second has nothing of its own to release.
  EXPECT_THROW(library.Unload(), base::InternalErrorException);
}

TEST(LastErrorText, FallsBackToErrno) {
  errno = ENOENT;
  EXPECT_NE(base::LastErrorText().find("No such file"), std::string::npos);
}

}  // namespace
