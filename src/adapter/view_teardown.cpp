#include "adapter/view_teardown.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <vector>

namespace Orv::Adapter {
namespace {

void Collect(GtkWidget* child, gpointer list) {
  static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
}

}  // namespace

void DestroyEngineHelpers(WebKitWebView* view) {
  if (view == nullptr) return;
  std::vector<GtkWidget*> all;
  std::vector<GtkWidget*> ordinary;
  gtk_container_forall(GTK_CONTAINER(view), Collect, &all);
  gtk_container_foreach(GTK_CONTAINER(view), Collect, &ordinary);
  for (GtkWidget* child : all) {
    // Only the key-binding helper: the engine destroys its dialogs itself, and an attached
    // inspector belongs to the inspector.
    if (!GTK_IS_TEXT_VIEW(child)) continue;
    if (std::find(ordinary.begin(), ordinary.end(), child) != ordinary.end()) continue;
    // Its parent's container removal drops the parent's reference and tells the engine.
    gtk_widget_destroy(child);
  }
}

}  // namespace Orv::Adapter
