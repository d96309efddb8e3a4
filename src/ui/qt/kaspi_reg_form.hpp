// The registration window: the state of the integration in three lines of text and the bar with
// "Отмена"/"Закрыть", "Отправить запрос" and "Получить токены". Its logic is TKaspiRegPresenter; the
// window only shows what it renders and forwards the clicks and the poll timer's ticks.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "ui/forms/kaspi_reg_form.hpp"

namespace quorvel::ui::qt {

class TUKaspiRegForm final : public QDialog, private forms::IKaspiRegView {
 public:
  TUKaspiRegForm(std::shared_ptr<forms::IFormClient> Client, std::shared_ptr<forms::IBackgroundRunner> Runner,
                 QWidget* Parent = nullptr, forms::TRegistrationSteps& Steps = forms::RegistrationSteps());

  QLabel& Label_Head() { return *head_; }
  QLabel& Label_Main() { return *main_; }
  QLabel& Label_Adv() { return *adv_; }
  QPushButton& btn_Cancel() { return *cancel_; }
  QPushButton& btn_Send() { return *send_; }
  QPushButton& btn_Fetch() { return *fetch_; }
  QTimer& tmr_poll() { return poll_; }
  forms::TKaspiRegPresenter& Presenter() { return presenter_; }

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  // Escape: the same question as "Отмена".
  void reject() override;

 private:
  void Render(const forms::TKaspiRegState& State) override;
  void Close() override;
  void ShowMessage(const std::string& Text) override;
  void ShowInfo(const std::string& Text) override;
  forms::TAnswer Ask(const std::string& Text, bool WithCancel) override;

  forms::TKaspiRegPresenter presenter_;
  QLabel* head_;
  QLabel* main_;
  QLabel* adv_;
  QPushButton* cancel_;
  QPushButton* send_;
  QPushButton* fetch_;
  QTimer poll_;
  bool shown_ = false;
  // Set by the presenter's Close: only then does the window really go.
  bool closing_ = false;
};

// Shows the registration window modally over Parent; a failure during its run is shown as a message.
void ShowKaspiRegForm(std::shared_ptr<forms::IFormClient> Client,
                      std::shared_ptr<forms::IBackgroundRunner> Runner, QWidget* Parent);

}  // namespace quorvel::ui::qt
