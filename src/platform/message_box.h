#pragma once
// Modal message boxes with a caption and a text, as the user sees them everywhere in the
// program. Main thread only; GTK must be initialised (EnsureDisplay).
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace platform {

// kPlain: an OK box without an icon.
enum class MessageBoxKind { kInformation, kQuestionOkCancel, kWarning, kError, kPlain };
enum class MessageBoxAnswer { kOk, kCancel };

// Initialises GTK without handing it any argument; false when no display can be reached.
bool EnsureDisplay();

// Shows the box over `owner` (may be null) and returns when the user has answered it. A box
// closed by the window manager, or gone with its owner window, counts as Cancel (or OK for boxes
// that only have OK). The main loop runs meanwhile.
MessageBoxAnswer ShowMessageBox(GtkWindow* owner, const std::string& caption,
                                const std::string& text, MessageBoxKind kind);

// For the program's end: every box being shown returns unanswered (as if closed), and later
// boxes return so at once without being shown, so no box can hold the process.
void EndMessageBoxes();

}  // namespace platform
