#pragma once
// Where the main window (shell::g_hWnd) goes on the screen. Main thread; each does nothing
// without a main window.

namespace shell {

// The main window covers the primary screen from its top-left corner, without a caption.
void SetFullScreen();
// Moves the main window to the middle of the primary screen's work area.
void CenterWindow();

struct ScreenRect {
  int left, top, right, bottom;
};
struct ScreenPoint {
  int x, y;
};
// Where a w x h window goes in `area`, the work area of the monitor `screen` (both in the
// display's coordinates, wherever the monitor lies): centred (fractions dropped), not above or
// left of the monitor, then pulled back so it does not pass the monitor's right or bottom edge
// (which puts a window larger than the monitor before its left or top edge).
ScreenPoint CenterPosition(const ScreenRect& area, int w, int h, const ScreenRect& screen);

}  // namespace shell
