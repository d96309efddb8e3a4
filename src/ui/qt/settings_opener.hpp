// The settings window as the configuration exports open it, when windows can be shown.
#pragma once

#include "ui/forms/settings_window.hpp"
#include "ui/ui_choice.hpp"

namespace quorvel::ui::qt {

class TQtSettingsWindow final : public forms::ISettingsWindow {
 public:
  explicit TQtSettingsWindow(TUiChoice Choice) : choice_(Choice) {}
  // False, showing nothing, off the application's thread or without a usable display.
  bool ShowModal(std::shared_ptr<forms::IBackgroundRunner> Runner) override;

 private:
  TUiChoice choice_;
};

}  // namespace quorvel::ui::qt
