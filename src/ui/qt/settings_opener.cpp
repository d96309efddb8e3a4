/*
 * Runs the settings form modally over the process-wide form client, and builds the form only after
 * ApplicationHere has found a usable application.
 */
#include "ui/qt/settings_opener.hpp"

#include "ui/qt/application.hpp"
#include "ui/qt/main_form.hpp"
#include "ui/qt/widgets.hpp"

namespace quorvel::ui::qt {

bool TQtSettingsWindow::ShowModal(std::shared_ptr<forms::IBackgroundRunner> Runner) {
  if (ApplicationHere(choice_, ui_thread_) == nullptr) return false;
  TUMainForm form(forms::ProcessFormClient(), std::move(Runner));
  RunModal(form);
  return true;
}

}  // namespace quorvel::ui::qt
