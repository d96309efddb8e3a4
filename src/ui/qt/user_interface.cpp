#include "ui/qt/user_interface.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>

#include "ui/forms/form_services.hpp"
#include "ui/presenters/wait_presenter.hpp"
#include "ui/qt/application.hpp"
#include "ui/qt/wait_window.hpp"
#include "ui/qt/widgets.hpp"
#include "ui/wait.hpp"

namespace quorvel::ui::qt {
namespace {

QMessageBox::StandardButton Box(QMessageBox::Icon Icon, const std::string& Text,
                                QMessageBox::StandardButtons Buttons, QMessageBox::StandardButton Default) {
  QMessageBox box(Icon, ToQt(kWindowCaption), ToQt(Text), Buttons, QApplication::activeWindow());
  // Qt would name them in the language of its translations, or in English without one.
  for (const auto& [button, caption] :
       {std::pair{QMessageBox::Yes, forms::kButtonYes}, std::pair{QMessageBox::No, forms::kButtonNo},
        std::pair{QMessageBox::Cancel, forms::kButtonCancel}, std::pair{QMessageBox::Ok, forms::kButtonOk}})
    if (QAbstractButton* shown = box.button(button)) shown->setText(ToQt(caption));
  box.setDefaultButton(Default);
  box.setFont(PluginFont("Segoe UI", 16));
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

bool TQtUserInterface::WindowsHere() const {
  return ApplicationHere(choice_, ui_thread_) != nullptr;
}

void TQtUserInterface::ShowInfo(const std::string& text) {
  if (!WindowsHere()) return headless_.ShowInfo(text);
  Box(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

void TQtUserInterface::ShowMessage(const std::string& text) {
  if (!WindowsHere()) return headless_.ShowMessage(text);
  Box(QMessageBox::NoIcon, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool TQtUserInterface::AskYesNo(const std::string& text) {
  if (!WindowsHere()) return headless_.AskYesNo(text);
  return Box(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

IUserInterface::TAnswer TQtUserInterface::AskYesNoCancel(const std::string& text) {
  if (!WindowsHere()) return headless_.AskYesNoCancel(text);
  switch (Box(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
              QMessageBox::Cancel)) {
    case QMessageBox::Yes:
      return TAnswer::Yes;
    case QMessageBox::No:
      return TAnswer::No;
    default:
      return TAnswer::Cancel;
  }
}

void TQtUserInterface::RunWait(TCompletion& Done, int32_t CloseAfterSeconds) {
  if (!WindowsHere()) return IUserInterface::RunWait(Done, CloseAfterSeconds);
  // The host's events keep flowing in this loop; the body's end (or the close button) quits it. The
  // body's thread only posts the quit, and the listener is gone before the loop is.
  QEventLoop loop;
  Done.SetListener([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
  struct TDropListener {
    TCompletion& Done;
    ~TDropListener() { Done.SetListener(nullptr); }
  } drop{Done};
  // Done before the window could appear: it never does.
  if (Done.IsSet() || WaitGivenUp()) return;
  TUInfoForm form(CloseAfterSeconds);
  form.show();
  loop.exec();
}

}  // namespace quorvel::ui::qt
