/*
 * Drives the wait window's caption and close button from the ticker's one-second steps.
 */
#include "ui/presenters/wait_presenter.hpp"

namespace quorvel::ui {

void TWaitPresenter::Shown() {
  view_.ShowCaption(std::string(kWaitCaption));
  view_.ShowCloseButton(false);
}

void TWaitPresenter::Tick() {
  const TWaitTicker::TTick tick = ticker_.Tick();
  view_.ShowCaption(tick.Caption);
  // Only ever shows the button; hiding it is left to Shown.
  if (tick.CloseButton) view_.ShowCloseButton(true);
}

void TWaitPresenter::CloseClicked() {
  InterruptWait();
}

// The whole caption must match, case included.
bool WaitWindowGoesOnTopOf(std::string_view ActiveCaption) {
  return ActiveCaption == "Tolvane." || ActiveCaption == "Tolvane. Front-Office";
}

}  // namespace quorvel::ui
