#include "start_failure.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>

namespace starter {
namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Without a display GTK is not touched at all, so a start from a console stays quick and quiet.
bool CanReachDisplay() {
  if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) return false;
  return gtk_init_check(nullptr, nullptr);
}

void ShowErrorDialog(const std::string& program, int error) {
  gchar* shownPath = g_filename_display_name(program.c_str());
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "Cannot start “%s”.", shownPath);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", g_strerror(error));
  gtk_window_set_title(GTK_WINDOW(dialog), shownPath);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_free(shownPath);
}

}  // namespace

void ReportStartFailure(const std::string& program, int error) {
  std::fprintf(stderr, "starter: cannot start %s: %s\n", program.c_str(), std::strerror(error));
  std::fflush(stderr);
  if (CanReachDisplay()) ShowErrorDialog(program, error);
}

}  // namespace starter
