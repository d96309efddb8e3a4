// The settings windows' message boxes and questions, through the process-wide operator interface:
// tests put a scripted one in its place, and without a display it answers as the headless one does.
#pragma once

#include <functional>
#include <string>

#include "ui/forms/form_services.hpp"

namespace quorvel::ui::qt {

void FormShowMessage(const std::string& Text);
void FormShowInfo(const std::string& Text);
forms::TAnswer FormAsk(const std::string& Text, bool WithCancel);

// Runs what a click, an edit or a timer asks of a presenter. A failure is shown to the operator as a
// message: it must not unwind through Qt's event loop, which cannot carry it.
void Guarded(const std::function<void()>& Action) noexcept;

}  // namespace quorvel::ui::qt
