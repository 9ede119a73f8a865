// Where a person clicks the main page's controls, in window pixels (the page
// is the window's client area, 1210 x 732). The in-process page test checks
// that each point hits its control; tests that drive the real program from
// outside click at these points.
#pragma once

namespace test_support {

struct MainPagePoint {
  const char* what;      // a name for messages
  int x, y;              // window pixels
  const char* selector;  // the control that takes a click there
};

inline constexpr MainPagePoint kMainPagePoints[] = {
    {"home tab", 287, 40, ".tab[data-view=home]"},
    {"base pack tab", 372, 40, ".tab[data-view=base]"},
    {"single add-ons tab", 472, 40, ".tab[data-view=single]"},
    {"tools tab", 572, 40, ".tab[data-view=tools]"},
    {"more tab", 672, 40, ".tab[data-view=more]"},
    {"menu", 1078, 40, "#menu-button"},
    {"minimise", 1112, 40, "#min-button"},
    {"to tray", 1146, 40, "#tray-button"},
    {"close", 1180, 40, "#close-button"},
    {"start game (home)", 174, 596, "#start-game"},
    {"check and repair (base pack)", 1141, 110, "#base-check"},
    {"install of the first add-on (single add-ons)", 1144, 196,
     "#single-list .item:first-child .op-install"},
};

}  // namespace test_support
