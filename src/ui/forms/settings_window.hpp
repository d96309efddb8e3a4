// How the configuration exports reach the settings window: the windows build installs its own
// opener; without a display (and by default) there is no window to show.
#pragma once

#include <memory>

#include "ui/forms/form_services.hpp"

namespace quorvel::forms {

class ISettingsWindow {
 public:
  virtual ~ISettingsWindow() = default;
  // Shows the settings window modally until the operator closes it; false when none was shown.
  // Runner starts and waits for the window's background work.
  virtual bool ShowModal(std::shared_ptr<IBackgroundRunner> Runner) = 0;
};

// Shows nothing.
class HeadlessSettingsWindow final : public ISettingsWindow {
 public:
  bool ShowModal(std::shared_ptr<IBackgroundRunner> /*Runner*/) override { return false; }
};

// The opener in use; SetSettingsWindow(nullptr) puts the headless one back. The handle keeps the
// opener alive while it is held.
std::shared_ptr<ISettingsWindow> SettingsWindow();
void SetSettingsWindow(std::shared_ptr<ISettingsWindow> Window);

}  // namespace quorvel::forms
