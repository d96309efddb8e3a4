#include "ui/qt/application.hpp"

#include <QApplication>
#include <QFont>
#include <QThread>
#include <memory>
#include <mutex>

#include "ui/qt/widgets.hpp"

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
}

}  // namespace quorvel::ui::qt
