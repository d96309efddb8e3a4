#include "ui/qt/plugin_ui.hpp"

#include <QApplication>
#include <memory>

#include "ui/forms/settings_window.hpp"
#include "ui/qt/application.hpp"
#include "ui/qt/settings_opener.hpp"
#include "ui/qt/user_interface.hpp"
#include "ui/ui_choice.hpp"

namespace quorvel::ui::qt {

void InstallForPlugin() {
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
