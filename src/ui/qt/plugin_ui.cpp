#include "ui/qt/plugin_ui.hpp"

#include <dlfcn.h>

#include <QApplication>
#include <memory>

#include "ui/forms/settings_window.hpp"
#include "ui/qt/application.hpp"
#include "ui/qt/settings_opener.hpp"
#include "ui/qt/user_interface.hpp"
#include "ui/ui_choice.hpp"

namespace quorvel::ui::qt {

namespace {

// Qt is not made to be unloaded: what its libraries set up as they load would be lost with them each
// time the host unloads the plug-in. The first load keeps them (Widgets, and Gui and Core under it) for
// the life of the process.
void KeepQtLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&QApplication::activeWindow), &info) == 0 || info.dli_fname == nullptr)
    return;
  // NOLOAD: only a handle on what is loaded already; NODELETE: never unmapped. The handle is kept.
  (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

void InstallForPlugin() {
  KeepQtLoaded();
  TUiEnvironment env = CurrentUiEnvironment();
  env.HostRunsQtWidgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  const TUiChoice choice = ChooseUserInterface(env);
  if (choice == TUiChoice::Headless) return;
  SetUserInterface(std::make_shared<TQtUserInterface>(choice));
  forms::SetSettingsWindow(std::make_shared<TQtSettingsWindow>(choice));
}

void UninstallForPlugin() {
  forms::SetSettingsWindow(nullptr);
  SetUserInterface(nullptr);
  ReleaseOwnApplication();
}

}  // namespace quorvel::ui::qt
