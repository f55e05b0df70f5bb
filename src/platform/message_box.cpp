#include "platform/message_box.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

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

// A box being shown; it lives on the stack of the ShowMessageBox that runs it.
struct OpenBox {
  GMainLoop* loop = nullptr;
  gint response = GTK_RESPONSE_NONE;
  bool destroyed = false;
};

// Main thread only, like every box.
std::vector<OpenBox*>& OpenBoxes() {
  static auto* boxes = new std::vector<OpenBox*>;
  return *boxes;
}
bool g_boxesEnded = false;

void OnResponse(GtkDialog*, gint response, gpointer data) {
  auto* box = static_cast<OpenBox*>(data);
  box->response = response;
  g_main_loop_quit(box->loop);
}

// The box goes with its owner window: the answer is "none" and the box is not destroyed twice.
void OnBoxDestroyed(GtkWidget*, gpointer data) {
  auto* box = static_cast<OpenBox*>(data);
  box->destroyed = true;
  g_main_loop_quit(box->loop);
}

// Shows the dialog and runs the main loop until it is answered, destroyed, or boxes end; the
// dialog is held meanwhile, so whoever destroys it, it is never touched once freed.
gint RunBox(GtkWidget* dialog) {
  OpenBox box;
  box.loop = g_main_loop_new(nullptr, FALSE);
  g_object_ref(dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &box);
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnBoxDestroyed), &box);
  gtk_widget_show(dialog);
  OpenBoxes().push_back(&box);
  g_main_loop_run(box.loop);
  auto& open = OpenBoxes();
  open.erase(std::find(open.begin(), open.end(), &box));
  g_signal_handlers_disconnect_by_data(dialog, &box);
  if (!box.destroyed) gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  g_main_loop_unref(box.loop);
  return box.response;
}

}  // namespace

bool EnsureDisplay() {
  static const bool reached = gtk_init_check(nullptr, nullptr);
  return reached;
}

MessageBoxAnswer ShowMessageBox(GtkWindow* owner, const std::string& caption,
                                const std::string& text, MessageBoxKind kind) {
  const bool question = kind == MessageBoxKind::kQuestionOkCancel;
  const MessageBoxAnswer unanswered = question ? MessageBoxAnswer::kCancel : MessageBoxAnswer::kOk;
  if (g_boxesEnded) return unanswered;
  GtkWidget* dialog = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      TypeOf(kind), question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  if (!owner) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const gint response = RunBox(dialog);
  return response == GTK_RESPONSE_OK ? MessageBoxAnswer::kOk : unanswered;
}

void EndMessageBoxes() {
  g_boxesEnded = true;
  for (OpenBox* box : OpenBoxes()) g_main_loop_quit(box->loop);
}

}  // namespace platform
