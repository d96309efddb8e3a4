// The plug-in's Qt windows live in a module of their own (libquorvel-qt.so, in a folder of the
// library's beside it: quorvel0/ in the library's folder, built and installed alike), so the library
// links no Qt and a process without windows never maps it. The module draws and holds the windows'
// logic; for everything else (the operator interface and the wait in use, the client, the settings,
// the logs) it calls the library through one table of C functions (ui/core_interface.h), handed to
// its entry at load.
#pragma once

namespace quorvel::ui {

// The module's file name, looked for in the library's own folder beside it (QUORVEL_MODULE_FOLDER);
// QUORVEL_QT_MODULE names another file.
inline constexpr const char* kWindowsModuleFile = "libquorvel-qt.so";

// At load, on the host's thread: loads the module and lets it install its windows when the
// environment allows windows (ChooseUserInterface; a host whose process holds Qt Widgets already may
// run them itself). Otherwise, or when the module cannot be loaded or does not fit this library (said
// once on the error stream), the headless interface stays.
void LoadWindowsModule();
// At unload: the module's windows taken away, the headless interface back.
void UnloadWindowsModule();

}  // namespace quorvel::ui
