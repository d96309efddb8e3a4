// The windows' message boxes and questions as the process's operator interface shows them, for views
// that have no dialogs of their own.
#pragma once

#include <string>

#include "ui/forms/form_services.hpp"

namespace quorvel::forms {

void OperatorShowMessage(const std::string& Text);
void OperatorShowInfo(const std::string& Text);
TAnswer OperatorAsk(const std::string& Text, bool WithCancel);

}  // namespace quorvel::forms
