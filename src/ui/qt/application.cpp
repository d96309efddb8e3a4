#include "ui/qt/application.hpp"

#include <QApplication>
#include <QFont>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "ui/qt/widgets.hpp"
#include "ui/windows_log.hpp"

namespace quorvel::ui::qt {
namespace {

std::mutex g_mutex;
// The application the plug-in made, if any; its thread is the only one that may show windows.
QApplication* g_own = nullptr;
// After unload began, a late holder of the interface must not make a new one.
bool g_released = false;

// Qt keeps pointers to these for the life of the application.
int g_argc = 1;
char g_name[] = "quorvel";
char g_platform_option[] = "-platform";
// A display that cannot be reached must not abort the host: then Qt draws nowhere and we see it.
char g_platforms[] = "xcb;offscreen";
char* g_argv[] = {g_name, g_platform_option, g_platforms, nullptr};

// What Qt said before the plug-in took its messages over, put back when the application ends.
std::atomic<QtMessageHandler> g_host_handler{nullptr};

const char* MessageKind(QtMsgType Type) {
  switch (Type) {
    case QtDebugMsg:
      return "debug";
    case QtInfoMsg:
      return "info";
    case QtWarningMsg:
      return "warning";
    case QtCriticalMsg:
      return "critical";
    case QtFatalMsg:
      return "fatal";
  }
  return "message";
}

bool DrawsNowhere() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace

QApplication* ApplicationHere(TUiChoice Choice, std::thread::id UiThread) {
  if (Choice == TUiChoice::Headless) return nullptr;
  QCoreApplication* existing = QCoreApplication::instance();
  if (existing == nullptr) {
    if (std::this_thread::get_id() != UiThread) return nullptr;
    std::lock_guard lock(g_mutex);
    existing = QCoreApplication::instance();
    if (existing == nullptr) {
      if (g_released) return nullptr;
      // Unless the environment names a platform, try the display and fall back to drawing nowhere.
      g_argc = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? 3 : 1;
      // Qt's complaints as it starts (a display it cannot reach, no runtime folder) are the plug-in's
      // business, not the host's error stream.
      g_host_handler = qInstallMessageHandler(QtMessageToApiLog);
      g_own = new QApplication(g_argc, g_argv);
      ApplyPluginLook();
      existing = g_own;
    }
  }
  // A host running Qt without widgets cannot have windows; neither can any thread but the application's.
  auto* app = qobject_cast<QApplication*>(existing);
  if (app == nullptr || QThread::currentThread() != app->thread()) return nullptr;
  if (Choice != TUiChoice::WindowsForced && DrawsNowhere()) return nullptr;
  return app;
}

void ReleaseOwnApplication() {
  std::lock_guard lock(g_mutex);
  g_released = true;
  if (g_own == nullptr || QThread::currentThread() != g_own->thread()) return;
  delete g_own;
  g_own = nullptr;
  qInstallMessageHandler(g_host_handler.exchange(nullptr));
}

void QtMessageToApiLog(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) noexcept {
  try {
    const std::string category = Context.category != nullptr ? Context.category : "";
    LogToolkitMessage(std::string(MessageKind(Type)) + (category.empty() ? "" : " " + category),
                      FromQt(Message));
  } catch (...) {
    // Out of memory for the note's text: it is dropped, as the host never asked for it.
  }
  // Qt ends the process after a fatal message: the host's error stream says why.
  if (Type != QtFatalMsg) return;
  if (const QtMessageHandler host = g_host_handler.load(); host != nullptr) {
    host(Type, Context, Message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(Message));
  }
}

}  // namespace quorvel::ui::qt
