/*
 * Builds a frameless, always-on-top dialog and ties it to a presenter in both directions. Clicks,
 * the poll timer and the first show go into presenter_; the presenter answers through the
 * IKaspiRegView overrides, where Render fills the widgets and Close ends the dialog. closing_
 * decides whether the window may go: until Close sets it, closeEvent and reject hand the request
 * to btn_CancelClick instead. ShowKaspiRegForm creates the form on the stack, runs it modally and
 * turns a thrown std::exception into a message.
 */
#include "ui/qt/kaspi_reg_form.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <exception>

#include "ui/qt/form_dialogs.hpp"
#include "ui/qt/widgets.hpp"

namespace quorvel::ui::qt {
namespace {

// The main text gets the height the fixed parts leave: 340 less two borders of 5, margins of 6 and
// 10, the heights 34, 73 and 56 and three gaps of 6 makes 133.
constexpr int kWidth = 620, kHeight = 340, kBorder = 5;
const QColor kBorderColour(80, 121, 170);
const QColor kPanel(243, 244, 246);
const QColor kText(80, 121, 170);

QLabel* MakeLabel(const char* Name, int PixelSize, bool Bold, QWidget* Parent) {
  auto* label = new QLabel(Parent);
  label->setObjectName(QString::fromLatin1(Name));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(PluginFont("Segoe UI", PixelSize, Bold));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, kText);
  label->setPalette(palette);
  return label;
}

}  // namespace

TUKaspiRegForm::TUKaspiRegForm(std::shared_ptr<forms::IFormClient> Client,
                               std::shared_ptr<forms::IBackgroundRunner> Runner, QWidget* Parent,
                               forms::TRegistrationSteps& Steps)
    : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      presenter_(*this, std::move(Client), std::move(Runner), Steps) {
  setObjectName(QStringLiteral("UKaspiRegForm"));
  setWindowTitle(QStringLiteral("Tolvane.Kassa"));
  setFixedSize(kWidth, kHeight);
  SetBackground(*this, kBorderColour);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kBorder, kBorder, kBorder, kBorder);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("AdvPanel1"));
  SetBackground(*panel, kPanel);
  outer->addWidget(panel);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(10, 6, 10, 10);
  layout->setSpacing(6);

  head_ = MakeLabel("Label_Head", 20, true, panel);
  head_->setFixedHeight(34);
  main_ = MakeLabel("Label_Main", 18, false, panel);
  adv_ = MakeLabel("Label_Adv", 14, false, panel);
  adv_->setFixedHeight(73);
  layout->addWidget(head_);
  layout->addWidget(main_, 1);
  layout->addWidget(adv_);

  auto* bar = new QWidget(panel);
  bar->setObjectName(QStringLiteral("bottom_panel"));
  bar->setFixedHeight(56);
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(0, 0, 0, 0);
  bar_layout->setSpacing(8);
  cancel_ = MakeTouchButton(QString(), bar, QColor(0xFF, 0x74, 0x6C));
  cancel_->setObjectName(QStringLiteral("btn_Cancel"));
  cancel_->setFixedWidth(190);
  send_ = MakeTouchButton(QString(), bar, QColor(0x62, 0x8C, 0xBE));
  send_->setObjectName(QStringLiteral("btn_Send"));
  fetch_ = MakeTouchButton(QString(), bar, QColor(0x12, 0xCB, 0x67));
  fetch_->setObjectName(QStringLiteral("btn_Fetch"));
  fetch_->setFixedWidth(210);
  // The order of this list is the order on screen, and the stretch set after the loop counts on
  // btn_Send being at index 1.
  for (QPushButton* button : {cancel_, send_, fetch_}) {
    button->setFont(PluginFont("Segoe UI", 16, true));
    // The vertical policy lets the buttons fill the bar's height; the horizontal one is kept, so
    // the fixed widths set above still hold.
    button->setSizePolicy(button->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // A disabled step button must look it: greyed instead of its colour.
    button->setStyleSheet(button->styleSheet() +
                          QStringLiteral("QPushButton:disabled { background: #c4c8ce; color: #f3f4f6; "
                                         "border: 1px solid #b0b4ba; }"));
    bar_layout->addWidget(button);
  }
  // Only the middle button stretches: 590 inside the margins, less 190, 210 and two gaps of 8,
  // leaves it 174.
  bar_layout->setStretch(1, 1);
  layout->addWidget(bar);

  connect(cancel_, &QPushButton::clicked, this,
          [this] { Guarded([this] { presenter_.btn_CancelClick(); }); });
  connect(send_, &QPushButton::clicked, this, [this] { Guarded([this] { presenter_.btn_SendClick(); }); });
  connect(fetch_, &QPushButton::clicked, this, [this] { Guarded([this] { presenter_.btn_FetchClick(); }); });
  poll_.setObjectName(QStringLiteral("tmr_poll"));
  poll_.setInterval(forms::kRegPollMilliseconds);
  connect(&poll_, &QTimer::timeout, this, [this] { Guarded([this] { presenter_.tmr_pollTimer(); }); });
  // The buttons were made without captions, so the first state is drawn here, once every widget
  // that Render touches exists.
  Render(presenter_.State());
}

// A repeated show event, such as after minimising, stops at shown_, so FormShow runs once for each
// opening. The timer starts after it, so no tick reaches the presenter before FormShow has been
// called.
void TUKaspiRegForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (shown_) return;
  shown_ = true;
  closing_ = false;
  Guarded([this] { presenter_.FormShow(); });
  poll_.start();
}

void TUKaspiRegForm::closeEvent(QCloseEvent* Event) {
  if (closing_) {
    QDialog::closeEvent(Event);
    return;
  }
  // Closed from outside (the window manager): the presenter decides, asking while a request waits.
  Event->ignore();
  Guarded([this] { presenter_.btn_CancelClick(); });
}

// QDialog sends Escape here. The base version would hide the window at once, without asking the
// presenter and with the poll timer still running.
void TUKaspiRegForm::reject() {
  if (closing_) {
    QDialog::reject();
    return;
  }
  Guarded([this] { presenter_.btn_CancelClick(); });
}

void TUKaspiRegForm::Render(const forms::TKaspiRegState& State) {
  setWindowTitle(ToQt(State.Caption));
  head_->setText(ToQt(State.Head));
  main_->setText(ToQt(State.Main));
  adv_->setText(ToQt(State.Adv).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  cancel_->setText(ToQt(State.CancelCaption));
  send_->setText(ToQt(State.SendCaption));
  fetch_->setText(ToQt(State.FetchCaption));
  send_->setEnabled(State.SendEnabled);
  fetch_->setEnabled(State.FetchEnabled);
}

// closing_ has to be set before done(), so that a close event or a reject() during it passes to
// QDialog instead of asking the presenter again.
void TUKaspiRegForm::Close() {
  poll_.stop();
  closing_ = true;
  QDialog::done(QDialog::Rejected);
  // Lets a later show of the same object run FormShow and start the timer again.
  shown_ = false;
}

void TUKaspiRegForm::ShowMessage(const std::string& Text) {
  FormShowMessage(Text);
}

void TUKaspiRegForm::ShowInfo(const std::string& Text) {
  FormShowInfo(Text);
}

forms::TAnswer TUKaspiRegForm::Ask(const std::string& Text, bool WithCancel) {
  return FormAsk(Text, WithCancel);
}

void ShowKaspiRegForm(std::shared_ptr<forms::IFormClient> Client,
                      std::shared_ptr<forms::IBackgroundRunner> Runner, QWidget* Parent) {
  // Takes off one override cursor, if one is set, so that a wait cursor from the caller does not
  // stay over the dialog.
  QGuiApplication::restoreOverrideCursor();
  try {
    // Inside the try, so an exception from building the form is reported in the same way as one
    // from running it.
    TUKaspiRegForm form(std::move(Client), std::move(Runner), Parent);
    RunModal(form);
  } catch (const std::exception& e) {
    FormShowMessage(e.what());
  }
}

}  // namespace quorvel::ui::qt
