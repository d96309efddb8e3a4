// The plug-in's Qt windows live in a module of their own (libquorvel-qt.so, in a folder of the
// library's beside it: quorvel0/ in the library's folder, built and installed alike), so
// the library links no Qt and a process without windows never maps it. The module calls back into
// the library for everything but drawing: the presenters, the operator interface, the settings window.
#pragma once

namespace quorvel::ui {

// The module's one export: installs its operator interface and settings window as the process-wide
// ones when the environment allows windows, and answers the function that takes them away again.
inline constexpr const char* kWindowsModuleEntry = "quorvel_qt_module_install";
using TWindowsModuleUninstall = void (*)();
using TWindowsModuleInstall = TWindowsModuleUninstall (*)();

// The module's file name, looked for in the library's own folder beside it (QUORVEL_MODULE_FOLDER);
// QUORVEL_QT_MODULE names another file.
inline constexpr const char* kWindowsModuleFile = "libquorvel-qt.so";

// At load, on the host's thread: loads the module and lets it install its windows when the
// environment allows windows (ChooseUserInterface; a host whose process holds Qt Widgets already may
// run them itself). Otherwise, or when the module cannot be loaded (said once on the error stream),
// the headless interface stays.
void LoadWindowsModule();
// At unload: the module's windows taken away, the headless interface back.
void UnloadWindowsModule();

}  // namespace quorvel::ui
