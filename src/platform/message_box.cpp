#include "platform/message_box.h"

#include <gtk/gtk.h>

namespace platform {
namespace {

GtkMessageType TypeOf(MessageBoxKind kind) {
  switch (kind) {
    case MessageBoxKind::kInformation:
      return GTK_MESSAGE_INFO;
    case MessageBoxKind::kQuestionOkCancel:
      return GTK_MESSAGE_QUESTION;
    case MessageBoxKind::kWarning:
      return GTK_MESSAGE_WARNING;
    case MessageBoxKind::kError:
      return GTK_MESSAGE_ERROR;
    case MessageBoxKind::kPlain:
      return GTK_MESSAGE_OTHER;
  }
  return GTK_MESSAGE_OTHER;
}

}  // namespace

bool EnsureDisplay() {
  static const bool reached = gtk_init_check(nullptr, nullptr);
  return reached;
}

MessageBoxAnswer ShowMessageBox(GtkWindow* owner, const std::string& caption,
                                const std::string& text, MessageBoxKind kind) {
  const bool question = kind == MessageBoxKind::kQuestionOkCancel;
  GtkWidget* dialog = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      TypeOf(kind), question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  if (!owner) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_OK) return MessageBoxAnswer::kOk;
  return question ? MessageBoxAnswer::kCancel : MessageBoxAnswer::kOk;
}

}  // namespace platform
