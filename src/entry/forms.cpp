#include "entry/forms.hpp"

#include <atomic>

#include "entry/frame.hpp"
#include "ui/forms/settings_window.hpp"

namespace quorvel::entry {
namespace {

class TFrameRunner final : public forms::IBackgroundRunner {
 public:
  void Start(std::function<void()> Body) override {
    StartBody(std::make_shared<TCompletion>(), std::move(Body));
  }
  bool Run(std::function<void()> Body) override {
    auto done = std::make_shared<TCompletion>();
    StartBody(done, std::move(Body));
    return WaitForOperation(done);
  }
  std::optional<bool> RunAlone(std::function<void()> Body) override {
    auto done = std::make_shared<TCompletion>();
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
        WaitForOperationAlone(done, BodiesIdle, [&] { StartBody(done, std::move(alone)); });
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
