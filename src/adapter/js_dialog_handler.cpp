#include "adapter/js_dialog_handler.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace Orv::Adapter {
namespace {

using platform::MessageBoxAnswer;
using platform::MessageBoxKind;

struct PendingDialog {
  ClientJSDialogHandler* handler;
  WebKitWebView* browser;
  WebKitScriptDialog* dialog;
};

gboolean AnswerPendingDialog(gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(pending->dialog) ==
      WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    pending->handler->OnBeforeUnloadDialog(pending->browser, pending->dialog);
  } else {
    pending->handler->OnJSDialog(pending->browser, pending->dialog);
  }
  webkit_script_dialog_close(pending->dialog);
  webkit_script_dialog_unref(pending->dialog);
  g_object_unref(pending->browser);
  delete pending;
  return G_SOURCE_REMOVE;
}

// The box is shown once the engine's signal has returned: a box runs the main loop, and the
// view may be destroyed meanwhile (its window closed, the program ending), which the engine
// copes with only for a dialog held this way. The page waits until the dialog is closed.
gboolean OnScriptDialog(WebKitWebView* browser, WebKitScriptDialog* dialog, gpointer data) {
  auto* pending =
      new PendingDialog{static_cast<ClientJSDialogHandler*>(data),
                        WEBKIT_WEB_VIEW(g_object_ref(browser)), webkit_script_dialog_ref(dialog)};
  g_idle_add_full(G_PRIORITY_DEFAULT, AnswerPendingDialog, pending, nullptr);
  return TRUE;
}

GtkWindow* WindowOf(WebKitWebView* browser) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(browser));
  return gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// A view that has left its window (it is being closed) gets no box: the dialog goes unanswered.
MessageBoxAnswer Ask(WebKitWebView* browser, const DialogBox& box) {
  GtkWindow* window = WindowOf(browser);
  if (window == nullptr) return MessageBoxAnswer::kCancel;
  return platform::ShowMessageBox(window, kDialogCaption, box.text, box.kind);
}

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

ClientJSDialogHandler& JSDialogHandler() {
  static ClientJSDialogHandler handler;
  return handler;
}

void ClientJSDialogHandler::Watch(WebKitWebView* browser) {
  g_signal_connect(browser, "script-dialog", G_CALLBACK(OnScriptDialog), this);
}

DialogBox ClientJSDialogHandler::BoxFor(int type, const std::string& message,
                                        const std::string& defaultText) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return {true, message, MessageBoxKind::kPlain};
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return {true, message, MessageBoxKind::kQuestionOkCancel};
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // The offered text, not the question, in a box without input: the page gets no text.
      return {true, defaultText, MessageBoxKind::kPlain};
    default:
      return {};
  }
}

bool ClientJSDialogHandler::OnJSDialog(WebKitWebView* browser, WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const DialogBox box = BoxFor(type, Text(webkit_script_dialog_get_message(dialog)),
                               type == WEBKIT_SCRIPT_DIALOG_PROMPT
                                   ? Text(webkit_script_dialog_prompt_get_default_text(dialog))
                                   : std::string());
  if (!box.shown) return true;  // an unknown kind of dialog is answered with nothing
  const MessageBoxAnswer answer = Ask(browser, box);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, answer == MessageBoxAnswer::kOk);
  }
  return true;
}

bool ClientJSDialogHandler::OnBeforeUnloadDialog(WebKitWebView* browser,
                                                 WebKitScriptDialog* dialog) {
  const DialogBox box = BoxFor(WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM,
                               Text(webkit_script_dialog_get_message(dialog)), {});
  const MessageBoxAnswer answer = Ask(browser, box);
  webkit_script_dialog_confirm_set_confirmed(dialog, answer == MessageBoxAnswer::kOk);
  return true;
}

}  // namespace Orv::Adapter
