// Script dialogs as a person answers them: boxes captioned "提示" over the window of the browser
// that asks, OK and Cancel passed back to the page, the question before leaving a page, and a
// page that opens dozens of alerts in a row.
#include <set>

#include "browser_fixture.h"

namespace e2e {
namespace {

// Enough boxes in a row to show that each waits for the one before; every box is a window to
// find and a key to press, which a loaded machine makes slow.
constexpr int kStormSize = 40;

constexpr char kDialogsPage[] = R"(<html><body style="margin:0">
<a href="left.html" style="position:fixed;left:0;top:0;width:100%;height:200px;display:block">leave</a>
<script>
var asked = 0, checks = 0;
function onKey(e) {
  if (e.key === 'a') { alert('hello alert'); report('after alert'); }
  if (e.key === 'c') { var yes = confirm('sure?'); report('confirm ' + (++asked) + ' ' + yes); }
  if (e.key === 'q') { var text = prompt('question', 'offered'); report('prompt ' + text); }
  if (e.key === 'e') { var none = prompt('question'); report('empty prompt ' + none); }
  if (e.key === 's') {
    var shown = 0;
    for (var i = 0; i < STORM; i++) { alert('storm ' + i); shown++; }
    report('storm done ' + shown);
  }
  if (e.key === 'p') window.open('dialogs.html?popup', '', 'width=500,height=400');
  if (e.key === 'u') {
    window.addEventListener('beforeunload', function (b) { b.preventDefault(); b.returnValue = 'x'; });
    report('asks before leaving');
  }
  if (e.key === 'k') report('still here ' + (++checks));
}
document.addEventListener('keydown', onKey);
report('dialogs-loaded ' + location.search);
</script></body></html>)";

constexpr char kLeftPage[] = "<html><body><script>report('left-loaded');</script></body></html>";

class ScriptDialogsTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    std::string page = ReportScript() + kDialogsPage;
    page.replace(page.find("STORM"), 5, std::to_string(kStormSize));
    folder_.Write("dialogs.html", page);
    folder_.Write("left.html", ReportScript() + kLeftPage);
    Start("\\dialogs.html");
    ASSERT_TRUE(Report("dialogs-loaded "));
    Click(MainWindow(), 500, 500);  // the page has had a user gesture
  }

  // Presses `keys` in the dialog box that is up and waits until it is gone.
  void Answer(const std::string& box, const std::vector<std::string>& keys) {
    Keys(box, keys);
    ASSERT_TRUE(Eventually([&] {
      for (const std::string& shown : WindowsTitled(kDialogCaption)) {
        if (shown == box) return false;
      }
      return true;
    }));
  }
};

TEST_F(ScriptDialogsTest, AlertWaitsForOkInABoxOwnedByTheMainWindow) {
  Keys(MainWindow(), {"a"});
  const auto box = WaitForTitle(kDialogCaption);
  ASSERT_TRUE(box);
  EXPECT_EQ(OwnerOf(*box), MainWindow());
  EXPECT_EQ(CountInEngineLog("REPORT after alert"), 0);  // the page waits for the answer
  Answer(*box, {"Return"});
  EXPECT_TRUE(Report("after alert"));
}

struct ConfirmCase {
  const char* key;
  const char* answer;
};

class ConfirmTest : public ScriptDialogsTest, public testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmTest, IsTrueOnlyForOk) {
  Keys(MainWindow(), {"c"});
  const auto box = WaitForTitle(kDialogCaption);
  ASSERT_TRUE(box);
  EXPECT_EQ(OwnerOf(*box), MainWindow());
  Answer(*box, {GetParam().key});
  EXPECT_TRUE(Report(std::string("confirm 1 ") + GetParam().answer));
}

INSTANTIATE_TEST_SUITE_P(Answers, ConfirmTest,
                         testing::Values(ConfirmCase{"Return", "true"},
                                         ConfirmCase{"Escape", "false"}),
                         [](const auto& test) { return std::string(test.param.key); });

TEST_F(ScriptDialogsTest, PromptShowsABoxAndThePageGetsNoText) {
  Keys(MainWindow(), {"q"});
  auto box = WaitForTitle(kDialogCaption);
  ASSERT_TRUE(box);
  Answer(*box, {"Return"});
  EXPECT_EQ(Report("prompt "), "null");

  Keys(MainWindow(), {"e"});
  box = WaitForTitle(kDialogCaption);
  ASSERT_TRUE(box);
  Answer(*box, {"Escape"});
  EXPECT_EQ(Report("empty prompt "), "null");
}

TEST_F(ScriptDialogsTest, LeavingAPageThatAsksStaysOnCancelAndLeavesOnOk) {
  Keys(MainWindow(), {"u"});
  ASSERT_TRUE(Report("asks before leaving"));
  Click(MainWindow(), 500, 100);  // the link away
  auto box = WaitForTitle(kDialogCaption);
  ASSERT_TRUE(box);
  EXPECT_EQ(OwnerOf(*box), MainWindow());
  Answer(*box, {"Escape"});
  ASSERT_TRUE(WaitUntilActive(MainWindow()));
  // Typed keys reach the page again only after a click here (or some 15 s later): the engine
  // holds them after a navigation from a click was refused.
  Click(MainWindow(), 500, 500);
  Keys(MainWindow(), {"k"});
  ASSERT_TRUE(Report("still here 1"));
  EXPECT_EQ(CountInEngineLog("REPORT left-loaded"), 0);

  Click(MainWindow(), 500, 100);
  box = WaitForTitle(kDialogCaption);
  ASSERT_TRUE(box);
  Answer(*box, {"Return"});
  EXPECT_TRUE(Report("left-loaded"));
}

TEST_F(ScriptDialogsTest, APopupsDialogIsOwnedByThePopupsWindow) {
  Keys(MainWindow(), {"p"});
  ASSERT_TRUE(Report("dialogs-loaded ?popup"));
  const auto popup = WaitForPopupWindow();
  ASSERT_TRUE(popup);
  Click(*popup, 250, 300);
  Keys(*popup, {"a"});
  const auto box = WaitForTitle(kDialogCaption);
  ASSERT_TRUE(box);
  EXPECT_EQ(OwnerOf(*box), *popup);
  Answer(*box, {"Return"});
  EXPECT_TRUE(Report("after alert"));
}

// Each alert of the storm is one box, shown once the previous one is answered; the page goes
// on when the last is answered, and the program still answers the next dialog.
TEST_F(ScriptDialogsTest, AStormOfAlertsComesOneBoxAtATime) {
  Keys(MainWindow(), {"s"});
  int answered = 0;
  size_t mostAtOnce = 0;
  std::set<std::string> done;
  for (;;) {
    // The next box is a new window; one answered may not have gone yet.
    std::string box;
    ASSERT_TRUE(Eventually([&] {
      const std::vector<std::string> shown = WindowsTitled(kDialogCaption);
      mostAtOnce = std::max(mostAtOnce, shown.size());
      for (const std::string& window : shown) {
        if (done.count(window) == 0) box = window;
      }
      return !box.empty() || CountInEngineLog("REPORT storm done") > 0;
    }));
    if (box.empty()) break;
    Keys(box, {"Return"});
    done.insert(box);
    ++answered;
  }
  EXPECT_EQ(Report("storm done "), std::to_string(kStormSize));
  EXPECT_EQ(answered, kStormSize);
  EXPECT_EQ(mostAtOnce, 1u);

  Keys(MainWindow(), {"c"});
  const auto box = WaitForTitle(kDialogCaption);
  ASSERT_TRUE(box);
  Answer(*box, {"Return"});
  EXPECT_TRUE(Report("confirm 1 true"));
}

}  // namespace
}  // namespace e2e
