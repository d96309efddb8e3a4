// The DLL shows its waits with Win32 from the moment it is loaded.
#include "ui/win32/wait_window.hpp"

namespace quorvel {
namespace {

const bool g_windows_ui = [] {
  try {
    SetUserInterface(MakeWin32UserInterface());
  } catch (...) {
    // Nothing may escape into the host's loader; the headless waits serve then.
  }
  return true;
}();

}  // namespace
}  // namespace quorvel
