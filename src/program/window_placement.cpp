/*
 * Puts the main window on the primary monitor. SetFullScreen stretches it, undecorated, over the
 * monitor's whole geometry. CenterWindow centres the window's default size in the monitor's work
 * area through CenterPosition, which keeps the result inside the monitor.
 */
#include "program/window_placement.h"

#include <gtk/gtk.h>

#include "program/main_window.h"

namespace shell {
namespace {

GdkMonitor* PrimaryMonitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // With no primary monitor set, the display's first monitor is used. This can still be null when
  // the display has none, so callers check it.
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

}  // namespace

ScreenPoint CenterPosition(const ScreenRect& area, int w, int h, const ScreenRect& screen) {
  // Example: an area 0..1920 wide and w 2000 give x = -40. That is raised to 0, then 0 + 2000
  // passes 1920, so x ends at -80. The right and bottom pull comes last and wins.
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - h) / 2;
  if (x < screen.left) x = screen.left;
  if (y < screen.top) y = screen.top;
  if (x + w > screen.right) x = screen.right - w;
  if (y + h > screen.bottom) y = screen.bottom - h;
  return {x, y};
}

void SetFullScreen() {
  GtkWindow* window = g_hWnd;
  if (!window) return;
  GdkMonitor* monitor = PrimaryMonitor(window);
  if (!monitor) return;
  GdkRectangle screen;
  gdk_monitor_get_geometry(monitor, &screen);
  gtk_window_set_decorated(window, FALSE);
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  // Before the window is shown, moving and resizing only set where it will appear. Showing it then
  // maps it there in one step.
  if (!shown || !gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_window_move(window, screen.x, screen.y);
    gtk_window_resize(window, screen.width, screen.height);
    gtk_widget_show(GTK_WIDGET(window));
    return;
  }
  // Applied again after every size change: only act when the window left its place. What the
  // window really has counts, not what GTK last asked for (the window manager may have changed it).
  int x = 0, y = 0;
  gdk_window_get_origin(shown, &x, &y);
  if (x != screen.x || y != screen.y || gdk_window_get_width(shown) != screen.width ||
      gdk_window_get_height(shown) != screen.height) {
    gtk_window_move(window, screen.x, screen.y);
    gtk_window_resize(window, screen.width, screen.height);
    // Besides the GTK requests, this sets the realized GdkWindow's place and size directly.
    gdk_window_move_resize(shown, screen.x, screen.y, screen.width, screen.height);
  }
}

void CenterWindow() {
  GtkWindow* window = g_hWnd;
  if (!window) return;
  GdkMonitor* monitor = PrimaryMonitor(window);
  if (!monitor) return;
  GdkRectangle work, screen;
  gdk_monitor_get_workarea(monitor, &work);
  gdk_monitor_get_geometry(monitor, &screen);
  int w = 0, h = 0;
  gtk_window_get_default_size(window, &w, &h);
  const ScreenPoint at =
      CenterPosition({work.x, work.y, work.x + work.width, work.y + work.height}, w, h,
                     {screen.x, screen.y, screen.x + screen.width, screen.y + screen.height});
  gtk_window_move(window, at.x, at.y);
}

}  // namespace shell
