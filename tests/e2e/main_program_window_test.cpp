// The main window's rules as a person sees them: size, place, frame, full screen, maximised,
// the smallest size, the title, and the ways it closes.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "main_program_fixture.h"

namespace {

using e2e::Eventually;
using e2e::GeometryOf;
using e2e::MainProgramTest;
using e2e::Program;

// The Xvfb screen of every test.
constexpr int kScreenWidth = 1280;
// Both screen sizes are used to work out where a centred or full-screen window must end up.
constexpr int kScreenHeight = 1024;

// One case holds the width and height as they are written into the settings, and the pixel size
// the window must reach from them.
struct SizeCase {
  std::string width, height;
  int expectedWidth, expectedHeight;
};

// No window manager: the window gets exactly the size the program asks for.
class WindowSizeTest : public MainProgramTest, public testing::WithParamInterface<SizeCase> {
 protected:
  WindowSizeTest() : MainProgramTest(false) {}
};

// Starts the program with both texts in its settings and polls the window's geometry until both
// sides match; if they never do, the message shows the size that was reached.
TEST_P(WindowSizeTest, WindowGetsADefinedSizeFromAnyText) {
  const SizeCase& c = GetParam();
  WriteSettings({{"WindowWidth", c.width}, {"WindowHeight", c.height}});
  Program program(folder_, display_);
  const auto window = MainWindowOf(program);
  ASSERT_TRUE(window);
  EXPECT_TRUE(Eventually([&] {
    const auto geometry = GeometryOf(display_, *window);
    return geometry && geometry->width == c.expectedWidth && geometry->height == c.expectedHeight;
  })) << "now "
      << GeometryOf(display_, *window)->width << "x" << GeometryOf(display_, *window)->height;
  // After SIGTERM the test expects the program to end with exit status 1, as the other tests here
  // do.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1);
}

// Each case runs its own program. For "800px" and " 600" the leading digits give 800 by 600. The
// 11-digit width must end at 16384, while a height of 1100 is kept even though the screen is only
// 1024 tall.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowSizeTest,
    testing::Values(SizeCase{"640", "480", 640, 480},     // as asked
                    SizeCase{"0", "-50", 300, 300},       // below the minimum: the minimum
                    SizeCase{"wide", "tall", 1000, 700},  // no number: the defaults
                    SizeCase{"800px", " 600", 800, 600},  // the number the text begins with
                    // larger than the screen (and than 32 bits): kept, as large as X allows
                    SizeCase{"99999999999", "1100", 16384, 1100}));

// With NoBorder written as "0", the window must sit at (1280 - 800) / 2 = 240 across and (1024 -
// 600) / 2 = 212 down.
TEST_F(MainProgramTest, WindowWithoutFrameIsCentredOnTheWorkArea) {
  WriteSettings({{"NoBorder", "0"}, {"WindowWidth", "800"}, {"WindowHeight", "600"}});
  Program program(folder_, display_);
  const auto window = MainWindowOf(program);
  ASSERT_TRUE(window);
  EXPECT_TRUE(Eventually([&] {
    const auto geometry = GeometryOf(display_, *window);
    return geometry && geometry->x == (kScreenWidth - 800) / 2 &&
           geometry->y == (kScreenHeight - 600) / 2;
  }));
  // No frame: the window manager draws no border around it.
  EXPECT_NE(Property(*window, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos);
}

// With FullScreen written as "0", the window must cover all 1280 by 1024 pixels. After it is
// resized to 500 by 400 and moved to 100,100 from outside, it must cover the screen again.
TEST_F(MainProgramTest, FullScreenWindowCoversTheScreenAndReturnsAfterResizing) {
  WriteSettings({{"FullScreen", "0"}, {"WindowWidth", "800"}, {"WindowHeight", "600"}});
  Program program(folder_, display_);
  const auto window = MainWindowOf(program);
  ASSERT_TRUE(window);
  const auto coversTheScreen = [&] {
    const auto geometry = GeometryOf(display_, *window);
    return geometry && geometry->x == 0 && geometry->y == 0 && geometry->width == kScreenWidth &&
           geometry->height == kScreenHeight;
  };
  EXPECT_TRUE(Eventually(coversTheScreen));
  display_.Xdotool({"windowsize", *window, "500", "400"});
  display_.Xdotool({"windowmove", *window, "100", "100"});
  EXPECT_TRUE(Eventually(coversTheScreen));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1);
}

TEST_F(MainProgramTest, MaximisedWindowIsMaximised) {
  WriteSettings({{"WindowMaximize", "1"}});
  Program program(folder_, display_);
  const auto window = MainWindowOf(program);
  ASSERT_TRUE(window);
  EXPECT_TRUE(Eventually([&] {
    const std::string state = Property(*window, "_NET_WM_STATE");
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  }));
}

// The minimum is checked first in the size hints. A resize to 100 by 120 is then asked for with
// --sync, and the window must stay at 300 by 300.
TEST_F(MainProgramTest, WindowCannotBeMadeSmallerThan300By300) {
  WriteSettings({{"WindowWidth", "800"}, {"WindowHeight", "600"}});
  Program program(folder_, display_);
  const auto window = MainWindowOf(program);
  ASSERT_TRUE(window);
  EXPECT_NE(Property(*window, "WM_NORMAL_HINTS").find("minimum size: 300 by 300"),
            std::string::npos);
  display_.Xdotool({"windowsize", "--sync", *window, "100", "120"});
  // The window manager keeps the smallest size the program declared.
  EXPECT_TRUE(Eventually([&] {
    const auto geometry = GeometryOf(display_, *window);
    return geometry && geometry->width == 300 && geometry->height == 300;
  }));
}

// A 300-character title must come back as its first 259 characters. The inner block ends the first
// program before the second title is written.
TEST_F(MainProgramTest, LongAndInvalidTitlesAreShownAsFarAsTheyAreText) {
  const std::string longTitle(300, 'T');
  WriteSettings({{"AppTitle", longTitle}});
  // shell.ini values are cut to 259 bytes.
  const std::string shownTitle = longTitle.substr(0, 259);
  {
    Program program(folder_, display_);
    const auto window = MainWindowOf(program);
    ASSERT_TRUE(window);
    EXPECT_EQ(e2e::TitleOf(display_, *window), shownTitle);
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(), 1);
  }
  // Bytes that are no text in any locale: the window still shows, with the readable part.
  WriteSettings({{"AppTitle", "Bad\xff\xfe title"}});
  // With two non-text bytes in the title, the shown title must still begin with "Bad" and contain
  // neither byte.
  Program program(folder_, display_);
  const auto window = MainWindowOf(program);
  ASSERT_TRUE(window);
  const std::string title = e2e::TitleOf(display_, *window);
  EXPECT_EQ(title.rfind("Bad", 0), 0u) << title;
  EXPECT_EQ(title.find_first_of("\xff\xfe"), std::string::npos) << title;
}

// Each start page gets its own program. However the page fails, the title from the settings must
// show and the program must keep running until SIGTERM.
TEST_F(MainProgramTest, StartPageThatDoesNotLoadLeavesTheWindowRunning) {
  for (const std::string url :
       {"http://127.0.0.1:9/nothing.html", "nosuchscheme:page", "\\missing/page.html"}) {
    WriteSettings({{"AppTitle", "Still here"}}, url);
    Program program(folder_, display_);
    const auto window = MainWindowOf(program);
    ASSERT_TRUE(window) << url;
    EXPECT_EQ(e2e::TitleOf(display_, *window), "Still here");
    EXPECT_TRUE(program.Running()) << url;
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 1) << url;
  }
}

// With CloseApp set to 1, Alt+F4 must open no window named 提示 within two seconds and must leave
// the program running.
TEST_F(MainProgramTest, CloseAppOneIgnoresTheUserButNotSigterm) {
  WriteSettings({{"CloseApp", "1"}});
  Program program(folder_, display_);
  const auto window = MainWindowOf(program);
  ASSERT_TRUE(window);
  display_.PressKeys(*window, {"alt+F4"});
  EXPECT_FALSE(display_.WaitForWindow({"--name", "^提示$"}, std::chrono::seconds(2)));
  EXPECT_TRUE(program.Running());
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1);
}

// Alt+F4 opens the 提示 window. SIGTERM sent while it is open must still end the program with status
// 1 and leave the closing line in the log.
TEST_F(MainProgramTest, SigtermClosesWithoutTheQuestionEvenWhileItIsAsked) {
  WriteSettings({});
  Program program(folder_, display_);
  const auto window = MainWindowOf(program);
  ASSERT_TRUE(window);
  display_.PressKeys(*window, {"alt+F4"});
  ASSERT_TRUE(display_.WaitForWindow({"--name", "^提示$"}));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_NE(folder_.ProgramLog().find("==========shell.log ending"), std::string::npos);
}

}  // namespace
