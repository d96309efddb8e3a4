// The DLL shows its waits, message boxes and settings windows with Win32 from the moment it is loaded.
#include "ui/forms/settings_window.hpp"
#include "ui/win32/settings_window.hpp"
#include "ui/win32/wait_window.hpp"

namespace quorvel {
namespace {

const bool g_windows_ui = [] {
  try {
    SetUserInterface(MakeWin32UserInterface());
    forms::SetSettingsWindow(std::make_shared<ui::win32::TWin32SettingsWindow>());
  } catch (...) {
    // Nothing may escape into the host's loader; the headless waits serve then.
  }
  return true;
}();

}  // namespace
}  // namespace quorvel
