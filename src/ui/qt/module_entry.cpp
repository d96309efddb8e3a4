// The windows module's entry (libquorvel-qt.so): what the library calls once it has loaded it.
#include <atomic>

#include "ui/qt/plugin_ui.hpp"
#include "ui/windows_module.hpp"

namespace {

// 0 before the install, 1 installed, 2 taken away: whichever of the library and this module finishes
// first at unload takes the windows away, and only once. Nothing here needs destroying.
std::atomic<int> g_state{0};

void Uninstall() {
  int installed = 1;
  if (g_state.compare_exchange_strong(installed, 2)) quorvel::ui::qt::UninstallForPlugin();
}

// The library and this module leave in one unload, in an order the loader picks: when this module's
// finalisers come first, the windows go here, while both are still whole.
__attribute__((destructor)) void UninstallBeforeUnload() {
  Uninstall();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) quorvel::ui::TWindowsModuleUninstall quorvel_qt_module_install() {
  int none = 0;
  if (g_state.compare_exchange_strong(none, 1)) quorvel::ui::qt::InstallForPlugin();
  return &Uninstall;
}
