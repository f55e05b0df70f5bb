// Failed loads as a person meets them: the local error page in place of an address that cannot
// be reached, nothing for a navigation that was replaced, and no endless retries when the error
// page itself is missing. Each failure leaves three lines in the program log. A start page the
// stores cannot give shows what went wrong and what to check: the program folder's error page
// when there is one, else the program's own page naming the cause.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "browser_fixture.h"
#include "loopback_http_server.h"
#include "store_builder.h"

namespace e2e {
namespace {

constexpr char kErrorPage[] = "packages/defaultpage/loaderror.html";

// A loopback address where nothing listens.
std::string ClosedAddress() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

class LoadErrorsTest : public BrowserTest {
 protected:
  void WriteErrorPage() {
    folder_.Write(kErrorPage,
                  ReportScript() + "<script>report('error-page ' + location.href)</script>");
  }
};

TEST_F(LoadErrorsTest, AnUnreachableAddressShowsTheErrorPage) {
  WriteErrorPage();
  const std::string address = ClosedAddress();
  Start(address);
  const auto shown = Report("error-page ");
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, "file://" + folder_.File(kErrorPage));
  const std::string log = folder_.ProgramLog();
  EXPECT_NE(log.find("client_handler.cpp("), std::string::npos);
  EXPECT_NE(log.find("] ErrorCode:"), std::string::npos);
  EXPECT_NE(log.find("] errorText:"), std::string::npos);
  EXPECT_NE(log.find("] failedUrl:" + address + "\n"), std::string::npos);
}

TEST_F(LoadErrorsTest, AReplacedNavigationIsLoggedAndChangesNothing) {
  WriteErrorPage();
  LoopbackHttpServer server;
  server.Serve("/start.html", HttpAnswer::Page(ReportScript() + R"(<script>
    report('start-loaded');
    document.addEventListener('keydown', function (e) {
      if (e.key === 'h') location.href = '/hanging';
      if (e.key === 'n') location.href = '/next.html';
    });</script>)"));
  server.Serve("/next.html",
               HttpAnswer::Page(ReportScript() + "<script>report('next-loaded')</script>"));
  server.Serve("/hanging", HttpAnswer::Never());
  Start(server.Url("/start.html"));
  ASSERT_TRUE(Report("start-loaded"));
  Click(MainWindow(), 500, 300);
  Keys(MainWindow(), {"h"});
  ASSERT_TRUE(Eventually([&] { return server.RequestsFor("/hanging") == 1; }));
  Keys(MainWindow(), {"n"});  // the old page is still there and navigates anew
  ASSERT_TRUE(Report("next-loaded"));
  ASSERT_TRUE(folder_.WaitForProgramLog("] failedUrl:" + server.Url("/hanging") + "\n"));
  EXPECT_EQ(CountInProgramLog("] ErrorCode:"), 1);
  EXPECT_EQ(CountInEngineLog("REPORT error-page"), 0);
}

TEST_F(LoadErrorsTest, AMissingErrorPageIsTriedOnce) {
  std::filesystem::remove(folder_.File(kErrorPage));  // the example application ships one
  const std::string address = ClosedAddress();
  Start(address);
  const std::string errorPageUrl = "] failedUrl:file://" + folder_.File(kErrorPage) + "\n";
  ASSERT_TRUE(folder_.WaitForProgramLog(errorPageUrl));
  // The program still answers: the close question comes, and OK ends it.
  Keys(MainWindow(), {"alt+F4"});
  const auto question = WaitForTitle(kDialogCaption);
  ASSERT_TRUE(question);
  Keys(*question, {"Return"});
  EXPECT_EQ(program_->Wait(), 1);
  EXPECT_EQ(CountInProgramLog("] failedUrl:"), 2);
  EXPECT_EQ(CountInProgramLog(errorPageUrl), 1);
}

constexpr char kStoreKey[] = "E2e-Window-Key16";

struct StoreErrorCase {
  const char* name;
  const char* url;
  const char* packageKey;  // shell.ini's PackageKey; the store is made with kStoreKey
  bool cutShort;           // app.wpk loses the second half of its bytes
  const char* shown;       // what the window says, besides "请检查："
};

class StoreErrorsTest : public LoadErrorsTest, public testing::WithParamInterface<StoreErrorCase> {
 protected:
  void StartWithStore(const StoreErrorCase& c) {
    std::vector<fixture::StoreRow> rows = fixture::ChunkFile("index.html", "<p>app</p>");
    for (auto& row : fixture::ChunkFile("media\\big.bin", fixture::PatternBytes(4 << 20, 9))) {
      rows.push_back(std::move(row));
    }
    const std::string store = folder_.File("packages/app.wpk");
    fixture::WriteStore(store, kStoreKey, rows);
    if (c.cutShort) std::filesystem::resize_file(store, std::filesystem::file_size(store) / 2);
    Start(c.url, {{"PackageKey", c.packageKey}});
  }
};

TEST_P(StoreErrorsTest, TheProgramsOwnPageNamesTheCause) {
  std::filesystem::remove(folder_.File(kErrorPage));
  StartWithStore(GetParam());
  const std::string text = PageTextHolding(GetParam().shown);
  EXPECT_NE(text.find(GetParam().shown), std::string::npos) << text;
  EXPECT_NE(text.find("请检查："), std::string::npos) << text;
  EXPECT_NE(text.find(GetParam().url), std::string::npos) << text;
  ASSERT_TRUE(folder_.WaitForProgramLog("] failedUrl:" + std::string(GetParam().url) + "\n"));
}

TEST_P(StoreErrorsTest, TheFoldersErrorPageIsShownWhenThereIsOne) {
  ASSERT_TRUE(std::filesystem::exists(folder_.File(kErrorPage)));
  StartWithStore(GetParam());
  const std::string text = PageTextHolding("程序没能打开要显示的页面");
  EXPECT_NE(text.find("PackageKey"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StoreErrorsTest,
    testing::Values(StoreErrorCase{"WrongKey", "orva://package/app.wpk/index.html",
                                   "Wrong-Key-16char", false, "密钥打不开程序包"},
                    StoreErrorCase{"MissingStore", "orva://package/none.wpk/index.html", kStoreKey,
                                   false, "找不到程序包"},
                    StoreErrorCase{"MissingFile", "orva://package/app.wpk/none.html", kStoreKey,
                                   false, "中没有文件“none.html”"},
                    StoreErrorCase{"CutShort", "orva://package/app.wpk/index.html", kStoreKey, true,
                                   "已损坏或不完整"},
                    StoreErrorCase{"MissingLocalFile", "orva://local?file=/nonexistent/page.html",
                                   kStoreKey, false, "找不到本地文件"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
