#include "screens.hpp"

#include "ui/qt/virtual_keyboard.hpp"
#include "ui/qt/wait_window.hpp"

namespace quorvel::screens {
namespace {

using ui::qt::TFM_VIRTUAL_BOARD;
using ui::qt::TUInfoForm;

// Shown without a screen, so show events run before the window is driven.
template <class TWindow>
void ShowOffscreen(TWindow& Window) {
  Window.setAttribute(Qt::WA_DontShowOnScreen);
  Window.show();
}

std::unique_ptr<QWidget> WaitWindow(int Ticks, int CloseAfter) {
  auto form = std::make_unique<TUInfoForm>(CloseAfter);
  ShowOffscreen(*form);
  form->Timer1().stop();
  for (int i = 0; i < Ticks; ++i) form->Tick();
  return form;
}

std::unique_ptr<QWidget> Keyboard(bool English, const char* Typed) {
  auto board = std::make_unique<TFM_VIRTUAL_BOARD>();
  ShowOffscreen(*board);
  if (English) board->Presenter().SwitchLanguage();
  board->Edit1().setText(QString::fromUtf8(Typed));
  return board;
}

}  // namespace

const std::vector<TScreen>& Screens() {
  static const std::vector<TScreen> screens = {
      {"wait", [] { return WaitWindow(3, 90); }},
      {"wait-close-button", [] { return WaitWindow(30, 30); }},
      {"keyboard-russian", [] { return Keyboard(false, "Магазин №1"); }},
      {"keyboard-english", [] { return Keyboard(true, "192.168.1.20"); }},
  };
  return screens;
}

}  // namespace quorvel::screens
