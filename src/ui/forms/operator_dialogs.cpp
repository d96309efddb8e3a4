/*
 * Passes the forms' messages and questions to the current operator interface and turns its replies
 * into TAnswer.
 */
#include "ui/forms/operator_dialogs.hpp"

#include "ui/ui.hpp"

namespace quorvel::forms {

void OperatorShowMessage(const std::string& Text) {
  UserInterface()->ShowMessage(Text);
}

void OperatorShowInfo(const std::string& Text) {
  UserInterface()->ShowInfo(Text);
}

TAnswer OperatorAsk(const std::string& Text, bool WithCancel) {
  // One handle serves the whole question, so the interface stays alive while the operator decides.
  const std::shared_ptr<IUserInterface> ui = UserInterface();
  if (!WithCancel) return ui->AskYesNo(Text) ? TAnswer::Yes : TAnswer::No;
  switch (ui->AskYesNoCancel(Text)) {
    case IUserInterface::TAnswer::Yes:
      return TAnswer::Yes;
    case IUserInterface::TAnswer::No:
      return TAnswer::No;
    // Whatever is neither Yes nor No counts as Cancel.
    default:
      return TAnswer::Cancel;
  }
}

}  // namespace quorvel::forms
