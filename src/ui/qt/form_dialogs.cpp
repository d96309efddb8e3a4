/*
 * Routes the Qt forms' dialogs through the operator interface and keeps exceptions from their
 * handlers inside Guarded.
 */
#include "ui/qt/form_dialogs.hpp"

#include "model/errors.hpp"
#include "ui/ui.hpp"

namespace quorvel::ui::qt {

void FormShowMessage(const std::string& Text) {
  UserInterface()->ShowMessage(Text);
}

void FormShowInfo(const std::string& Text) {
  UserInterface()->ShowInfo(Text);
}

forms::TAnswer FormAsk(const std::string& Text, bool WithCancel) {
  const std::shared_ptr<IUserInterface> ui = UserInterface();
  if (!WithCancel) return ui->AskYesNo(Text) ? forms::TAnswer::Yes : forms::TAnswer::No;
  switch (ui->AskYesNoCancel(Text)) {
    case IUserInterface::TAnswer::Yes:
      return forms::TAnswer::Yes;
    case IUserInterface::TAnswer::No:
      return forms::TAnswer::No;
    // Any reply besides Yes and No becomes Cancel.
    default:
      return forms::TAnswer::Cancel;
  }
}

void Guarded(const std::function<void()>& Action) noexcept {
  try {
    Action();
  } catch (...) {
    // Describing or showing the failure may throw as well, and an exception leaving this noexcept
    // function would end the process.
    try {
      FormShowMessage(DescribeCurrentException());
    } catch (...) {
      // Not even the message could be shown: the click is lost, the window stays.
    }
  }
}

}  // namespace quorvel::ui::qt
