// How a window of the program is made: its label, page, title, sizes and
// attributes. Window "main" comes from the application context; others (the
// quick-paste window) are made at run time through AppHandle::create_window.
#pragma once

#include <string>

namespace mir {

struct WindowSpec {
  std::string label;
  std::string url;  // page path below the app origin
  std::string title;
  double width = 0, height = 0;          // logical pixels
  double min_width = 0, min_height = 0;  // logical pixels; 0 = none
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool centered = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool hide_on_focus_out = false;  // hidden when the user turns to another window
  // A hidden window whose page is drawn once at start, out of sight, so that
  // its first showing finds the page drawn; until its page tells it is drawn
  // (operation "drawn"), or the window is first shown or hidden.
  bool drawn_while_hidden = false;
  // The window whose page must tell it is drawn before that drawing begins,
  // so that the two do not share the web process during its start; none, or
  // no such window: at once.
  std::string drawn_after;
};

}  // namespace mir
