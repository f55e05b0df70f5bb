// SIGTERM (a logout) while a box is open: whichever box it is, and whichever window owns it, the
// program ends as it always does, with its exit code and the log's end banner, and nothing
// touches a box that went with its window. Freed memory is poisoned, so such a touch shows.
#include <stdlib.h>
#include <chrono>

#include <signal.h>

#include <filesystem>

#include "browser_fixture.h"
#include "loopback_http_server.h"

namespace e2e {
namespace {

constexpr char kSaveTitle[] = "另存为";
constexpr char kNoticeCaption[] = "文件下载";

constexpr char kPage[] = R"(<html><body style="margin:0">
<a href="/file" style="display:block;height:150px">file</a>
<script>
document.addEventListener('keydown', function (e) {
  if (e.key === 'a') { alert('open at the end'); report('after alert'); }
  if (e.key === 'c') { confirm('open at the end?'); report('after confirm'); }
  if (e.key === 'p') window.open('/page.html?popup', '', 'width=500,height=400');
});
report('page-loaded ' + location.search);
</script></body></html>)";

enum class Box { kAlert, kConfirm, kPopupAlert, kCloseQuestion, kSaveDialog, kDownloadNotice };

struct BoxCase {
  const char* name;
  Box box;
};

class ClosingWithABoxOpenTest : public BrowserTest, public testing::WithParamInterface<BoxCase> {
 protected:
  ClosingWithABoxOpenTest() {
    setenv("G_SLICE", "always-malloc", 1);
    setenv("MALLOC_PERTURB_", "85", 1);
  }
  ~ClosingWithABoxOpenTest() override {
    unsetenv("G_SLICE");
    unsetenv("MALLOC_PERTURB_");
  }

  void SetUp() override {
    BrowserTest::SetUp();
    HttpAnswer file;
    file.contentType = "application/octet-stream";
    file.body = "content\n";
    file.headers = {"Content-Disposition: attachment; filename=\"notice.txt\""};
    server_.Serve("/file", file);
    server_.Serve("/page.html", HttpAnswer::Page(ReportScript() + kPage));
    Start(server_.Url("/page.html"));
    ASSERT_TRUE(Report("page-loaded "));
    Click(MainWindow(), 500, 500);  // the page has had a user gesture
  }

  // Opens the case's box; gives its window.
  std::optional<std::string> OpenBox(Box box) {
    switch (box) {
      case Box::kAlert:
        Keys(MainWindow(), {"a"});
        return WaitForTitle(kDialogCaption);
      case Box::kConfirm:
        Keys(MainWindow(), {"c"});
        return WaitForTitle(kDialogCaption);
      case Box::kPopupAlert: {
        Keys(MainWindow(), {"p"});
        const auto popup = WaitForPopupWindow();
        if (!popup || !Report("page-loaded ?popup")) return std::nullopt;
        Click(*popup, 250, 300);
        Keys(*popup, {"a"});
        return WaitForTitle(kDialogCaption);
      }
      case Box::kCloseQuestion: {
        // The window manager takes alt+F4; on a loaded machine it has once let one go by, so it
        // is pressed again when no question came. Should both arrive, SIGTERM ends both boxes.
        display_.PressKeys(MainWindow(), {"alt+F4"});
        auto question = display_.WaitForWindow({"--name", std::string("^") + kDialogCaption + "$"},
                                               std::chrono::seconds(10));
        if (question) return question;
        display_.PressKeys(MainWindow(), {"alt+F4"});
        return WaitForTitle(kDialogCaption);
      }
      case Box::kSaveDialog:
        Click(MainWindow(), 100, 75);
        return WaitForTitle(kSaveTitle);
      case Box::kDownloadNotice: {
        Click(MainWindow(), 100, 75);
        const auto save = WaitForTitle(kSaveTitle);
        if (!save) return std::nullopt;
        // A key can reach the dialog before it takes keys on a busy machine: press again while
        // it stays open.
        std::optional<std::string> notice;
        auto pressed = std::chrono::steady_clock::now() - std::chrono::seconds(5);
        Eventually([&] {
          const std::vector<std::string> notices = WindowsTitled(kNoticeCaption);
          if (!notices.empty()) {
            notice = notices.front();
            return true;
          }
          const auto now = std::chrono::steady_clock::now();
          if (now - pressed >= std::chrono::seconds(5) && !WindowsTitled(kSaveTitle).empty()) {
            Keys(*save, {"Return"});
            pressed = now;
          }
          return false;
        });
        return notice;
      }
    }
    return std::nullopt;
  }

  LoopbackHttpServer server_;
};

TEST_P(ClosingWithABoxOpenTest, SigtermEndsTheProgramAsUsual) {
  ASSERT_TRUE(OpenBox(GetParam().box)) << "the box did not open";
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->Wait(), 1);
  const std::string log = folder_.ProgramLog();
  EXPECT_NE(log.find("==========shell.log ending"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(folder_.File("dumplog"))) << folder_.Read("dumplog");
  EXPECT_EQ(CountInProgramLog("assertion '"), 0) << log;
  EXPECT_EQ(CountInEngineLog("assertion '"), 0) << folder_.EngineLog();
}

INSTANTIATE_TEST_SUITE_P(Boxes, ClosingWithABoxOpenTest,
                         testing::Values(BoxCase{"Alert", Box::kAlert},
                                         BoxCase{"Confirm", Box::kConfirm},
                                         BoxCase{"PopupAlert", Box::kPopupAlert},
                                         BoxCase{"CloseQuestion", Box::kCloseQuestion},
                                         BoxCase{"SaveDialog", Box::kSaveDialog},
                                         BoxCase{"DownloadNotice", Box::kDownloadNotice}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
