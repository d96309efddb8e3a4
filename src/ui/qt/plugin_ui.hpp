// The plug-in's windows, as the library's start-up and unload see them; free of Qt, so the start-up
// code stays portable.
#pragma once

namespace quorvel::ui::qt {

// At load: installs the windowed operator interface and the settings window as the process-wide ones
// when the environment allows windows (ChooseUserInterface); otherwise the headless one stays. No Qt object
// is made here: the application comes on the first window, on the host's thread.
void InstallForPlugin();
// At unload: the headless interface and settings window back, and the application the plug-in made ended when
// this is its thread. A late background step still holding the windowed interface keeps it alive, and off the
// application's thread it never touches a window.
void UninstallForPlugin();

}  // namespace quorvel::ui::qt
