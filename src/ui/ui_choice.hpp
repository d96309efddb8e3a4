// Which operator interface the plug-in uses: its windows or the headless one. Decided from the
// environment the host runs in, so that a till on a desktop gets windows while a service, a test run
// or a host on a terminal never blocks on a window nobody can see.
#pragma once

#include <string>

namespace quorvel::ui {

struct TUiEnvironment {
  std::string QuorvelUi;           // QUORVEL_UI: "qt" or "headless" overrides everything below
  std::string QtPlatform;          // QT_QPA_PLATFORM
  std::string Display;             // DISPLAY
  std::string WaylandDisplay;      // WAYLAND_DISPLAY
  bool HostRunsQtWidgets = false;  // the host made its own QApplication
};

enum class TUiChoice { Headless, Windows, WindowsForced };

// Windows when the host runs Qt widgets itself or a display is named; headless when Qt is told to
// draw nowhere (offscreen or minimal, as test runs do) or no display is named. QUORVEL_UI=qt forces the
// windows even offscreen (to render them), QUORVEL_UI=headless keeps them away.
TUiChoice ChooseUserInterface(const TUiEnvironment& Env);

// The environment of this process, HostRunsQtWidgets left false.
TUiEnvironment CurrentUiEnvironment();

}  // namespace quorvel::ui
