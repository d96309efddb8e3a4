/*
 * Starts one offscreen QApplication with the plug-in's look before the tests, and provides the
 * helpers they share for clicking widgets and finding the screenshot folder.
 */
#include "qt_test_app.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "ui/qt/widgets.hpp"

namespace quorvel::test {
namespace {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    app_ = std::make_unique<QApplication>(argc_, argv_);
    ui::qt::ApplyPluginLook();
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps references to argc and argv, so they are members declared before app_ and
  // outlive it. The count leaves out the closing nullptr.
  int argc_ = 3;
  char name_[16] = "quorvel_ui";
  char option_[16] = "-platform";
  char platform_[16] = "offscreen";
  char* argv_[4] = {name_, option_, platform_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered before main runs, so every widget test finds the application.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QString ScreensDir() {
  return qEnvironmentVariable("QUORVEL_SCREENS_DIR");
}

void Touch(QWidget& Widget) {
  QTest::mouseClick(&Widget, Qt::LeftButton, Qt::NoModifier, Widget.rect().center());
}

}  // namespace quorvel::test
