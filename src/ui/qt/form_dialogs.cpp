#include "ui/qt/form_dialogs.hpp"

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
    default:
      return forms::TAnswer::Cancel;
  }
}

}  // namespace quorvel::ui::qt
