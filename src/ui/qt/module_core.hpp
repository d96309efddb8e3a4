// The windows module's hold on the library: the table the library handed to the module's entry. Every
// service of the library the module uses (the operator interface and the wait in use, the settings
// window's runner, the client, the settings, the logs) goes through it; the module has none of them
// of its own.
#pragma once

#include "ui/core_interface.h"

namespace quorvel::ui::qt {

// Keeps Core for the life of the module when it fits this module (its version, and at least the
// members this module knows); false, keeping nothing, when it does not.
bool AttachToCore(const quorvel_core_interface* Core);

}  // namespace quorvel::ui::qt
