// The on-screen keyboard window: a field, the Russian and English key layouts in the same place, the
// language switch and the "Закрыть" and "Принять" bar. Its logic is TVirtualKeyboardPresenter.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/presenters/keyboard_presenter.hpp"

namespace quorvel::ui::qt {

// One key layout: its keys drawn at the layout's places, scaled to the widget's size.
class TTouchKeyboard final : public QWidget {
 public:
  TTouchKeyboard(TKeyboardLanguage Language, TVirtualKeyboardPresenter& Presenter, QWidget* Parent);
  // The key whose caption (as drawn, large) is Caption; null when there is none.
  QPushButton* Key(const QString& Caption) const;
  void ShowModifiers(bool Shift, bool CapsLock);
  // The keys are placed by hand, so no layout tells the window how much room they need: without this
  // a window sized to its hint (a modal run) would leave them none.
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  const std::vector<TKeyDef>& keys_;
  std::vector<QPushButton*> buttons_;
};

class TFM_VIRTUAL_BOARD final : public QDialog, private IVirtualKeyboardView {
 public:
  explicit TFM_VIRTUAL_BOARD(QWidget* Parent = nullptr);

  QLineEdit& Edit1() { return *edit_; }
  TTouchKeyboard& ru_key() { return *ru_; }
  TTouchKeyboard& en_key() { return *en_; }
  QPushButton& Button1() { return *language_; }
  QPushButton& Panel4() { return *close_; }
  QPushButton& Panel7() { return *accept_; }
  QWidget& Panel3() { return *bar_; }
  TVirtualKeyboardPresenter& Presenter() { return presenter_; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  void ShowLanguage(TKeyboardLanguage Language, std::string_view Caption) override;
  void ShowModifiers(bool Shift, bool CapsLock) override;
  void SendKey(int32_t Code, const std::string& Text) override;
  void FocusText() override;
  void Finish(bool Accepted) override;
  void FitBar();

  TVirtualKeyboardPresenter presenter_;
  QLineEdit* edit_;
  TTouchKeyboard* ru_;
  TTouchKeyboard* en_;
  QPushButton* language_;
  QWidget* bar_;
  QPushButton* close_;
  QPushButton* accept_;
};

// Shows the keyboard modally and answers the accepted text, or nothing when it was closed without
// accepting.
std::optional<std::string> VirtualKeyboardInput(QWidget* Parent = nullptr);

}  // namespace quorvel::ui::qt
