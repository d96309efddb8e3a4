// The Qt application object the plug-in's windows live in, and the rule for when they may be shown.
#pragma once

#include <QString>
#include <QtGlobal>
#include <thread>

#include "ui/ui_choice.hpp"

class QApplication;

namespace quorvel::ui::qt {

// The QApplication to show windows in, or null when windows cannot be shown from this thread. The host's
// own when it runs Qt widgets; otherwise one the plug-in makes, only when Choice allows windows and only
// on UiThread (the host's UI thread, which loaded the plug-in and calls the exports): a background step
// asking first must not take the windows to its thread. A display named but unreachable leaves an
// application drawing nowhere: then too, null (unless forced), and the caller goes headless.
QApplication* ApplicationHere(TUiChoice Choice, std::thread::id UiThread);

// Ends the application the plug-in made, on the thread that made it (elsewhere it is left alone); none is
// made after this. At unload.
void ReleaseOwnApplication();

// While the application is the plug-in's own, Qt's messages (warnings of the display, of the runtime
// folder, ...) go here: into the API log as "QT" records, never to the host's error stream.
void QtMessageToApiLog(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) noexcept;

}  // namespace quorvel::ui::qt
