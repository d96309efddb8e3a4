// The on-screen keyboard of the DLL: a borderless 790 x 387 window with the text field, the Russian and
// English key layouts of the keyboard presenter, the language button and "Закрыть" / "Принять".
#pragma once

#include <optional>
#include <string>

namespace quorvel::ui::win32 {

// Shows the keyboard modally over the thread's windows; the typed text when accepted, else nothing.
std::optional<std::string> VirtualKeyboardInput();

}  // namespace quorvel::ui::win32
