#pragma once
// What the key, download, load-error and dialog tests share: a display, a program folder, a
// private home folder (so downloads and the documents folder stay in the test), the program
// started on a page, and small helpers for windows, clicks and page reports.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "support/temp_folder.h"

namespace e2e {

inline constexpr char kDialogCaption[] = "提示";

class BrowserTest : public testing::Test {
 protected:
  BrowserTest();
  void SetUp() override;
  // On failure, prints what the pages reported, to see how far they got.
  void TearDown() override;

  // Writes shell.ini (start URL as shell.ini takes it, ShellConfig keys) and starts the program.
  void Start(const std::string& url, std::map<std::string, std::string> config = {});
  // The main window, waited for.
  const std::string& MainWindow() const { return mainWindow_; }
  // "<script>" that defines report(text), which writes "REPORT <text>" to the engine log.
  static std::string ReportScript();

  void Click(const std::string& window, int x, int y, int button = 1) const;
  // Makes `window` small and moves it to (x, y) on the screen.
  void MoveAside(const std::string& window, int x, int y) const;
  void Keys(const std::string& window, const std::vector<std::string>& keys) const;
  // Whether the window manager has made `window` the active window, waited for. A click that
  // comes while it still hands the focus back (after a dialog closed, say) can be lost.
  bool WaitUntilActive(const std::string& window) const;
  // The rest of the line after "REPORT <text>", waited for.
  std::optional<std::string> Report(const std::string& text) const;
  // The text the main window's page shows, as a person would copy it (select all, copy, then
  // read the clipboard), waited for until it holds `part`; what was read last otherwise.
  std::string PageTextHolding(const std::string& part) const;
  int CountInEngineLog(const std::string& text) const;
  int CountInProgramLog(const std::string& text) const;

  // A visible window titled exactly `title`, waited for.
  std::optional<std::string> WaitForTitle(const std::string& title) const;
  std::vector<std::string> WindowsTitled(const std::string& title) const;
  // The window `window` is transient for (its owner), as a decimal id; empty when none.
  std::string OwnerOf(const std::string& window) const;
  // The visible pop-up window of the program (a normal window other than the main window and
  // other than the developer tools), waited for.
  std::optional<std::string> WaitForPopupWindow() const;
  // Visible pop-up menus of the program.
  std::vector<std::string> MenusShown() const;

  Display display_;
  ProgramFolder folder_;
  TempFolder home_{"orv-home"};
  std::unique_ptr<Program> program_;
  std::string mainWindow_;
};

}  // namespace e2e
