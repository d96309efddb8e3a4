// The settings window of the DLL, as the configuration exports open it: a borderless 590 x 768 window
// (shrunk to its rows) over the settings presenter, with the on-screen keyboard and the registration
// window behind its buttons.
#pragma once

#include <memory>

#include "ui/forms/settings_window.hpp"

namespace quorvel::ui::win32 {

class TWin32SettingsWindow final : public forms::ISettingsWindow {
 public:
  // False, showing nothing, without a desktop the operator can see, or while the window is already up
  // (it is brought to the front then).
  bool ShowModal(std::shared_ptr<forms::IBackgroundRunner> Runner) override;
};

}  // namespace quorvel::ui::win32
