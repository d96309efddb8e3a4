// The settings window as the configuration exports open it, when windows can be shown.
#pragma once

#include <thread>

#include "ui/forms/settings_window.hpp"
#include "ui/ui_choice.hpp"

namespace quorvel::ui::qt {

class TQtSettingsWindow final : public forms::ISettingsWindow {
 public:
  // Made on the host's UI thread, like the windowed operator interface: the only one on which the
  // plug-in may make its own QApplication.
  explicit TQtSettingsWindow(TUiChoice Choice) : choice_(Choice), ui_thread_(std::this_thread::get_id()) {}
  // False, showing nothing, off the application's thread or without a usable display.
  bool ShowModal(std::shared_ptr<forms::IBackgroundRunner> Runner) override;

 private:
  TUiChoice choice_;
  std::thread::id ui_thread_;
};

}  // namespace quorvel::ui::qt
