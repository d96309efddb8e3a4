// The windows module's entry (libquorvel-qt.so): what the library calls once it has loaded it, with
// the table of its services. The module exports this alone.
#include <atomic>
#include <string_view>

#include "ui/core_interface.h"
#include "ui/qt/module_core.hpp"
#include "ui/qt/plugin_ui.hpp"

namespace {

// 0 before the install, 1 installed, 2 taken away: whichever of the library and this module finishes
// first at unload takes the windows away, and only once. Nothing here needs destroying.
std::atomic<int> g_state{0};

void Uninstall() {
  int installed = 1;
  if (!g_state.compare_exchange_strong(installed, 2)) return;
  try {
    quorvel::ui::qt::UninstallForPlugin();
  } catch (...) {
    // The library could not take them back: it is going too.
  }
}

// The library and this module leave in one unload, in an order the loader picks: when this module's
// finalisers come first, the windows go here, while both are still whole.
__attribute__((destructor)) void UninstallBeforeUnload() {
  Uninstall();
}

constexpr quorvel_module_interface kModule = {
    .size = sizeof(quorvel_module_interface),
    .version = QUORVEL_MODULE_INTERFACE_VERSION,
    .uninstall = &Uninstall,
};

}  // namespace

static_assert(std::string_view(QUORVEL_WINDOWS_MODULE_ENTRY) == "quorvel_qt_module_attach");

extern "C" __attribute__((visibility("default"))) const quorvel_module_interface* quorvel_qt_module_attach(
    const quorvel_core_interface* core) {
  if (!quorvel::ui::qt::AttachToCore(core)) return nullptr;
  int none = 0;
  if (g_state.compare_exchange_strong(none, 1)) {
    try {
      quorvel::ui::qt::InstallForPlugin();
    } catch (...) {
      // Half installed: taken away again, and the plug-in stays headless.
      Uninstall();
    }
  }
  return &kModule;
}
