#pragma once
// The pages' script dialogs (alert, confirm, prompt, the question before leaving a page) as
// message boxes captioned "提示", owned by the window of the browser that asks. Each box is
// modal: the page waits until the user has closed it, so boxes come one after another, however
// many a page asks for. Main thread only.
#include <string>

#include "platform/message_box.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitScriptDialog WebKitScriptDialog;

namespace Orv::Adapter {

inline constexpr char kDialogCaption[] = "提示";

// What a box of one dialog type shows.
struct DialogBox {
  bool shown = false;
  std::string text;
  platform::MessageBoxKind kind = platform::MessageBoxKind::kPlain;
};

// Holds no state: one instance serves every browser.
class ClientJSDialogHandler {
 public:
  // Answers the dialogs of `browser`.
  void Watch(WebKitWebView* browser);

  // Alert, confirm, prompt and any other type; true: answered here.
  bool OnJSDialog(WebKitWebView* browser, WebKitScriptDialog* dialog);
  // The question before the page is left; always answered here.
  bool OnBeforeUnloadDialog(WebKitWebView* browser, WebKitScriptDialog* dialog);

  // The box of a dialog of `type` (a WebKitScriptDialogType) asking `message`, offering
  // `defaultText` (prompt only).
  static DialogBox BoxFor(int type, const std::string& message, const std::string& defaultText);
};

ClientJSDialogHandler& JSDialogHandler();

}  // namespace Orv::Adapter
