/*
 * Builds the main GTK window and runs it. CreateMainWindow sizes and decorates the window from the
 * shell settings and connects the close, destroy and resize handlers. PostShellStart queues an
 * idle callback that makes the main browser and runs the adapter's loop, and MessageLoop runs
 * gtk_main until that callback or the window's destruction quits it. The file-scope flags tie the
 * handlers together: g_closeWithoutPrompt turns the close question off, g_started keeps the
 * browsing phase to one start, and g_terminateRequested records SIGTERM.
 */
#include "program/main_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "adapter/orv_adapter.h"
#include "common/common_function.h"
#include "platform/message_box.h"
#include "program/window_activation.h"
#include "program/window_placement.h"
#include "settings/shell_settings.h"
#include "shell/shell_utils.h"

namespace shell {

GtkWindow* g_hWnd = nullptr;

namespace {

bool g_closeWithoutPrompt = false;
bool g_started = false;
bool g_terminateRequested = false;

}  // namespace

// Each digit clamps to kMaximumWindowSize at once, so a long digit run cannot overflow. Examples:
// " 1200px" gives 1200, "abc" or "" the fallback, "-5" and "100" give 300, "99999999" gives 16384.
int WindowSide(const std::string& setting, int fallback) {
  size_t i = setting.find_first_not_of(" \t");
  bool negative = false;
  if (i != std::string::npos && (setting[i] == '+' || setting[i] == '-')) {
    negative = setting[i++] == '-';
  }
  if (i >= setting.size() || setting[i] < '0' || setting[i] > '9') return fallback;
  long long value = 0;
  for (; i < setting.size() && setting[i] >= '0' && setting[i] <= '9'; ++i) {
    value = std::min<long long>(value * 10 + (setting[i] - '0'), kMaximumWindowSize);
  }
  if (negative || value < kMinimumWindowSize) return kMinimumWindowSize;
  return static_cast<int>(value);
}

namespace {

// Returning TRUE keeps the window open and FALSE lets GTK destroy it; with CloseApp "1" every
// close request is refused without a question, otherwise only OK in the box closes.
gboolean OnDeleteEvent(GtkWidget* window, GdkEvent*, gpointer) {
  if (g_closeWithoutPrompt) return FALSE;
  if (g_shellSettings->GetCloseApp() == "1") return TRUE;
  const platform::MessageBoxAnswer answer =
      platform::ShowMessageBox(GTK_WINDOW(window), kCloseCaption, kCloseQuestion,
                               platform::MessageBoxKind::kQuestionOkCancel);
  return answer == platform::MessageBoxAnswer::kOk ? FALSE : TRUE;
}

void OnDestroy(GtkWidget*, gpointer) {
  g_hWnd = nullptr;
  // The program ends with its main window: a box still open (a pop-up's, say) must not hold it.
  platform::EndMessageBoxes();
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Clears the pending flag before full screen is applied again, so the next configure event may
// queue another pass.
gboolean KeepFullScreen(gpointer pending) {
  *static_cast<bool*>(pending) = false;
  SetFullScreen();
  return G_SOURCE_REMOVE;
}

// Runs once GTK has taken the new size in, so the rule sees where the window really is.
gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer) {
  // Keeps at most one idle callback queued; KeepFullScreen clears it.
  static bool pending = false;
  if (g_shellSettings->GetFullScreen() == "0" && !pending) {
    pending = true;
    g_idle_add(KeepFullScreen, &pending);
  }
  return FALSE;
}

// Also answers a box shown before the main window exists (the update question).
gboolean OnTerminate(gpointer) {
  g_terminateRequested = true;
  platform::EndMessageBoxes();
  CloseWithoutPrompt();
  // The signal source is kept, so a later SIGTERM is handled again; GLib delivers it on the main
  // loop, not in signal context.
  return G_SOURCE_CONTINUE;
}

std::string StartUrl(const std::optional<common::ProgramLayout>& layout) {
  // Without the program folder there is no first page; the configured one is all there is.
  if (g_shellSettings->GetPrevPage() == "0" && layout) {
    return layout->packages + "/initpage/index.html";
  }
  return g_shellSettings->GetUrl();
}

// Takes ownership of the string PostShellStart allocated, freeing it on every path. Adapter and
// window are checked again after CreateMainBrowser; when the adapter's loop returns, or nothing
// could start, gtk_main is quit so MessageLoop returns.
gboolean OnShellStart(gpointer startUrl) {
  const std::unique_ptr<std::string> url(static_cast<std::string*>(startUrl));
  if (OrvAdapter* adapter = g_adapter.load(); adapter && g_hWnd) {
    adapter->CreateMainBrowser(g_hWnd, *url);
    if (g_adapter.load() && g_hWnd) g_adapter.load()->RunMessageLoop();
  }
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Guarded so that the calls from shell::main and from CreateMainWindow add the signal source only
// once.
void ListenForTerminate() {
  static bool listening = false;
  if (listening) return;
  listening = true;
  g_unix_signal_add(SIGTERM, OnTerminate, nullptr);
}

bool TerminateRequested() { return g_terminateRequested; }

void RegisterMainWindowClass() { gdk_set_program_class(kMainWindowClassName); }

// The frame is shown unless NoBorder is "0"; FullScreen "0" takes precedence over WindowMaximize
// "1", otherwise the window is centred. Without a number in the settings the default size is 1000
// by 700; an empty title is set as "" without conversion.
int CreateMainWindow() {
  if (!platform::EnsureDisplay()) return 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return 0;
  g_hWnd = GTK_WINDOW(window);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(g_hWnd, kMainWindowClassName, kMainWindowClassName);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(
      g_hWnd, g_shellSettings->GetAppTitle().empty()
                  ? ""
                  : commonFunction::AnsiToUtf8(g_shellSettings->GetAppTitle().c_str()).c_str());
  gtk_window_set_decorated(g_hWnd, g_shellSettings->GetNoBorder() != "0");
  GdkGeometry limits{};
  limits.min_width = kMinimumWindowSize;
  limits.min_height = kMinimumWindowSize;
  gtk_window_set_geometry_hints(g_hWnd, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(g_hWnd, WindowSide(g_shellSettings->GetWindowWidth(), 1000),
                              WindowSide(g_shellSettings->GetWindowHeight(), 700));
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), nullptr);
  ListenForTerminate();
  ServeActivations();

  if (g_shellSettings->GetFullScreen() == "0") {
    SetFullScreen();
  } else if (g_shellSettings->GetWindowMaximize() == "1") {
    gtk_window_maximize(g_hWnd);
    gtk_widget_show(window);
  } else {
    CenterWindow();
    gtk_widget_show(window);
  }
  return 1;
}

void PostShellStart(const std::optional<common::ProgramLayout>& layout) {
  // Only the first call queues the start; OnShellStart frees the string.
  if (g_started) return;
  g_started = true;
  g_idle_add(OnShellStart, new std::string(StartUrl(layout)));
}

void MessageLoop() { gtk_main(); }

// The flag is set first, so any delete event still to come closes without the box; with no window
// only the flag changes.
void CloseWithoutPrompt() {
  g_closeWithoutPrompt = true;
  if (g_hWnd) gtk_widget_destroy(GTK_WIDGET(g_hWnd));
}

}  // namespace shell
