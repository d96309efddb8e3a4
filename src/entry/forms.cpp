#include "entry/forms.hpp"

#include <atomic>

#include "entry/frame.hpp"
#include "ui/forms/settings_window.hpp"

namespace quorvel::entry {
namespace {

class TFrameRunner final : public forms::IBackgroundRunner {
 public:
  void Start(std::shared_ptr<TCompletion> Done, std::function<void()> Body) override {
    StartBody(std::move(Done), std::move(Body));
  }
  bool Wait(const std::shared_ptr<TCompletion>& Done) override { return WaitForOperation(Done); }
  std::optional<bool> RunAlone(std::shared_ptr<TCompletion> Done, std::function<void()> Body) override {
    // As the command export's terminal steps: the wait only when nothing else runs or waits, and the
    // client only if it is free now, since an operation started meanwhile may have got to it first.
    auto refused = std::make_shared<std::atomic<bool>>(false);
    auto alone = [refused, body = std::move(Body)] {
      const std::shared_ptr<TQuorvel> client = KassaClient();
      const auto hold = client->TryAcquire();
      if (!hold.owns_lock()) {
        refused->store(true);
        return;
      }
      body();
    };
    const std::optional<bool> waited =
        WaitForOperationAlone(Done, BodiesIdle, [&] { StartBody(Done, std::move(alone)); });
    if (!waited || refused->load()) return std::nullopt;
    return waited;
  }
};

}  // namespace

std::shared_ptr<forms::IBackgroundRunner> FrameRunner() {
  return std::make_shared<TFrameRunner>();
}

bool ShowFormModal() noexcept {
  try {
    return forms::SettingsWindow()->ShowModal(FrameRunner());
  } catch (...) {
    return false;
  }
}

}  // namespace quorvel::entry
