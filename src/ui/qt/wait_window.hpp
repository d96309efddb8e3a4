// The wait window: a small borderless window asking the operator to wait, with dots that move once a
// second and, after a while, a close button that gives up the wait.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cstdint>

#include "ui/presenters/wait_presenter.hpp"

namespace quorvel::ui::qt {

class TUInfoForm final : public QWidget, private IWaitView {
 public:
  explicit TUInfoForm(int32_t CloseAfterSeconds, QWidget* Parent = nullptr);

  // One tick of the one-second timer; tests call it instead of waiting.
  void Tick();
  QLabel& Label1() { return *label_; }
  QToolButton& CloseButton() { return *close_; }
  QTimer& Timer1() { return timer_; }

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void ShowCaption(const std::string& Text) override;
  void ShowCloseButton(bool Shown) override;
  void BringToFrontOfHost();
  // One line that stays put while the dots come and go: the label is as wide as the caption with all
  // three dots, centred in the panel, and its text starts at its left edge.
  void FitCaption(const QString& Bare);

  TWaitPresenter presenter_;
  QWidget* panel_;
  QLabel* label_;
  QToolButton* close_;
  QTimer timer_;
  QString fitted_for_;
};

}  // namespace quorvel::ui::qt
