/*
 * Checks how a description of the environment leads to windows or to running headless, using a
 * table of made-up environments.
 */
#include "ui/ui_choice.hpp"

#include <gtest/gtest.h>

namespace quorvel::ui {
namespace {

TEST(UiChoice, WindowsOnlyWhereSomebodyCanSeeThem) {
  struct Case {
    const char* what;
    // Filled by position: the forced choice, the Qt platform list, the X display, the Wayland
    // display, and whether the host runs Qt widgets. A known forced word wins over the rest; then
    // a host with widgets gets windows even when offscreen. Otherwise the first platform in a list
    // decides.
    TUiEnvironment env;
    TUiChoice expected;
  };
  const Case cases[] = {
      {"nothing named", {}, TUiChoice::Headless},
      {"an X display", {"", "", ":0", "", false}, TUiChoice::Windows},
      {"a Wayland display", {"", "", "", "wayland-0", false}, TUiChoice::Windows},
      // The test suite: a display may be named, but Qt is told to draw nowhere.
      {"offscreen over a display", {"", "offscreen", ":0", "", false}, TUiChoice::Headless},
      {"minimal over a display", {"", "minimal", ":0", "", false}, TUiChoice::Headless},
      {"a list that draws on xcb first", {"", "xcb;offscreen", ":0", "", false}, TUiChoice::Windows},
      {"a list that draws nowhere first", {"", "offscreen;xcb", ":0", "", false}, TUiChoice::Headless},
      {"the host runs Qt widgets", {"", "offscreen", "", "", true}, TUiChoice::Windows},
      {"forced on, offscreen", {"qt", "offscreen", "", "", false}, TUiChoice::WindowsForced},
      {"forced off, on a desktop", {"headless", "", ":0", "", true}, TUiChoice::Headless},
      {"an unknown word is no choice", {"yes", "", "", "", false}, TUiChoice::Headless},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseUserInterface(c.env), c.expected) << c.what;
}

}  // namespace
}  // namespace quorvel::ui
