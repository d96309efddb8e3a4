#include "ui/windows_module.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/companion.hpp"
#include "platform/module_info.hpp"
#include "platform/paths.hpp"
#include "ui/ui_choice.hpp"

namespace quorvel::ui {
namespace {

std::mutex g_mutex;
TWindowsModuleUninstall g_uninstall = nullptr;

std::filesystem::path ModulePath() {
  if (const char* path = std::getenv("QUORVEL_QT_MODULE"); path != nullptr && *path != '\0')
    return platform::PathFromUtf8(path);
  return platform::ModuleFilePath().parent_path() / QUORVEL_MODULE_FOLDER / kWindowsModuleFile;
}

}  // namespace

void LoadWindowsModule() {
  TUiEnvironment env = CurrentUiEnvironment();
  // Whether the host made its own QApplication only the module can tell; without Qt in the process
  // it has not.
  env.HostRunsQtWidgets = platform::LibraryInProcess("libQt6Widgets.so.6");
  if (ChooseUserInterface(env) == TUiChoice::Headless) return;
  std::string error;
  void* entry = platform::LoadCompanion(ModulePath(), kWindowsModuleEntry, error);
  if (entry == nullptr) {
    std::fprintf(stderr, "quorvel: no windows, the plug-in stays headless: %s\n", error.c_str());
    return;
  }
  const TWindowsModuleUninstall uninstall = reinterpret_cast<TWindowsModuleInstall>(entry)();
  std::lock_guard lock(g_mutex);
  g_uninstall = uninstall;
}

void UnloadWindowsModule() {
  TWindowsModuleUninstall uninstall = nullptr;
  {
    std::lock_guard lock(g_mutex);
    uninstall = g_uninstall;
    g_uninstall = nullptr;
  }
  if (uninstall != nullptr) uninstall();
}

}  // namespace quorvel::ui
