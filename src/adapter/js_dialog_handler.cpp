#include "adapter/js_dialog_handler.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace Orv::Adapter {
namespace {

using platform::MessageBoxAnswer;
using platform::MessageBoxKind;

gboolean OnScriptDialog(WebKitWebView* browser, WebKitScriptDialog* dialog, gpointer data) {
  auto* handler = static_cast<ClientJSDialogHandler*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return handler->OnBeforeUnloadDialog(browser, dialog);
  }
  return handler->OnJSDialog(browser, dialog);
}

GtkWindow* WindowOf(WebKitWebView* browser) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(browser));
  return gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// The box is modal and runs the main loop: the browser may be closed meanwhile, so it is held.
MessageBoxAnswer Ask(WebKitWebView* browser, const DialogBox& box) {
  g_autoptr(WebKitWebView) held = WEBKIT_WEB_VIEW(g_object_ref(browser));
  return platform::ShowMessageBox(WindowOf(held), kDialogCaption, box.text, box.kind);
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
