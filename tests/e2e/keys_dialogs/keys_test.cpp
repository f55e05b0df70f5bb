// Keys and menus as a person meets them: Backspace never goes back, F5 never reloads, F12 opens
// the developer tools only when the settings allow it, and a right click shows no menu.
#include "browser_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Blocks at fixed places, so a click lands where a test means it to.
constexpr char kKeysPage[] = R"(<html><head><title>Keys</title></head><body style="margin:0">
<input id="field" value="abc" style="position:fixed;left:0;top:0;width:300px;height:40px">
<textarea id="area" style="position:fixed;left:0;top:60px;width:300px;height:40px">abc</textarea>
<div id="editable" contenteditable="true"
     style="position:fixed;left:0;top:120px;width:300px;height:40px">abc</div>
<div id="shadow" style="position:fixed;left:0;top:180px;width:300px;height:40px"></div>
<script>
(function () {
  var root = document.getElementById('shadow').attachShadow({mode: 'closed'});
  root.innerHTML = '<input value="abc" style="margin:0;width:300px;height:40px">';
  root.querySelector('input').addEventListener('input', function (e) {
    report('value shadow [' + e.target.value + ']');
  });
})();
report('keys-loaded');
document.addEventListener('keydown', function (e) {
  report('keydown ' + e.key + ' in ' + (e.target.id || e.target.localName));
  if (e.key === 'p') window.open('popup.html', '', 'width=500,height=400');
});
['field', 'area'].forEach(function (id) {
  document.getElementById(id).addEventListener('input', function (e) {
    report('value ' + id + ' [' + e.target.value + ']');
  });
});
document.getElementById('editable').addEventListener('input', function (e) {
  report('value editable [' + e.target.textContent + ']');
});
window.addEventListener('contextmenu', function () {
  report('contextmenu');
  setTimeout(function () { window.open('popup.html', '', 'width=500,height=400'); }, 0);
});
</script></body></html>)";

constexpr char kFirstPage[] = R"(<html><body style="margin:0">
<a href="keys.html" style="position:fixed;left:0;top:0;width:100%;height:100%;display:block">on</a>
<script>report('first-loaded');</script></body></html>)";

constexpr char kPopupPage[] = R"(<html><head><title>Popup</title></head><body>
<script>
report('popup-loaded');
document.addEventListener('keydown', function (e) { report('popup keydown ' + e.key); });
window.addEventListener('contextmenu', function () { report('popup contextmenu'); });
</script></body></html>)";

constexpr char kDevToolsTitle[] = "DevTools";

class KeysTest : public BrowserTest {
 protected:
  void StartOnKeysPage(std::map<std::string, std::string> config = {}) {
    folder_.Write("keys.html", ReportScript() + kKeysPage);
    folder_.Write("first.html", ReportScript() + kFirstPage);
    folder_.Write("popup.html", ReportScript() + kPopupPage);
    Start("\\keys.html", std::move(config));
    ASSERT_TRUE(Report("keys-loaded"));
  }

  // Opens the pop-up by its key and gives back its window.
  std::optional<std::string> OpenPopup() {
    Keys(MainWindow(), {"p"});
    if (!Report("popup-loaded")) return std::nullopt;
    return WaitForPopupWindow();
  }

  // A click on the page outside every field.
  void ClickOutsideFields(const std::string& window) { Click(window, 700, 500); }
};

TEST_F(KeysTest, BackspaceOutsideAFieldNeitherReachesThePageNorGoesBack) {
  folder_.Write("keys.html", ReportScript() + kKeysPage);
  folder_.Write("first.html", ReportScript() + kFirstPage);
  Start("\\first.html");
  ASSERT_TRUE(Report("first-loaded"));
  Click(MainWindow(), 500, 300);  // the link to the keys page
  ASSERT_TRUE(Report("keys-loaded"));

  ClickOutsideFields(MainWindow());
  Keys(MainWindow(), {"BackSpace", "x"});
  ASSERT_TRUE(Report("keydown x in "));
  EXPECT_EQ(CountInEngineLog("keydown Backspace"), 0);

  // Still here: a field takes the next key, and the first page never came back.
  Click(MainWindow(), 150, 20);
  Keys(MainWindow(), {"End", "y"});
  ASSERT_TRUE(Report("value field [abcy]"));
  EXPECT_EQ(CountInEngineLog("REPORT first-loaded"), 1);
}

struct EditableCase {
  const char* id;
  int x, y;
};

class BackspaceInFieldTest : public KeysTest, public testing::WithParamInterface<EditableCase> {};

TEST_P(BackspaceInFieldTest, DeletesTheCharacterBeforeTheCaret) {
  StartOnKeysPage();
  Click(MainWindow(), GetParam().x, GetParam().y);
  Keys(MainWindow(), {"End", "BackSpace"});
  EXPECT_TRUE(Report(std::string("value ") + GetParam().id + " [ab]"));
  EXPECT_EQ(CountInEngineLog(std::string("keydown Backspace in ") + GetParam().id), 1);
}

INSTANTIATE_TEST_SUITE_P(Fields, BackspaceInFieldTest,
                         testing::Values(EditableCase{"field", 150, 20},
                                         EditableCase{"area", 150, 80},
                                         EditableCase{"editable", 150, 140},
                                         EditableCase{"shadow", 150, 200}),
                         [](const auto& test) { return std::string(test.param.id); });

TEST_F(KeysTest, F5ReachesThePageButNeverReloads) {
  StartOnKeysPage();
  ClickOutsideFields(MainWindow());
  Keys(MainWindow(), {"F5", "x"});
  ASSERT_TRUE(Report("keydown x in "));
  EXPECT_EQ(CountInEngineLog("REPORT keydown F5"), 1);
  // A reload would have started before the next key reached the page; one more round trip.
  Keys(MainWindow(), {"y"});
  ASSERT_TRUE(Report("keydown y in "));
  EXPECT_EQ(CountInEngineLog("REPORT keys-loaded"), 1);
}

TEST_F(KeysTest, F12OpensTheMainBrowsersDevToolsWhenAllowed) {
  StartOnKeysPage({{"ShowDevTools", "0"}});
  ClickOutsideFields(MainWindow());
  Keys(MainWindow(), {"F12"});
  const auto devTools = WaitForTitle(kDevToolsTitle);
  ASSERT_TRUE(devTools);
  EXPECT_EQ(OwnerOf(*devTools), MainWindow());
  EXPECT_TRUE(Report("keydown F12 in "));  // the page saw the key first
}

TEST_F(KeysTest, F12InAPopupOpensTheMainBrowsersDevTools) {
  StartOnKeysPage({{"ShowDevTools", "0"}});
  ClickOutsideFields(MainWindow());
  const auto popup = OpenPopup();
  ASSERT_TRUE(popup);
  Keys(*popup, {"F12"});
  ASSERT_TRUE(Report("popup keydown F12"));
  const auto devTools = WaitForTitle(kDevToolsTitle);
  ASSERT_TRUE(devTools);
  EXPECT_EQ(OwnerOf(*devTools), MainWindow());
}

class DevToolsRefusedTest : public KeysTest, public testing::WithParamInterface<const char*> {};

TEST_P(DevToolsRefusedTest, F12OpensNothing) {
  StartOnKeysPage({{"ShowDevTools", GetParam()}});
  ClickOutsideFields(MainWindow());
  Keys(MainWindow(), {"F12"});
  ASSERT_TRUE(Report("keydown F12 in "));
  // The engine opens its tools by several round trips of its own that nothing outside can wait
  // for: the test gives them the time they take when allowed (well under a second here). On a
  // slower machine this check can only pass wrongly, never fail wrongly.
  const auto popup = OpenPopup();
  ASSERT_TRUE(popup);
  EXPECT_FALSE(display_.WaitForWindow({"--name", std::string("^") + kDevToolsTitle + "$"}, 3s));
}

INSTANTIATE_TEST_SUITE_P(Values, DevToolsRefusedTest, testing::Values("1", "00", "", "0;"),
                         [](const auto& test) {
                           const std::string value = test.param;
                           if (value.empty()) return std::string("Empty");
                           return value == "1"    ? std::string("One")
                                  : value == "00" ? std::string("DoubleZero")
                                                  : std::string("ZeroAndMore");
                         });

TEST_F(KeysTest, RightClickShowsNoMenuInPagesPopupsOrDevTools) {
  StartOnKeysPage({{"ShowDevTools", "0"}});
  Click(MainWindow(), 700, 500, 3);
  ASSERT_TRUE(Report("contextmenu"));
  // The page opens a pop-up once the menu would have been asked for.
  const auto popup = WaitForPopupWindow();
  ASSERT_TRUE(popup);
  EXPECT_TRUE(MenusShown().empty());

  Click(*popup, 200, 200, 3);
  ASSERT_TRUE(Report("popup contextmenu"));
  Keys(*popup, {"F12"});
  const auto devTools = WaitForTitle(kDevToolsTitle);
  ASSERT_TRUE(devTools);
  EXPECT_TRUE(MenusShown().empty());

  // Out of the way of the main window's field.
  MoveAside(*popup, 0, 780);
  MoveAside(*devTools, 900, 780);
  // On a loaded machine the window manager may still place them: the click on the field below
  // must not land on either.
  const auto main = GeometryOf(display_, MainWindow());
  ASSERT_TRUE(main);
  const int fieldX = main->x + 150, fieldY = main->y + 20;
  const auto covers = [&](const std::string& window) {
    const auto at = GeometryOf(display_, window);
    return !at || (fieldX >= at->x && fieldX < at->x + at->width && fieldY >= at->y &&
                   fieldY < at->y + at->height);
  };
  ASSERT_TRUE(Eventually([&] { return !covers(*popup) && !covers(*devTools); }))
      << "a window still covers the main window's field";
  Click(*devTools, 150, 100, 3);
  // A menu would hold the pointer: the page's next click would not arrive. The main window is
  // made active first: a click that comes while the window manager moves the focus can be lost.
  display_.Xdotool({"windowactivate", "--sync", MainWindow()});
  ASSERT_TRUE(WaitUntilActive(MainWindow()));
  Click(MainWindow(), 150, 20);
  Keys(MainWindow(), {"End", "z"});
  ASSERT_TRUE(Report("value field [abcz]"));
  EXPECT_TRUE(MenusShown().empty());
}

}  // namespace
}  // namespace e2e
