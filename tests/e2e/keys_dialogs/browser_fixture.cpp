#include "browser_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>

namespace e2e {
namespace {

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> WindowsOf(const Display& display, pid_t pid) {
  return Lines(display.Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}).output);
}

std::string WindowType(const Display& display, const std::string& window) {
  return display.Run({"xprop", "-id", window, "_NET_WM_WINDOW_TYPE"}).output;
}

}  // namespace

BrowserTest::BrowserTest() {
  // The program, and the file dialogs it shows, see this folder as the user's home.
  std::filesystem::create_directories(home_.File(".config"));
  setenv("HOME", home_.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", home_.File(".config").c_str(), 1);
  setenv("XDG_DATA_HOME", home_.File(".local/share").c_str(), 1);
}

void BrowserTest::SetUp() { ASSERT_TRUE(display_.ok()) << "no Xvfb display"; }

void BrowserTest::TearDown() {
  if (!HasFailure()) return;
  for (const std::string& line : Lines(folder_.EngineLog())) {
    if (line.find("REPORT ") != std::string::npos) std::cout << line << "\n";
  }
}

void BrowserTest::Start(const std::string& url, std::map<std::string, std::string> config) {
  config.emplace("WindowMaximize", "0");
  config.emplace("WindowWidth", "1000");
  config.emplace("WindowHeight", "700");
  folder_.WriteSettings({{"HomeUrl", {{"URL", url}}}, {"ShellConfig", config}});
  program_ = std::make_unique<Program>(folder_, display_);
  const auto window = program_->WaitForMainWindow(display_);
  ASSERT_TRUE(window) << "no main window";
  mainWindow_ = *window;
}

std::string BrowserTest::ReportScript() {
  return "<script>function report(text) { console.log('REPORT ' + text); }</script>";
}

void BrowserTest::Click(const std::string& window, int x, int y, int button) const {
  // One xdotool run, so the move reaches the server before the click. Not "mousemove --sync":
  // with --window it compares the window's coordinates with the pointer's screen position and,
  // when the pointer is already there, waits some 15 s for a move that never comes.
  display_.Xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                    std::to_string(button)});
}

void BrowserTest::MoveAside(const std::string& window, int x, int y) const {
  display_.Xdotool({"windowsize", "--sync", window, "300", "200"});
  display_.Xdotool({"windowmove", "--sync", window, std::to_string(x), std::to_string(y)});
}

void BrowserTest::Keys(const std::string& window, const std::vector<std::string>& keys) const {
  // What Display::PressKeys does, in one xdotool run, and without asking the window manager to
  // activate a window it has already made active (--sync then waits in 30 ms steps). A storm
  // of alerts is answered one key at a time: this is most of the time per box.
  std::vector<std::string> arguments;
  if (FirstLine(display_.Xdotool({"getactivewindow"}).output) != window) {
    arguments = {"windowactivate", "--sync", window};
  }
  arguments.insert(arguments.end(), {"key", "--clearmodifiers"});
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  display_.Xdotool(arguments);
}

bool BrowserTest::WaitUntilActive(const std::string& window) const {
  return Eventually(
      [&] { return FirstLine(display_.Xdotool({"getactivewindow"}).output) == window; });
}

std::optional<std::string> BrowserTest::Report(const std::string& text) const {
  return folder_.WaitForPageReport("REPORT " + text);
}

std::string BrowserTest::PageTextHolding(const std::string& part) const {
  std::string text;
  Eventually([&] {
    // The page has the keyboard once it has been clicked.
    Click(mainWindow_, 5, 5);
    Keys(mainWindow_, {"ctrl+a", "ctrl+c"});
    // The page's process answers the clipboard request; a stuck answer must not hold the test.
    text =
        display_
            .Run({"timeout", "10", "xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"})
            .output;
    return text.find(part) != std::string::npos;
  });
  return text;
}

int BrowserTest::CountInEngineLog(const std::string& text) const {
  return Count(folder_.EngineLog(), text);
}

int BrowserTest::CountInProgramLog(const std::string& text) const {
  return Count(folder_.ProgramLog(), text);
}

std::optional<std::string> BrowserTest::WaitForTitle(const std::string& title) const {
  return display_.WaitForWindow({"--name", "^" + title + "$"});
}

std::vector<std::string> BrowserTest::WindowsTitled(const std::string& title) const {
  // Titled windows are the children of the window manager's frames: a search below them would
  // only look at every widget and web view window, several times slower.
  return Lines(
      display_.Xdotool({"search", "--maxdepth", "2", "--onlyvisible", "--name", "^" + title + "$"})
          .output);
}

std::string BrowserTest::OwnerOf(const std::string& window) const {
  const std::string shown = display_.Run({"xprop", "-id", window, "WM_TRANSIENT_FOR"}).output;
  const size_t hex = shown.find("0x");
  if (hex == std::string::npos) return {};
  return std::to_string(std::stoul(shown.substr(hex), nullptr, 16));
}

std::optional<std::string> BrowserTest::WaitForPopupWindow() const {
  std::string popup;
  const bool found = Eventually([&] {
    for (const std::string& window : WindowsOf(display_, program_->pid())) {
      const std::string type = WindowType(display_, window);
      if (window != mainWindow_ && type.find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos &&
          display_.Xdotool({"getwindowname", window}).output != "DevTools\n") {
        popup = window;
        return true;
      }
    }
    return false;
  });
  if (!found) return std::nullopt;
  return popup;
}

std::vector<std::string> BrowserTest::MenusShown() const {
  std::vector<std::string> menus;
  for (const std::string& window : WindowsOf(display_, program_->pid())) {
    if (WindowType(display_, window).find("_POPUP_MENU") != std::string::npos)
      menus.push_back(window);
  }
  return menus;
}

}  // namespace e2e
