// What Qt says while the plug-in owns the application (a display it cannot reach, no runtime folder)
// goes into the API log, not onto the host's error stream.
#include <gtest/gtest.h>

#include <QString>

#include "temp_home.hpp"
#include "transport/dm.hpp"
#include "transport/kassa_log.hpp"
#include "ui/qt/application.hpp"

namespace quorvel::testing {
namespace {

TEST(QtMessages, GoIntoTheApiLogAndNotToTheErrorStream) {
  TempHome home;
  CreateDM();
  struct TDestroy {
    ~TDestroy() { DestroyDM(); }
  } destroy;
  const QMessageLogContext context("qxcbconnection.cpp", 1, "connect", "qt.qpa.xcb");
  ::testing::internal::CaptureStderr();
  ui::qt::QtMessageToApiLog(QtWarningMsg, context, QStringLiteral("could not connect to display :99"));
  ui::qt::QtMessageToApiLog(
      QtWarningMsg, QMessageLogContext(),
      QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/x'"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  TKassaLog& log = *DM()->Log();
  log.Flush();
  const std::vector<std::string> lines = log.GetLog("LogApi_TQuorvel");
  // Two lines a record: "time - method - message", then the detail.
  std::vector<std::string> qt;
  for (size_t i = 0; i + 1 < lines.size(); i += 2)
    if (lines[i].find(" - QT - ") != std::string::npos)
      qt.push_back(lines[i].substr(lines[i].find(" - QT - ") + 8) + " | " + lines[i + 1]);
  EXPECT_EQ(qt, (std::vector<std::string>{
                    "could not connect to display :99 | warning qt.qpa.xcb",
                    "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/x' | warning",
                }));
}

}  // namespace
}  // namespace quorvel::testing
