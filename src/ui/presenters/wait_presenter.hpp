// The logic of the wait window, free of any toolkit: what it shows at its start and at each tick of its
// one-second timer, and what its close button does. A view (Qt on Linux, Win32 in the DLL) only shows and
// forwards.
#pragma once

#include <cstdint>
#include <string>

#include "ui/wait.hpp"

namespace quorvel::ui {

// Window caption of the plug-in's windows while they are shown.
inline constexpr std::string_view kWindowCaption = "Tolvane. Level #8";

class IWaitView {
 public:
  virtual ~IWaitView() = default;
  virtual void ShowCaption(const std::string& Text) = 0;
  virtual void ShowCloseButton(bool Shown) = 0;
};

class TWaitPresenter {
 public:
  TWaitPresenter(IWaitView& View, int32_t CloseAfterSeconds) : view_(View), ticker_(CloseAfterSeconds) {}
  // The window appears: the caption without dots, no close button yet.
  void Shown();
  // One second has passed.
  void Tick();
  // The close button: the wait ends as given up; the work goes on.
  void CloseClicked();

 private:
  IWaitView& view_;
  TWaitTicker ticker_;
};

// Whether the wait window is brought to the front over the window that is active now: only over the
// host's own main windows, whose captions are these.
bool WaitWindowGoesOnTopOf(std::string_view ActiveCaption);

}  // namespace quorvel::ui
