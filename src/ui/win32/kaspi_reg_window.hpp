// The registration window of the DLL: borderless, always on top, 620 x 340, over the registration
// presenter; its steps run on their own threads while a 300 ms timer animates and collects them.
#pragma once

#include <memory>

#include "ui/forms/form_services.hpp"

namespace quorvel::ui::win32 {

// Shows the window modally over the thread's windows until the operator closes it.
void ShowKaspiRegForm(std::shared_ptr<forms::IFormClient> Client,
                      std::shared_ptr<forms::IBackgroundRunner> Runner);

}  // namespace quorvel::ui::win32
