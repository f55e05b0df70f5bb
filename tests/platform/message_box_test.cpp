// Boxes on a real display: a box whose owner window goes away, and the end of every box when
// the program ends.
#include "platform/message_box.h"
#include "support/gtk_display.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using platform::MessageBoxAnswer;
using platform::MessageBoxKind;

constexpr char kCaption[] = "box-under-test";

int g_complaints = 0;

void CountComplaint(const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++g_complaints; }

// The box of this test once GTK shows it.
GtkWindow* ShownBox() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* title = gtk_window_get_title(window);
    if (title && std::strcmp(title, kCaption) == 0 && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

// Runs `act` from the main loop once the box is on screen.
struct OnceShown {
  void (*act)(OnceShown*) = nullptr;
  GtkWidget* owner = nullptr;
  bool acted = false;

  void Watch() {
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<OnceShown*>(data);
          if (ShownBox() == nullptr) return G_SOURCE_CONTINUE;
          self->acted = true;
          self->act(self);
          return G_SOURCE_REMOVE;
        },
        this);
  }
};

class MessageBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenGtkDisplay() && platform::EnsureDisplay()) << "runs under Xvfb";
    g_complaints = 0;
    g_log_set_handler("Gtk",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                      CountComplaint, nullptr);
    g_log_set_handler("GLib-GObject",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                      CountComplaint, nullptr);
  }
};

TEST_F(MessageBoxTest, ABoxThatGoesWithItsOwnerIsUnansweredAndDestroyedOnce) {
  for (const MessageBoxKind kind : {MessageBoxKind::kQuestionOkCancel, MessageBoxKind::kPlain}) {
    OnceShown shown;
    shown.owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(shown.owner);
    shown.act = [](OnceShown* self) { gtk_widget_destroy(self->owner); };
    shown.Watch();
    const MessageBoxAnswer answer =
        platform::ShowMessageBox(GTK_WINDOW(shown.owner), kCaption, "text", kind);
    EXPECT_TRUE(shown.acted);
    EXPECT_EQ(answer,
              kind == MessageBoxKind::kPlain ? MessageBoxAnswer::kOk : MessageBoxAnswer::kCancel);
    EXPECT_EQ(ShownBox(), nullptr);
  }
  EXPECT_EQ(g_complaints, 0);
}

// Ending boxes is for good, so it is tried in a process of its own.
std::string EndScenario() {
  OnceShown shown;
  shown.act = [](OnceShown*) { platform::EndMessageBoxes(); };
  shown.Watch();
  if (platform::ShowMessageBox(nullptr, kCaption, "text", MessageBoxKind::kQuestionOkCancel) !=
      MessageBoxAnswer::kCancel) {
    return "the open box was not left unanswered";
  }
  if (!shown.acted) return "the box was never shown";
  // A later box is not shown; should it be, it is answered with OK, which shows.
  OnceShown later;
  later.act = [](OnceShown*) { gtk_dialog_response(GTK_DIALOG(ShownBox()), GTK_RESPONSE_OK); };
  later.Watch();
  if (platform::ShowMessageBox(nullptr, kCaption, "text", MessageBoxKind::kQuestionOkCancel) !=
      MessageBoxAnswer::kCancel) {
    return "a box after the end was shown and answered";
  }
  if (ShownBox() != nullptr) return "a box is left on screen";
  if (g_complaints != 0) return "GTK complained";
  return {};
}

TEST_F(MessageBoxTest, EndingBoxesAnswersTheOpenOneAndShowsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = EndScenario();
        if (!failure.empty()) write(STDERR_FILENO, failure.data(), failure.size());
        _exit(failure.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");  // GTK may warn on stderr
}

}  // namespace
