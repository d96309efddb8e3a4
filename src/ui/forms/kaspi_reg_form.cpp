#include "ui/forms/kaspi_reg_form.hpp"

#include <exception>
#include <utility>

#include "model/process_instance.hpp"

namespace quorvel::forms {

TRegistrationSteps& RegistrationSteps() {
  // Never destroyed: a step thread may still end while the library unloads.
  static TNeverDestroyed<TRegistrationSteps> steps;
  return steps.Get();
}

bool RegOpRunning() {
  return RegistrationSteps().RegOpRunning.load();
}

TKaspiRegPresenter::TKaspiRegPresenter(IKaspiRegView& View, std::shared_ptr<IFormClient> Client,
                                       std::shared_ptr<IBackgroundRunner> Runner, TRegistrationSteps& Steps)
    : view_(View), client_(std::move(Client)), runner_(std::move(Runner)), steps_(Steps) {}

void TKaspiRegPresenter::FormShow() {
  state_.Caption = kRegWindowCaption;
  state_.Head = kRegHead;
  state_.SendCaption = kRegSend;
  state_.FetchCaption = kRegFetch;
  fBusy = false;
  fMessage.clear();
  fDots.clear();
  steps_.OpDone.store(false);
  UpdateView();
}

void TKaspiRegPresenter::UpdateView() {
  const std::string pending = client_->RegPending();
  state_.SendEnabled = !fBusy;
  state_.FetchEnabled = !fBusy && !pending.empty();
  state_.CancelCaption = !pending.empty() || fBusy ? kRegCancel : kRegClose;
  if (!fBusy) {
    if (!fMessage.empty()) {
      state_.Main = fMessage;
    } else if (!pending.empty()) {
      state_.Main = kRegNotConfirmed;
    } else if (client_->Registered()) {
      state_.Main = kRegRegistered;
    } else {
      state_.Main = kRegNotRegistered;
    }
    // The state line waits for the client; while a late step still holds it, the last one stays.
    const std::optional<std::string> line = client_->State();
    const std::string state = line ? *line : std::string();
    if (!pending.empty()) {
      state_.Adv = pending + "\r\n" + state;
    } else if (line) {
      state_.Adv = state;
    }
  }
  view_.Render(state_);
}

void TKaspiRegPresenter::RunOp(bool AFetch) {
  if (fBusy) return;
  const int gen = ++steps_.OpGeneration;
  steps_.OpDone.store(false);
  steps_.RegOpRunning.store(true);
  fBusy = true;
  fMessage.clear();
  fDots.clear();
  UpdateView();
  auto body = [client = client_, &steps = steps_, gen, AFetch] {
    // However the step ends, the settings window may use the terminal again afterwards.
    struct TNotRunning {
      TRegistrationSteps& Steps;
      ~TNotRunning() { Steps.RegOpRunning.store(false); }
    } not_running{steps};
    std::string text;
    try {
      text = (AFetch ? client->RegisterFetch() : client->RegisterStart()).ErrorMessage;
    } catch (const std::exception& e) {
      text = e.what();
    }
    {
      std::lock_guard lock(steps.PostMutex);
      if (gen == steps.OpGeneration.load()) {
        steps.OpMessage = std::move(text);
        steps.OpDone.store(true, std::memory_order_release);
        return;
      }
    }
    // The window was closed (or another step began): the text is for nobody.
    if (steps.DropOnLate.load()) client->RegCancel();
  };
  try {
    runner_->Start(std::move(body));
  } catch (const std::exception& e) {
    // No thread: the step ends here, as a failed one.
    steps_.RegOpRunning.store(false);
    fBusy = false;
    fMessage = e.what();
    UpdateView();
  }
}

void TKaspiRegPresenter::tmr_pollTimer() {
  if (fBusy) {
    fDots += '.';
    if (fDots.size() > 3) fDots.clear();
    state_.Main = std::string(kRegAsking) + fDots;
    view_.Render(state_);
  }
  if (steps_.OpDone.load(std::memory_order_acquire)) {
    steps_.OpDone.store(false);
    fBusy = false;
    {
      std::lock_guard lock(steps_.PostMutex);
      // Taken, not copied: the steps outlive the window and the library's unload, a text left in them
      // would never be freed.
      fMessage = std::exchange(steps_.OpMessage, std::string());
    }
    UpdateView();
  }
}

void TKaspiRegPresenter::btn_SendClick() {
  const bool pending = !client_->RegPending().empty();
  if (view_.Ask(std::string(pending ? kRegAskAgain : kRegAskStart), false) != TAnswer::Yes) return;
  RunOp(false);
}

void TKaspiRegPresenter::btn_FetchClick() {
  RunOp(true);
}

void TKaspiRegPresenter::btn_CancelClick() {
  steps_.DropOnLate.store(false);
  if (!client_->RegPending().empty() || fBusy) {
    const TAnswer answer = view_.Ask(std::string(kRegAskDrop), true);
    if (answer == TAnswer::Cancel) return;
    steps_.DropOnLate.store(answer == TAnswer::Yes);
  }
  // A step still running when the generation moves on cancels the request itself as it ends. One that
  // already posted (it ended while the question was up, or less than a tick before) will not: the
  // window cancels now, whichever came first.
  bool step_runs_on = false;
  {
    std::lock_guard lock(steps_.PostMutex);
    ++steps_.OpGeneration;
    const bool posted = steps_.OpDone.exchange(false);
    if (posted) std::exchange(steps_.OpMessage, std::string());  // for nobody now
    step_runs_on = fBusy && !posted;
  }
  if (steps_.DropOnLate.load() && !step_runs_on) client_->RegCancel();
  view_.Close();
}

}  // namespace quorvel::forms
