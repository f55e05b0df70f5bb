// The routes against real keyed stores and real local files, and the HTTP form of each answer.
#include "scheme/client_scheme_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "scheme/rpk_password.h"
#include "scheme/scheme_request.h"
#include "scheme_test_support.h"
#include "shell/log_capture.h"

namespace {

using namespace Orv::Scheme;
using Orv::Adapter::ClientSchemeHandler;
using Orv::Adapter::SetRpkPwd;
using schemetest::ProgramFolder;

// The HTTP form of one answer as these tests check it: the status, the MIME type, the headers
// gathered into a map by name, and the body as text.
struct Answer {
  int status = 0;
  std::string mimeType;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Each test gets its own ProgramFolder, so stores and files written by one test are not seen by
// another.
class ClientSchemeHandlerTest : public ::testing::Test {
 protected:
  // The settings point the layout at this test's folder. SetRpkPwd runs again before every test,
  // so a key that one test sets does not carry into the next.
  void SetUp() override {
    auto settings = std::make_shared<SchemeSettings>();
    settings->layout = common::ProgramLayout::Of(program_.path());
    settings->packageKey = schemetest::kPackageKey;
    settings->aboutPage = "<html>about</html>";
    settings_ = settings;
    SetRpkPwd(schemetest::kDataKey);
  }

  Answer Fetch(const std::string& uri, std::optional<std::string> range = std::nullopt) {
    // A new handler for each request, so no state carries from one fetch to the next.
    SchemeAnswer answer = ClientSchemeHandler(settings_).ProcessRequest(uri);
    ResponsePlan plan = PlanResponse(answer, range);
    Answer result;
    result.body = ReadPlannedBody(answer, plan).value_or("<none>");
    result.status = plan.status;
    result.mimeType = plan.mimeType;
    for (const auto& [name, value] : plan.headers) result.headers[name] = value;
    return result;
  }

  ProgramFolder program_;
  std::shared_ptr<const SchemeSettings> settings_;
};

// The about page answers only the exact URL. With a trailing slash the local-file route is chosen,
// and its empty query gives a 200 with no body and no MIME type. The prefix check on the type lets
// a parameter such as a charset follow "text/html".
TEST_F(ClientSchemeHandlerTest, AboutPageOnlyForTheExactUrl) {
  Answer about = Fetch("orva://copyright");
  EXPECT_EQ(about.status, 200);
  EXPECT_EQ(about.body, "<html>about</html>");
  EXPECT_EQ(about.mimeType.rfind("text/html", 0), 0u);
  Answer slash = Fetch("orva://copyright/");
  EXPECT_EQ(slash.status, 200);  // the local-file route with an empty query
  EXPECT_EQ(slash.body, "");
  EXPECT_EQ(slash.mimeType, "");
}

// The store is named in the path. With no ".wpk" part, the default test.wpk is used. Names held
// with backslashes are asked for with forward slashes. A store may sit in a subfolder under
// packages.
TEST_F(ClientSchemeHandlerTest, PackageFilesByStoreAndDefaultStore) {
  program_.Package("app.wpk", {{"index.html", "<p>app</p>"}, {"js\\a.min.js", "var a;"}});
  program_.Package("test.wpk", {{"index.html", "<p>test</p>"}});
  program_.Package("sub/deep.wpk", {{"css\\site.css", "p{}"}});
  Answer app = Fetch("orva://package/app.wpk/index.html");
  EXPECT_EQ(app.status, 200);
  EXPECT_EQ(app.body, "<p>app</p>");
  EXPECT_EQ(app.mimeType, "text/html");
  // Same file name in another store: never the bytes of the first one.
  EXPECT_EQ(Fetch("orva://package/index.html").body, "<p>test</p>");
  Answer js = Fetch("orva://package/app.wpk/js/a.min.js");
  EXPECT_EQ(js.body, "var a;");
  EXPECT_FALSE(js.mimeType.empty());
  EXPECT_EQ(Fetch("orva://package/sub/deep.wpk/css/site.css").mimeType, "text/css");
  // A missing file is still a full 404 answer: it keeps the MIME type taken from the extension, a
  // zero Content-Length, byte ranges and an open CORS origin.
  Answer missing = Fetch("orva://package/app.wpk/nothing.png");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.mimeType, "image/png");
  EXPECT_EQ(missing.headers["Content-Length"], "0");
  EXPECT_EQ(missing.headers["Accept-Ranges"], "bytes");
  EXPECT_EQ(missing.headers["Access-Control-Allow-Origin"], "*");
}

// A start page that cannot be served: the Part's line stays, and one more names the store and
// which of the causes it was.
TEST_F(ClientSchemeHandlerTest, AFileThatCannotBeServedSaysWhy) {
  program_.Package("app.wpk", {{"index.html", "<p>app</p>"}});
  // Written with another key, so the PackageKey from the settings cannot open it.
  program_.Write("packages/other.wpk", "Another-Key-16ch", {{"index.html", "<p>other</p>"}});
  // A plain text file with a store's name gets the same cause as a wrong key.
  program_.WriteFile("packages/plain.wpk", "this is not a database, only text");
  // The folder keeps its trailing slash, because the failure text puts the store name right after
  // it.
  const std::string packages = program_.File("packages/");
  struct Case {
    const char* store;
    const char* name;
    const char* cause;
  } cases[] = {
      {"missing.wpk", "index.html", "the store is missing or unreadable"},
      {"other.wpk", "index.html",
       "the key does not open the store (a wrong PackageKey, or not a store)"},
      {"plain.wpk", "index.html",
       "the key does not open the store (a wrong PackageKey, or not a store)"},
      {"app.wpk", "none.html", "the store does not hold the file"},
  };
  // Each case gets a fresh LogCapture, so a log line is only found if this request wrote it.
  for (const Case& c : cases) {
    const LogCapture log;
    const SchemeAnswer answer = ClientSchemeHandler(settings_).ProcessRequest(
        std::string("orva://package/") + c.store + "/" + c.name);
    EXPECT_FALSE(answer.found) << c.store;
    // For example: "index.html cannot be served from <folder>/packages/missing.wpk: the store is
    // missing or unreadable". The log must hold this text at error level after the handler's tag,
    // ending in a newline.
    const std::string failure =
        std::string(c.name) + " cannot be served from " + packages + c.store + ": " + c.cause;
    EXPECT_EQ(answer.failure, failure);
    EXPECT_NE(log.Text().find(":ERROR:"), std::string::npos) << c.store;
    EXPECT_NE(log.Text().find("【ClientSchemeHandler】" + failure + "\n"), std::string::npos)
        << log.Text();
  }
  // A file that is served leaves the failure empty.
  EXPECT_EQ(
      ClientSchemeHandler(settings_).ProcessRequest("orva://package/app.wpk/index.html").failure,
      "");
}

// A store cut short opens with its key, and SQLite finds its content malformed: that is told
// apart from a key that does not open it. Each cause has its own words for the window.
TEST_F(ClientSchemeHandlerTest, ADamagedStoreIsNotBlamedOnTheKey) {
  // Four MiB of content makes the store large enough that halving its file cuts into the stored
  // data and not only its end.
  const std::string big = fixture::PatternBytes(4 * 1048576, 5);
  program_.Package("cut.wpk", {{"index.html", "<p>cut</p>"}, {"media\\big.bin", big}});
  const std::string store = program_.File("packages/cut.wpk");
  // The store keeps its first half. It still opens with the right key, but reading the large file
  // finds malformed content.
  std::filesystem::resize_file(store, std::filesystem::file_size(store) / 2);
  program_.Write("other.wpk", "Another-Key-16ch", {{"index.html", "<p>other</p>"}});
  const std::string packages = program_.File("packages/");
  const SchemeAnswer cut =
      ClientSchemeHandler(settings_).ProcessRequest("orva://package/cut.wpk/media/big.bin");
  EXPECT_FALSE(cut.found);
  EXPECT_EQ(cut.failure, "media/big.bin cannot be served from " + packages +
                             "cut.wpk: the store is damaged or incomplete (the key opens it, its "
                             "content is malformed)");
  // The notices of all failures go into a set. Its size of 5 at the end means that no two of the
  // five causes share the same window text: damaged, wrong key, missing, a ".." store path, and a
  // file the store does not hold.
  std::set<std::string> notices{cut.notice};
  for (const char* uri :
       {"orva://package/other.wpk/index.html", "orva://package/missing.wpk/index.html",
        "orva://package/../x.wpk/index.html"}) {
    const SchemeAnswer answer = ClientSchemeHandler(settings_).ProcessRequest(uri);
    EXPECT_FALSE(answer.found) << uri;
    // Each notice has, after a newline, the line that asks the user to check something.
    EXPECT_NE(answer.notice.find("\n请检查："), std::string::npos) << uri << answer.notice;
    notices.insert(answer.notice);
  }
  // The store is added only now, so the request for no.html fails because of the missing file and
  // not the missing store.
  program_.Package("app.wpk", {{"index.html", "<p>app</p>"}});
  notices.insert(
      ClientSchemeHandler(settings_).ProcessRequest("orva://package/app.wpk/no.html").notice);
  EXPECT_EQ(notices.size(), 5u);
  EXPECT_NE(cut.notice.find("已损坏或不完整"), std::string::npos) << cut.notice;
}

// A local file that cannot be read stays an empty answer for a page, and has words for a window.
TEST_F(ClientSchemeHandlerTest, ALocalFileThatCannotBeReadHasANotice) {
  // A local file that can be read gives no notice.
  program_.WriteFile("page.html", "<p>local</p>");
  const std::string readable = program_.File("page.html");
  EXPECT_EQ(ClientSchemeHandler(settings_).ProcessRequest("orva://local?file=" + readable).notice,
            "");
  for (const std::string& path : {program_.File("none.html"), program_.File("packages"),
                                  program_.File("packages/../page.html")}) {
    for (const std::string& uri :
         {"orva://local?file=" + path, "orva://package/app.wpk/<file>" + path}) {
      SchemeAnswer answer = ClientSchemeHandler(settings_).ProcessRequest(uri);
      // The answer still counts as found and carries a body of zero bytes. The page gets an empty
      // answer, and the notice holds the words for the window.
      EXPECT_TRUE(answer.found) << uri;
      // ASSERT stops the case before Size() would be called on a null body.
      ASSERT_TRUE(answer.body) << uri;
      EXPECT_EQ(answer.body->Size(), 0u) << uri;
      EXPECT_NE(answer.notice.find("\n请检查："), std::string::npos) << uri << answer.notice;
    }
  }
}

// The 123 extra bytes make the file size a poor fit for 1 MiB steps.
TEST_F(ClientSchemeHandlerTest, RangesOnStoreFilesReadTheRightBytes) {
  const std::string big = fixture::PatternBytes(3 * 1048576 + 123, 7);
  program_.Package("app.wpk", {{"media\\big.bin", big}, {"k.txt", std::string(1000, 'k')}});
  // The range runs from 100 to the end of 1000 bytes: 1000 − 100 = 900 bytes, and the last index
  // is 999.
  Answer tail = Fetch("orva://package/app.wpk/k.txt", "bytes=100-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.headers["Content-Length"], "900");
  EXPECT_EQ(tail.headers["Content-Range"], "bytes 100-999/1000");
  // Across chunk boundaries, and the suffix form.
  Answer across = Fetch("orva://package/app.wpk/media/big.bin", "bytes=1048000-2097999");
  EXPECT_EQ(across.status, 206);
  EXPECT_EQ(across.body, big.substr(1048000, 1050000));
  // The suffix form gives the last 200 bytes.
  Answer last = Fetch("orva://package/app.wpk/media/big.bin", "bytes=-200");
  EXPECT_EQ(last.body, big.substr(big.size() - 200));
  EXPECT_EQ(Fetch("orva://package/app.wpk/media/big.bin").body, big);
  // A start equal to the size is past the end: 416, a Content-Range with "*", and no body.
  Answer beyond = Fetch("orva://package/app.wpk/k.txt", "bytes=1000-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["Content-Range"], "bytes */1000");
  EXPECT_EQ(beyond.body, "");
  // Malformed and multiple ranges are ignored: the whole file.
  for (const char* ignored : {"bytes=0-1,5-6", "bytes=x-", "bytes=5", "lines=1-2"}) {
    // Each of these gives a 200 with all 1000 bytes.
    Answer whole = Fetch("orva://package/app.wpk/k.txt", std::string(ignored));
    EXPECT_EQ(whole.status, 200) << ignored;
    EXPECT_EQ(whole.body.size(), 1000u) << ignored;
  }
  // The missing file decides the answer before the range is looked at.
  EXPECT_EQ(Fetch("orva://package/app.wpk/none.txt", "bytes=0-").status, 404);
}

// The store app.wpk does not hold docs/paper.pdf. The file is served from the data store, which
// opens only with the key set through SetRpkPwd.
TEST_F(ClientSchemeHandlerTest, DataStoreWithThePagesKeyAndRanges) {
  program_.Package("app.wpk", {{"index.html", "x"}});
  const std::string paper = fixture::PatternBytes(5000, 3);
  program_.DataStore({{"docs\\paper.pdf", paper}});
  SetRpkPwd("wrong key");
  // With a wrong key, the data store refuses and the file is a 404.
  EXPECT_EQ(Fetch("orva://package/app.wpk/docs/paper.pdf").status, 404);
  SetRpkPwd(schemetest::kDataKey);  // a refused store is tried again with the next key
  Answer whole = Fetch("orva://package/app.wpk/docs/paper.pdf");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, paper);
  EXPECT_EQ(whole.mimeType, "application/pdf");
  // bytes=10-19 gives ten bytes from offset 10.
  Answer part = Fetch("orva://package/app.wpk/docs/paper.pdf", "bytes=10-19");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, paper.substr(10, 10));
}

TEST_F(ClientSchemeHandlerTest, LocalFilesThroughBothRoutes) {
  program_.WriteFile("clip.txt", "0123456789");
  const std::string file = program_.File("clip.txt");
  Answer local = Fetch("orva://local?file=" + file);
  EXPECT_EQ(local.status, 200);
  EXPECT_EQ(local.body, "0123456789");
  EXPECT_EQ(local.mimeType, "text/plain");
  // SplitLocalQuery takes the path from the first '=' up to the last '&'. Here the path is "1",
  // which is no readable file, so the body is empty.
  EXPECT_EQ(Fetch("orva://local?a=1&f=" + file).body, "");  // the path is "1"
  // The path ends at the last '&', so "&v=2" is dropped and the file is still read.
  Answer ranged = Fetch("orva://local?file=" + file + "&v=2", "bytes=2-4");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, "234");
  // The marker is percent-encoded here, so it is decoded before it is recognised. "bytes=-3" gives
  // the last three bytes of "0123456789".
  Answer marked = Fetch("orva://package/app.wpk/%3Cfile%3E" + file, "bytes=-3");
  EXPECT_EQ(marked.status, 206);
  EXPECT_EQ(marked.body, "789");
  // The type is worked out as for a store file name, from the text after the first dot of the
  // whole marked name.
  EXPECT_EQ(marked.mimeType, MimeTypeForExtension(PackageExtension("<file>" + file)));
}

TEST_F(ClientSchemeHandlerTest, BadInputGivesAnEmptyAnswerOrA4xxAndCreatesNothing) {
  program_.Package("app.wpk", {{"index.html", "x"}});
  program_.WriteFile("empty.txt", "");
  std::filesystem::create_directories(program_.File("folder"));
  // The number of entries in the folder tree, counted before the requests. It is compared again at
  // the end to show that no request created anything.
  const auto before = std::distance(std::filesystem::recursive_directory_iterator(program_.path()),
                                    std::filesystem::recursive_directory_iterator());
  struct Case {
    std::string uri;
    std::optional<std::string> range;
    int status;
  };
  // Folders, device files, missing paths and paths with a ".." part all give a 200 with an empty
  // body on the local route. A range on any of them gives a 416, as it does for a zero-length
  // file. Bad, escaping or overlong store paths give a 404. A start of 400 nines is read as past
  // the end (416), not as an error.
  const std::vector<Case> cases = {
      {"orva://local?file=" + program_.File("folder"), std::nullopt, 200},
      {"orva://local?file=/dev/zero", std::nullopt, 200},
      {"orva://local?file=/dev/zero", "bytes=0-10", 416},
      {"orva://local?file=/no/such/file.txt", std::nullopt, 200},
      {"orva://local?file=" + program_.File("empty.txt"), "bytes=0-", 416},
      {"orva://local?file=" + program_.File("folder/../empty.txt"), std::nullopt, 200},
      {"orva://local?file=%2Fetc%2F..%2Fetc%2Fhostname", std::nullopt, 200},
      {"orva://package/..%2F..%2Fescape.wpk/index.html", std::nullopt, 404},
      {"orva://package/no-such.wpk/index.html", std::nullopt, 404},
      {"orva://package/app.wpk/" + std::string(5000, 'a'), std::nullopt, 404},
      {"orva://package/" + std::string(5000, 'b') + ".wpk/x", std::nullopt, 404},
      {"orva://local?file=/" + std::string(70000, 'c'), std::nullopt, 200},
      {"orva://package/app.wpk/index.html", "bytes=" + std::string(400, '9') + "-", 416},
  };
  for (const Case& c : cases) {
    Answer answer = Fetch(c.uri, c.range);
    EXPECT_EQ(answer.status, c.status) << c.uri.substr(0, 80);
    EXPECT_EQ(answer.body, "") << c.uri.substr(0, 80);
  }
  EXPECT_EQ(Fetch("orva://package/app.wpk/index.html%00.png").body, "x");  // cut at the NUL
  const auto after = std::distance(std::filesystem::recursive_directory_iterator(program_.path()),
                                   std::filesystem::recursive_directory_iterator());
  EXPECT_EQ(after, before);
  // Opening a missing SQLite file can create an empty one. This check shows that the request for
  // no-such.wpk did not.
  EXPECT_FALSE(std::filesystem::exists(program_.File("packages/no-such.wpk")));
}

}  // namespace
