#include "entry/forms.hpp"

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
