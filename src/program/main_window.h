#pragma once
// The main window "SHELL": title, frame and size from shell.ini, the close question, and the
// start of the browsing phase. Main thread only.
#include <optional>
#include <string>

#include "common/program_layout.h"

typedef struct _GtkWindow GtkWindow;

namespace shell {

// The main window; empty until CreateMainWindow has made it, and again once it is gone.
extern GtkWindow* g_hWnd;

inline constexpr char kMainWindowClassName[] = "SHELL";
inline constexpr char kCloseQuestion[] = "确定要关闭客户端程序？";
inline constexpr char kCloseCaption[] = "提示";
inline constexpr int kMinimumWindowSize = 300;

// A side of the window from WindowWidth or WindowHeight, read as the number the text begins with
// (after blanks and a sign): text that holds no number gives `fallback`, anything below the
// minimum the minimum, anything beyond what X11 takes (however many digits) the largest side.
int WindowSide(const std::string& setting, int fallback);
// The largest side a window may ask for (X11 refuses anything beyond 32767).
inline constexpr int kMaximumWindowSize = 16384;

// From now on SIGTERM closes the program as a close without the question does, whatever boxes
// are open; before the main window exists it only answers them (see TerminateRequested).
void ListenForTerminate();
// Whether SIGTERM has come.
bool TerminateRequested();

// Prepares the window class name the desktop sees (WM_CLASS "SHELL").
void RegisterMainWindowClass();
// 1: the window is shown (full screen, maximised, or centred at its size); 0: no window.
int CreateMainWindow();
// Queues the start of the browsing phase: the main browser is made once the loop runs, on the
// start page (the layout's first page when PrevPage is "0").
void PostShellStart(const std::optional<common::ProgramLayout>& layout);
// Runs until the browsing phase has ended or the window is gone.
void MessageLoop();
// Closes the window without the question, whatever CloseApp says.
void CloseWithoutPrompt();

}  // namespace shell
