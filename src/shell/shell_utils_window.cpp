// The shell utilities that place the main window.
#include <gtk/gtk.h>

#include "shell/main_window.h"
#include "shell/shell_utils.h"

namespace {

// Falls back to the display's first monitor when none is marked primary; a null result makes both
// callers return without touching the window.
GdkMonitor* PrimaryMonitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

}  // namespace

// Centres the w×h box in `area`, then clamps the top-left corner to 0 first and the right and
// bottom edges to the screen second, so the edge check wins for an oversized window. Example: area
// 0,0 to 1920,1040 with 800×600 gives 560,220; a 2000-wide window on a 1920 screen gives x=-40,
// then 0, then -80.
ShellUtils::Point ShellUtils::CenterPosition(const Rect& area, int w, int h, int screenWidth,
                                             int screenHeight) {
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - h) / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x + w > screenWidth) x = screenWidth - w;
  if (y + h > screenHeight) y = screenHeight - h;
  return {x, y};
}

void ShellUtils::SetFullScreen() {
  GtkWindow* window = shell::g_hWnd;
  if (!window) return;
  GdkMonitor* monitor = PrimaryMonitor(window);
  if (!monitor) return;
  GdkRectangle screen;
  gdk_monitor_get_geometry(monitor, &screen);
  gtk_window_set_decorated(window, FALSE);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &w, &h);
  // Applied again after every size change: only act when the window left its place.
  if (x != 0 || y != 0 || w != screen.width || h != screen.height ||
      !gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_window_move(window, 0, 0);
    gtk_window_resize(window, screen.width, screen.height);
  }
  gtk_widget_show(GTK_WIDGET(window));
}

void ShellUtils::CenterWindow() {
  GtkWindow* window = shell::g_hWnd;
  if (!window) return;
  GdkMonitor* monitor = PrimaryMonitor(window);
  if (!monitor) return;
  GdkRectangle work, screen;
  gdk_monitor_get_workarea(monitor, &work);
  gdk_monitor_get_geometry(monitor, &screen);
  int w = 0, h = 0;
  // The default size, not the window's current size, is what gets centred.
  gtk_window_get_default_size(window, &w, &h);
  // Centred within the work area (the monitor less its panels) but clamped against the whole
  // monitor's width and height measured from 0,0.
  const Point at = CenterPosition({work.x, work.y, work.x + work.width, work.y + work.height}, w,
                                  h, screen.width, screen.height);
  gtk_window_move(window, at.x, at.y);
}
