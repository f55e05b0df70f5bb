// A web view that goes takes the engine's helper widgets with it: the pop-ups a page opens and
// closes must not leave one behind each (the key-binding text view GTK 3's engine parents to
// every view and never destroys).
#include "adapter/view_teardown.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "adapter/client_handler.h"
#include "support/gtk_display.h"

namespace {

using Orv::Adapter::ClientHandler;

// The view's internal children: those gtk_container_forall reaches and foreach does not.
std::vector<GtkWidget*> InternalChildren(WebKitWebView* view) {
  const auto collect = [](GtkWidget* child, gpointer list) {
    static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
  };
  std::vector<GtkWidget*> all;
  std::vector<GtkWidget*> ordinary;
  gtk_container_forall(GTK_CONTAINER(view), collect, &all);
  gtk_container_foreach(GTK_CONTAINER(view), collect, &ordinary);
  std::vector<GtkWidget*> internal;
  for (GtkWidget* child : all) {
    if (std::find(ordinary.begin(), ordinary.end(), child) == ordinary.end())
      internal.push_back(child);
  }
  return internal;
}

// Weak pointers to a view and its helpers, cleared as each is finalized.
struct Watched {
  explicit Watched(WebKitWebView* view) : objects{G_OBJECT(view)} {
    for (GtkWidget* child : InternalChildren(view)) objects.push_back(G_OBJECT(child));
    for (GObject*& object : objects)
      g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&object));
  }
  ~Watched() {
    for (GObject*& object : objects) {
      if (object) g_object_remove_weak_pointer(object, reinterpret_cast<gpointer*>(&object));
    }
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  // Lets the main loop run until every watched object is gone, or a generous deadline.
  size_t Alive() {
    const auto left = [this] {
      return static_cast<size_t>(
          std::count_if(objects.begin(), objects.end(), [](GObject* o) { return o != nullptr; }));
    };
    const gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (left() > 0 && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
    return left();
  }
  std::vector<GObject*> objects;
};

class ViewTeardownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenGtkDisplay()) << "no display";
    context_ = webkit_web_context_new_ephemeral();
    settings_ = webkit_settings_new();
    contentManager_ = webkit_user_content_manager_new();
  }
  void TearDown() override {
    g_clear_object(&contentManager_);
    g_clear_object(&settings_);
    g_clear_object(&context_);
  }
  WebKitWebView* NewView() {
    return WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings_,
                     "user-content-manager", contentManager_, nullptr)));
  }

  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
};

TEST_F(ViewTeardownTest, AViewThatGoesLeavesNoHelperWidgetBehind) {
  struct Case {
    const char* name;
    // Makes a view, returns it, and makes it go when `close` runs.
    std::function<WebKitWebView*(std::function<void()>& close)> make;
  };
  ClientHandler handler(settings_, contentManager_);
  WebKitWebView* opener = NewView();
  const Case cases[] = {
      {"a view in a window, its helpers destroyed before it",
       [this](std::function<void()>& close) {
         WebKitWebView* view = NewView();
         GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
         gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
         gtk_widget_show_all(window);
         close = [view, window] {
           Orv::Adapter::DestroyEngineHelpers(view);
           gtk_widget_destroy(window);
           g_object_unref(view);
         };
         return view;
       }},
      {"a pop-up the page opened and closed",
       [&handler, opener](std::function<void()>& close) {
         WebKitWebView* popup = handler.CreatePopup(opener);
         handler.ShowPopup(popup);
         close = [&handler, popup] { handler.OnBrowserClosed(popup); };
         return popup;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<void()> close;
    WebKitWebView* view = c.make(close);
    Watched watched(view);
    ASSERT_GE(watched.objects.size(), 2u) << "the engine's helper is no longer there";
    close();
    EXPECT_EQ(watched.Alive(), 0u);
  }
  EXPECT_EQ(handler.BrowserCount(), 0);
  g_object_unref(opener);
}

}  // namespace
