// The operator interface with windows: message boxes, questions and the wait window in Qt. On any
// thread but the one its application runs on, or when no window can be shown, it answers as the
// headless interface does, so a late background step never blocks on a window nobody can click.
#pragma once

#include <thread>

#include "ui/ui.hpp"
#include "ui/ui_choice.hpp"

namespace quorvel::ui::qt {

class TQtUserInterface final : public IUserInterface {
 public:
  // Made on the host's UI thread: the only one on which the plug-in may make its own QApplication.
  explicit TQtUserInterface(TUiChoice Choice) : choice_(Choice), ui_thread_(std::this_thread::get_id()) {}
  void ShowInfo(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  TAnswer AskYesNoCancel(const std::string& text) override;
  void RunWait(TCompletion& Done, int32_t CloseAfterSeconds) override;

 private:
  bool WindowsHere() const;

  TUiChoice choice_;
  std::thread::id ui_thread_;
  HeadlessUserInterface headless_;
};

}  // namespace quorvel::ui::qt
