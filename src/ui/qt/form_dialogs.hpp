// The settings windows' message boxes and questions, through the process-wide operator interface:
// tests put a scripted one in its place, and without a display it answers as the headless one does.
#pragma once

#include <string>

#include "ui/forms/form_services.hpp"

namespace quorvel::ui::qt {

void FormShowMessage(const std::string& Text);
void FormShowInfo(const std::string& Text);
forms::TAnswer FormAsk(const std::string& Text, bool WithCancel);

}  // namespace quorvel::ui::qt
