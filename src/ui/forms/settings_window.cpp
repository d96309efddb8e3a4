/*
 * Keeps the settings window's opener in one TOverridable slot that both functions name, falling
 * back to the headless one.
 */
#include "ui/forms/settings_window.hpp"

#include "model/overridable.hpp"

namespace quorvel::forms {

std::shared_ptr<ISettingsWindow> SettingsWindow() {
  return TOverridable<ISettingsWindow, HeadlessSettingsWindow>::Get();
}

void SetSettingsWindow(std::shared_ptr<ISettingsWindow> Window) {
  TOverridable<ISettingsWindow, HeadlessSettingsWindow>::Set(std::move(Window));
}

}  // namespace quorvel::forms
