// The operator interface of the Windows DLL: the wait drawn with Win32 on the host's own thread,
// pumping the host's messages, and the system's message boxes.
#pragma once

#include <memory>

#include "ui/ui.hpp"

namespace quorvel {

// Without a desktop the process can show (a service) it waits and answers without any window.
std::shared_ptr<IUserInterface> MakeWin32UserInterface();

}  // namespace quorvel
