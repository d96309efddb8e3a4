/*
 * Shows the borderless wait window and keeps it in front while the wait lasts. Showing it centres
 * it, tells the presenter and starts a one-second timer; each tick goes to the presenter and then
 * checks which window is in front. The presenter draws through ShowCaption and ShowCloseButton,
 * and a click on the close button goes back to it. The caption's font and width are fitted to the
 * text without its dots, so the line stays still as they change.
 */
#include "ui/qt/wait_window.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "ui/qt/widgets.hpp"

namespace quorvel::ui::qt {
namespace {

constexpr int kWidth = 453, kHeight = 158, kBorder = 5;
constexpr int kCloseWidth = 37, kCloseHeight = 33;
constexpr int kCaptionPixels = 29;
const QColor kPanelColour(243, 244, 246);
const QColor kTextColour(71, 110, 154);

// The close button's picture: a plain cross in the caption's colour.
QPixmap CrossPicture() {
  QPixmap picture(kCloseWidth, kCloseHeight);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kTextColour, 3, Qt::SolidLine, Qt::RoundCap));
  // The extra 2 at each side makes up for the picture being wider than high: the strokes span x 12
  // to 25 and y 10 to 23, 13 pixels each way, so they are true diagonals.
  constexpr int m = 10;
  painter.drawLine(m + 2, m, kCloseWidth - m - 2, kCloseHeight - m);
  painter.drawLine(kCloseWidth - m - 2, m, m + 2, kCloseHeight - m);
  return picture;
}

}  // namespace

TUInfoForm::TUInfoForm(int32_t CloseAfterSeconds, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::FramelessWindowHint), presenter_(*this, CloseAfterSeconds) {
  setObjectName(QStringLiteral("UInfoForm"));
  setWindowTitle(QStringLiteral("Tolvane.Kassa"));
  setFixedSize(kWidth, kHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("Panel1"));
  SetBackground(*panel_, kPanelColour);
  SetBackground(*this, kPanelColour.darker(115));
  layout->addWidget(panel_);

  auto* panel_layout = new QVBoxLayout(panel_);
  panel_layout->setContentsMargins(0, 0, 0, 0);
  label_ = new QLabel(panel_);
  label_->setObjectName(QStringLiteral("Label1"));
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label_->setWordWrap(false);
  label_->setFont(PluginFont("Segoe UI", kCaptionPixels));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, kTextColour);
  label_->setPalette(palette);
  panel_layout->addWidget(label_, 0, Qt::AlignCenter);
  // Needs label_ and the panel's layout in place, since it reads the label's font and activates
  // that layout.
  FitCaption(ToQt(kWaitCaption));

  // Kept out of the panel's layout so that it floats in the corner without shifting the caption;
  // resizeEvent and ShowCloseButton place it.
  close_ = new QToolButton(panel_);
  close_->setObjectName(QStringLiteral("btn_Close"));
  close_->setFixedSize(kCloseWidth, kCloseHeight);
  close_->setIcon(QIcon(CrossPicture()));
  close_->setIconSize(QSize(kCloseWidth, kCloseHeight));
  close_->setAutoRaise(true);
  close_->setCursor(Qt::PointingHandCursor);
  close_->hide();
  connect(close_, &QToolButton::clicked, this, [this] { presenter_.CloseClicked(); });

  // Only set up here; showEvent starts it, so no tick is counted before the window appears.
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

// Checking the front on each tick means that a host window activated during the wait covers this
// one for about a second at most.
void TUInfoForm::Tick() {
  presenter_.Tick();
  BringToFrontOfHost();
}

void TUInfoForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  setWindowTitle(ToQt(kWindowCaption));
  CentreOnScreen(*this);
  presenter_.Shown();
  timer_.start();
  BringToFrontOfHost();
}

void TUInfoForm::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  close_->move(panel_->width() - kCloseWidth, 0);
}

// "Wait." and "Wait..." both reduce to "Wait", so moving dots change only the text; the font and
// width are fitted again only when the words differ.
void TUInfoForm::ShowCaption(const std::string& Text) {
  const QString text = ToQt(Text);
  QString bare = text;
  while (bare.endsWith(QLatin1Char('.'))) bare.chop(1);
  if (bare != fitted_for_) FitCaption(bare);
  label_->setText(text);
}

void TUInfoForm::FitCaption(const QString& Bare) {
  fitted_for_ = Bare;
  const QString widest = Bare + QStringLiteral("...");
  // The largest font up to the designed one that fits the widest caption into the panel. The close
  // button sits in the corner above the line, so the line may take the panel's width.
  QFont font = label_->font();
  // 453 - 10 - 16 gives 427 pixels for the line.
  const int room = kWidth - 2 * kBorder - 16;
  // Tries 29 down to 11 pixels and stops at the first size that fits. If none does, 11 stays in
  // the font and the label is made wider than the room.
  for (int size = kCaptionPixels; size > 10; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(widest) <= room) break;
  }
  label_->setFont(font);
  label_->setFixedWidth(QFontMetrics(font).horizontalAdvance(widest) + 2);
  // Placed now, not at the next turn of the event loop: the first caption comes as the window shows.
  panel_->layout()->invalidate();
  panel_->layout()->activate();
}

// The corner is worked out again in case the panel was laid out since the last resize: 453 - 10 -
// 37 puts the button at x 406. raise() keeps it above the label, its sibling.
void TUInfoForm::ShowCloseButton(bool Shown) {
  close_->move(panel_->width() - kCloseWidth, 0);
  close_->setVisible(Shown);
  if (Shown) close_->raise();
}

// activeWindow() knows only this application's windows and is null while another program has the
// focus, so the wait window never pulls the operator out of another program. Otherwise the title
// of the active window decides.
void TUInfoForm::BringToFrontOfHost() {
  const QWidget* active = QApplication::activeWindow();
  if (active == nullptr || active == this) return;
  if (WaitWindowGoesOnTopOf(FromQt(active->windowTitle()))) {
    raise();
    activateWindow();
  }
}

}  // namespace quorvel::ui::qt
