/*
 * Reports the starter's two failures. The first report is always one flushed line on standard
 * error. A second report, a modal error dialog that blocks until the user answers it, comes only
 * when a display variable is set and GTK initialises. Both reports share the display check and the
 * dialog builder, so a start from a console never initialises GTK.
 */
#include "start_failure.h"

#include <gtk/gtk.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace launcher {
namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Without a display GTK is not touched at all, so a start from a console stays quick and quiet.
bool CanReachDisplay() {
  // Checking the variables first keeps gtk_init_check from being tried with nothing to connect to;
  // a variable set to the empty text counts as unset.
  if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) return false;
  return gtk_init_check(nullptr, nullptr);
}

void ShowErrorDialog(const std::string& caption, const std::string& title,
                     const std::string& detail) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

void ReportStartFailure(const std::string& program, int error) {
  std::fprintf(stderr, "starter: cannot start %s: %s\n", program.c_str(), std::strerror(error));
  // Flushed before any dialog, so the line is out even while the modal dialog below blocks.
  std::fflush(stderr);
  if (!CanReachDisplay()) return;
  // The path need not be valid UTF-8; g_filename_display_name gives text GTK can show, and
  // g_autofree frees it when the function returns.
  g_autofree gchar* shownPath = g_filename_display_name(program.c_str());
  ShowErrorDialog(shownPath, std::string("Cannot start “") + shownPath + "”.", g_strerror(error));
}

void ReportUnknownFolder() {
  std::fprintf(stderr,
               "starter: cannot find the folder it was started from (/proc/self/exe is "
               "unreadable or its path too long); nothing was started\n");
  std::fflush(stderr);
  if (!CanReachDisplay()) return;
  ShowErrorDialog("starter", "Cannot find the program folder.",
                  "The starter could not tell which folder it lies in, so it started nothing.");
}

}  // namespace launcher
