// The URL split, the route choice, package paths, local-file queries, the MIME rule and ranges.
#include "scheme/scheme_request.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using namespace Orv::Scheme;

struct SplitCase {
  const char* uri;
  const char* path;
  const char* query;
};

class SplitSchemeUrlTest : public ::testing::TestWithParam<SplitCase> {};

// The path runs from after the colon up to a '?' or '#'. The scheme matches in any case of its
// letters. A '#' that comes before the '?' leaves no query, and a URL of another scheme gives an
// empty path and query.
TEST_P(SplitSchemeUrlTest, PathRunsFromTheColonToTheQuery) {
  const SchemeUrl url = SplitSchemeUrl(GetParam().uri);
  EXPECT_EQ(url.path, GetParam().path);
  EXPECT_EQ(url.query, GetParam().query);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SplitSchemeUrlTest,
    ::testing::Values(SplitCase{"orva://copyright", "//copyright", ""},
                      SplitCase{"orva://copyright/", "//copyright/", ""},
                      SplitCase{"ORVA://package/a.wpk/i.html?x=1", "//package/a.wpk/i.html", "x=1"},
                      SplitCase{"orva://local?file=/a/b.png&v=2#top", "//local",
                                "file=/a/b.png&v=2"},
                      SplitCase{"orva://p/a#frag?not-query", "//p/a", ""},
                      SplitCase{"orva:", "", ""}, SplitCase{"http://package/a.wpk/x", "", ""}));

TEST(ChooseRouteTest, AboutOnlyForTheExactPath) {
  EXPECT_EQ(ChooseRoute("//copyright"), Route::kAbout);
  EXPECT_EQ(ChooseRoute("//copyright/"), Route::kLocal);
  EXPECT_EQ(ChooseRoute("//Copyright"), Route::kLocal);
  EXPECT_EQ(ChooseRoute("//package/app.wpk/index.html"), Route::kPackage);
  EXPECT_EQ(ChooseRoute("//x//package/index.html"), Route::kPackage);
  EXPECT_EQ(ChooseRoute("//package"), Route::kLocal);
  EXPECT_EQ(ChooseRoute(""), Route::kLocal);
}

struct PackageCase {
  const char* path;
  const char* package;
  const char* inner;
};

class SplitPackagePathTest : public ::testing::TestWithParam<PackageCase> {};

// The store name runs through ".wpk", and the file path is what follows it. With no ".wpk", the
// store is test.wpk.
TEST_P(SplitPackagePathTest, StoreThroughWpkFileAfterIt) {
  const PackageLocation location = SplitPackagePath(GetParam().path);
  EXPECT_EQ(location.package, GetParam().package);
  EXPECT_EQ(location.inner, GetParam().inner);
}

// "//abcdefgh" has 10 characters, the same length as "//package/". Dropping 10 characters from the
// start therefore leaves "//package/x.wpk/y".
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPackagePathTest,
    ::testing::Values(PackageCase{"//package/app.wpk/index.html", "app.wpk", "index.html"},
                      PackageCase{"//package/index.html", "test.wpk", "index.html"},
                      PackageCase{"//package/sub/app.wpk/js/a.min.js", "sub/app.wpk",
                                  "js/a.min.js"},
                      PackageCase{"//package/app.wpk", "app.wpk", ""},
                      PackageCase{"//package/app.wpk/", "app.wpk", ""},
                      PackageCase{"//package/", "test.wpk", ""},
                      // Cut at the prefix's length from the start, wherever the prefix was found.
                      PackageCase{"//abcdefgh//package/x.wpk/y", "//package/x.wpk", "y"}));

// Everything after the first dot, even in a folder part: in "css/site.css" the first dot comes
// before "css". A name with no dot is returned whole.
TEST(PackageExtensionTest, AfterTheFirstDot) {
  EXPECT_EQ(PackageExtension("a.min.js"), "min.js");
  EXPECT_EQ(PackageExtension("css/site.css"), "css");
  EXPECT_EQ(PackageExtension("README"), "README");
}

struct QueryCase {
  const char* query;
  const char* path;
  const char* extension;
};

class SplitLocalQueryTest : public ::testing::TestWithParam<QueryCase> {};

// The extension is found even where the path is not: "a=1&f=/a.txt" gives the path "1" but the
// extension "txt". A query with no '=' gives no path. A file with no dot gives no extension.
TEST_P(SplitLocalQueryTest, PathFromFirstEqualsToLastAmpersand) {
  const LocalQuery local = SplitLocalQuery(GetParam().query);
  EXPECT_EQ(local.path, GetParam().path);
  EXPECT_EQ(local.extension, GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(Queries, SplitLocalQueryTest,
                         ::testing::Values(QueryCase{"file=/a/b.png", "/a/b.png", "png"},
                                           QueryCase{"x=/a/b.png", "/a/b.png", "png"},
                                           QueryCase{"f=/a.txt&v=1", "/a.txt", "txt"},
                                           QueryCase{"a=1&f=/a.txt", "1", "txt"},
                                           QueryCase{"/a/b.png", "", "png"}, QueryCase{"", "", ""},
                                           QueryCase{"file=/a/b", "/a/b", ""}));

// The empty extension and an unknown one both give an empty type.
TEST(MimeTypeTest, SystemDatabaseByExtension) {
  EXPECT_EQ(MimeTypeForExtension("html"), "text/html");
  EXPECT_EQ(MimeTypeForExtension("css"), "text/css");
  EXPECT_EQ(MimeTypeForExtension("png"), "image/png");
  EXPECT_EQ(MimeTypeForExtension("wav"), "audio/x-wav");
  // The longest known suffix of the part's extension wins.
  EXPECT_EQ(MimeTypeForExtension("min.js"), MimeTypeForExtension("js"));
  EXPECT_FALSE(MimeTypeForExtension("js").empty());
  EXPECT_EQ(MimeTypeForExtension(""), "");
  EXPECT_EQ(MimeTypeForExtension("no-such-extension-xyz"), "");
}

struct TypeCase {
  const char* extension;
  const char* type;
};

class WebMimeTypeTest : public ::testing::TestWithParam<TypeCase> {};

// The web platform's types come from the program's own table, whatever the machine's database
// says or lacks; any case of the letters, and after a longer part's last '.'.
TEST_P(WebMimeTypeTest, TheProgramsOwnTableAnswers) {
  const std::string extension = GetParam().extension;
  EXPECT_EQ(MimeTypeForExtension(extension), GetParam().type);
  std::string upper = extension;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(MimeTypeForExtension(upper), GetParam().type);
  EXPECT_EQ(MimeTypeForExtension("chunk.min." + extension), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Types, WebMimeTypeTest,
    ::testing::Values(
        TypeCase{"html", "text/html"}, TypeCase{"js", "text/javascript"},
        TypeCase{"mjs", "text/javascript"}, TypeCase{"css", "text/css"},
        TypeCase{"json", "application/json"}, TypeCase{"map", "application/json"},
        TypeCase{"wasm", "application/wasm"}, TypeCase{"svg", "image/svg+xml"},
        TypeCase{"png", "image/png"}, TypeCase{"jpg", "image/jpeg"}, TypeCase{"jpeg", "image/jpeg"},
        TypeCase{"gif", "image/gif"}, TypeCase{"webp", "image/webp"},
        TypeCase{"avif", "image/avif"}, TypeCase{"ico", "image/x-icon"},
        TypeCase{"bmp", "image/bmp"}, TypeCase{"woff", "font/woff"},
        TypeCase{"woff2", "font/woff2"}, TypeCase{"ttf", "font/ttf"}, TypeCase{"otf", "font/otf"},
        TypeCase{"wav", "audio/x-wav"}, TypeCase{"mp3", "audio/mpeg"}, TypeCase{"ogg", "audio/ogg"},
        TypeCase{"oga", "audio/ogg"}, TypeCase{"opus", "audio/ogg"}, TypeCase{"flac", "audio/flac"},
        TypeCase{"m4a", "audio/mp4"}, TypeCase{"aac", "audio/aac"}, TypeCase{"mp4", "video/mp4"},
        TypeCase{"m4v", "video/mp4"}, TypeCase{"webm", "video/webm"}, TypeCase{"vtt", "text/vtt"},
        TypeCase{"txt", "text/plain"}, TypeCase{"xml", "text/xml"},
        TypeCase{"pdf", "application/pdf"}, TypeCase{"webmanifest", "application/manifest+json"},
        TypeCase{"zip", "application/zip"}));

// What the table lacks still comes from the machine's database, by its longest known suffix.
TEST(MimeTypeTest, TheSystemDatabaseAnswersTheRest) {
  // "tar.gz" gets its type from the machine's database, through its longest known suffix. "wasmx"
  // is in neither the table nor the database. "js." ends in a dot and so has nothing after it to
  // match.
  EXPECT_EQ(MimeTypeForExtension("tar.gz"), "application/x-compressed-tar");
  EXPECT_EQ(MimeTypeForExtension("wasmx"), "");
  EXPECT_EQ(MimeTypeForExtension("js."), "");
}

// Only a whole ".." between separators counts, and '/' and '\' are both separators. "..b", "b.."
// and "." do not count.
TEST(HasParentComponentTest, OnlyWholeComponents) {
  EXPECT_TRUE(HasParentComponent(".."));
  EXPECT_TRUE(HasParentComponent("/a/../b"));
  EXPECT_TRUE(HasParentComponent("a\\..\\b"));
  EXPECT_TRUE(HasParentComponent("a/.."));
  EXPECT_FALSE(HasParentComponent("a/..b/c"));
  EXPECT_FALSE(HasParentComponent("a/b.."));
  EXPECT_FALSE(HasParentComponent("/a/./b"));
}

struct RangeCase {
  const char* header;
  uint64_t size;
  // -1 means the header is ignored and the whole file is served, 0 means a 416, and 1 means the
  // start and count must match.
  int expect;  // -1 ignored, 0 unsatisfiable, 1 satisfiable
  uint64_t start;
  uint64_t count;
};

class RangeTest : public ::testing::TestWithParam<RangeCase> {};

// Parsing does not need the file size. Only resolving against the size decides whether a range can
// be met, and a range that can be met never runs past the end.
TEST_P(RangeTest, ParsedAndResolved) {
  const RangeCase& c = GetParam();
  const std::optional<RangeSpec> spec = ParseRangeHeader(c.header);
  if (c.expect < 0) {
    EXPECT_FALSE(spec.has_value());
    return;
  }
  ASSERT_TRUE(spec.has_value());
  const ResolvedRange range = ResolveRange(*spec, c.size);
  EXPECT_EQ(range.satisfiable, c.expect == 1);
  if (range.satisfiable) {
    EXPECT_EQ(range.start, c.start);
    EXPECT_EQ(range.count, c.count);
    EXPECT_LE(range.start + range.count, c.size);
  }
}

// Worked cases: "-5000" on 1000 bytes gives the whole file (0, 1000). "900-5000" is cut to 100
// bytes. "-0" and any range on a zero-length file are unsatisfiable. A start too large for a
// number is unsatisfiable, while such an end is cut to the file end. A reversed range, a list, a
// '+' sign, another unit and the empty header are ignored. Spaces around the parts are allowed.
INSTANTIATE_TEST_SUITE_P(
    Headers, RangeTest,
    ::testing::Values(
        RangeCase{"bytes=100-", 1000, 1, 100, 900}, RangeCase{"bytes=100-199", 1000, 1, 100, 100},
        RangeCase{"bytes=0-0", 1000, 1, 0, 1}, RangeCase{"bytes=900-5000", 1000, 1, 900, 100},
        RangeCase{"bytes=-500", 1000, 1, 500, 500}, RangeCase{"bytes=-5000", 1000, 1, 0, 1000},
        RangeCase{" bytes = 12 - ", 1000, 1, 12, 988}, RangeCase{"bytes=1000-", 1000, 0, 0, 0},
        RangeCase{"bytes=-0", 1000, 0, 0, 0}, RangeCase{"bytes=0-", 0, 0, 0, 0},
        RangeCase{"bytes=-1", 0, 0, 0, 0},
        RangeCase{"bytes=99999999999999999999999-", 1000, 0, 0, 0},
        RangeCase{"bytes=5-99999999999999999999999", 1000, 1, 5, 995},
        RangeCase{"bytes=5", 1000, -1, 0, 0}, RangeCase{"bytes=", 1000, -1, 0, 0},
        RangeCase{"bytes=-", 1000, -1, 0, 0}, RangeCase{"bytes=200-100", 1000, -1, 0, 0},
        RangeCase{"bytes=0-1,5-6", 1000, -1, 0, 0}, RangeCase{"bytes=a-b", 1000, -1, 0, 0},
        RangeCase{"bytes=+5-", 1000, -1, 0, 0}, RangeCase{"items=0-5", 1000, -1, 0, 0},
        RangeCase{"", 1000, -1, 0, 0}));

// The last index is start + count − 1, so 100 + 900 − 1 gives 999. A default, unsatisfiable range
// gives the "*" form with the size.
TEST(ContentRangeTest, Forms) {
  EXPECT_EQ(ContentRangeValue({true, 100, 900}, 1000), "bytes 100-999/1000");
  EXPECT_EQ(ContentRangeValue({}, 1000), "bytes */1000");
}

}  // namespace
