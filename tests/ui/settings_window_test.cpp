// The settings window, offscreen and touched as an operator would: the rows it shows and the height
// it fits to, the colours of its footer, a save and a protected value, the keyboard button, the test
// button, and the Qt opener the exports use.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "client/quorvel.hpp"
#include "fake_forms.hpp"
#include "model/state.hpp"
#include "qt_test_app.hpp"
#include "scoped_env.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"
#include "transport/dm.hpp"
#include "ui/forms/kaspi_reg_form.hpp"
#include "ui/qt/kaspi_reg_form.hpp"
#include "ui/qt/main_form.hpp"
#include "ui/qt/plugin_ui.hpp"
#include "ui/qt/settings_opener.hpp"
#include "ui/qt/virtual_keyboard.hpp"

namespace quorvel::testing {
namespace {

using forms::TField;
using test::Touch;
using ui::qt::TUMainForm;

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserInterface(ui_);
    TKassaAuthorization values;
    values.URL = "https://kassa.example";
    values.Pin = "127.0.0.9";
    values.ZNK = "ZNK-1";
    values.Name = "ТОО Ромашка";
    values.Bin = "123456789012";
    values.Timeout = "7000";
    values.Password = "kassa-token";
    values.UseNds = "1";
    SaveSettings(values);
    LoadSettings();
    ui_->Clear();
    window_ = std::make_unique<TUMainForm>(client_, runner_);
    window_->setAttribute(Qt::WA_DontShowOnScreen);
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    SetUserInterface(nullptr);
    forms::RegistrationSteps().RegOpRunning = false;
  }
  QWidget* Named(const char* Name) { return window_->findChild<QWidget*>(QString::fromLatin1(Name)); }
  // The colour drawn in the middle of a control, as the operator sees it.
  QColor FaceOf(QWidget& Control) { return Control.grab().toImage().pixelColor(Control.width() / 2, 3); }

  TempHome home_;
  std::shared_ptr<RecordingUi> ui_ = std::make_shared<RecordingUi>();
  std::shared_ptr<FakeClient> client_ = std::make_shared<FakeClient>();
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  std::unique_ptr<TUMainForm> window_;
};

TEST_F(SettingsWindow, ShowsTheTerminalRowsAndFitsItsHeightToThem) {
  TUMainForm& w = *window_;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Tolvane. Plugins"));
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w.width(), 590);
  // Shrunk to its rows, never below 300: the hidden rows take no room.
  EXPECT_LT(w.height(), 768);
  EXPECT_GE(w.height(), 300);
  for (const char* hidden : {"edt_tel", "edt_pas", "cb_PaySystem", "cb_RoundType", "cb_ConnectionMethod",
                             "edt_NspCash", "btn_KaspiRefresh", "btn_KaspiValidate", "btn_PaymentSetting"})
    EXPECT_FALSE(Named(hidden)->isVisible()) << hidden;
  for (const char* shown :
       {"edt_znk", "edt_web", "edt_pin", "btn_FindPos", "edt_name", "edt_bin", "edt_tout", "SwitchNds",
        "btn_KaspiRegister", "LibName", "btn_save", "btn_test", "btn_cancel_client"})
    EXPECT_TRUE(Named(shown)->isVisible()) << shown;
  // Every shown row lies inside the window, one under the other, none overlapping the footer.
  int bottom = 0;
  for (const char* row : {"PanelZnk", "PanelWeb", "PanelPin", "PanelOrg", "PanelTimeout", "PanelNds",
                          "PanelKaspi", "PanelLibName", "PanelFooter"}) {
    QWidget* control = Named(row);
    const int top = control->mapTo(&w, QPoint(0, 0)).y();
    EXPECT_GT(top, bottom) << row;
    bottom = top + control->height() - 1;
  }
  EXPECT_LT(bottom, w.height());
  EXPECT_EQ(static_cast<QLabel*>(Named("LabelPin"))->text(),
            QStringLiteral("Адрес SmartPOS (IP или http(s)://IP):"));
  EXPECT_EQ(static_cast<QLabel*>(Named("LabelZnk"))->text(), QStringLiteral("ID терминала SmartPOS:"));
  EXPECT_EQ(static_cast<QLabel*>(Named("LibName"))->text(), QStringLiteral("API Quorvel"));
  EXPECT_EQ(w.btn_FindPos().width(), 150);
  // Nothing an operator needs is cut: the search button's caption and a BIN's twelve digits.
  EXPECT_LE(w.btn_FindPos().fontMetrics().horizontalAdvance(w.btn_FindPos().text()), 150 - 4);
  QLineEdit& bin = w.Edit(TField::Bin);
  EXPECT_LE(bin.fontMetrics().horizontalAdvance(QStringLiteral("000000000000")), bin.width() - 16);
  EXPECT_EQ(w.Edit(TField::Tout).text(), QStringLiteral("7000"));
  EXPECT_EQ(w.SwitchNds().text(), QStringLiteral("Да"));
  EXPECT_EQ(w.LabelKaspiState().text(), QStringLiteral("state line"));
  // The footer's colours: red cancel on the left, blue test, green save on the right.
  EXPECT_EQ(FaceOf(w.btn_cancel_client()), QColor(0xFF, 0x74, 0x6C));
  EXPECT_EQ(FaceOf(w.btn_test()), QColor(0x62, 0x8C, 0xBE));
  EXPECT_EQ(FaceOf(w.btn_save()), QColor(0x12, 0xCB, 0x67));
  EXPECT_LT(w.btn_cancel_client().x(), w.btn_test().x());
  EXPECT_LT(w.btn_test().x(), w.btn_save().x());
}

TEST_F(SettingsWindow, SaveWritesWhatWasTypedAndCloses) {
  TUMainForm& w = *window_;
  w.Edit(TField::Name).clear();
  w.Edit(TField::Name).insert(QStringLiteral("ИП Лютик"));
  w.Edit(TField::Tout).clear();
  QTest::keyClicks(&w.Edit(TField::Tout), QStringLiteral("9a0x0"));  // only digits get in
  Touch(w.SwitchNds());
  Touch(w.btn_save());
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(ReadSetting("NAM"), "ИП Лютик");
  EXPECT_EQ(ReadSetting("TOUT"), "900");
  EXPECT_EQ(ReadSetting("NDS"), "0");
  EXPECT_EQ(ui_->Shown(), std::vector<std::string>{std::string(forms::kSaved)});
}

// The VAT switch alone is a change: touched and saved, whichever way it stood, it is stored.
TEST_F(SettingsWindow, SaveStoresTheVatSwitchWhenNothingElseChanged) {
  for (const char* stored : {"1", "0"}) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(WriteSetting(setting::UseNds, stored));
    LoadSettings();
    TUMainForm w(client_, runner_);
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    Touch(w.SwitchNds());
    Touch(w.btn_save());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(ReadSetting("NDS"), std::string(stored) == "1" ? "0" : "1");
    EXPECT_EQ(LoginData.Get().UseNds, std::string(stored) == "1" ? "0" : "1");
  }
}

TEST_F(SettingsWindow, AClearedProtectedFieldKeepsItsStoredValue) {
  TUMainForm& w = *window_;
  Touch(w.ClearButton(TField::Web));
  EXPECT_EQ(w.Edit(TField::Web).text(), QString());
  Touch(w.ClearButton(TField::Pin));
  Touch(w.btn_save());
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(ReadSetting("WEB"), "https://kassa.example");
  EXPECT_EQ(ReadSetting("PIN"), "127.0.0.9");
}

TEST_F(SettingsWindow, CancelClosesWithoutSaving) {
  window_->Edit(TField::Bin).setText(QStringLiteral("999"));
  Touch(window_->btn_cancel_client());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(ReadSetting("BIN"), "123456789012");
}

// The keyboard button opens the on-screen keyboard; what it accepts goes into the field, and closing
// it without accepting leaves the field as it was.
TEST_F(SettingsWindow, TheKeyboardButtonFillsItsField) {
  TUMainForm& w = *window_;
  for (const bool accept : {false, true}) {
    QTimer::singleShot(0, qApp, [accept] {
      auto* board = dynamic_cast<ui::qt::TFM_VIRTUAL_BOARD*>(QApplication::activeModalWidget());
      ASSERT_NE(board, nullptr);
      board->Edit1().insert(QStringLiteral("10.0.0.5"));
      Touch(accept ? board->Panel7() : board->Panel4());
    });
    Touch(w.KeyButton(TField::Pin));
    const char* expected = accept ? "10.0.0.5" : "127.0.0.9";
    EXPECT_EQ(w.Edit(TField::Pin).text(), QString::fromUtf8(expected)) << accept;
    EXPECT_EQ(w.Presenter().State().Field(TField::Pin), expected) << accept;
  }
}

TEST_F(SettingsWindow, ATestThatLogsInSavesAndStaysOpen) {
  TUMainForm& w = *window_;
  client_->OnLogin = [](const TKassaAuthorization& login) {
    return Answer(login.ZNK == "ZNK-2" ? "Ok" : "Error", "login answer");
  };
  w.Edit(TField::Znk).setText(QStringLiteral("ZNK-3"));
  Touch(w.btn_test());
  EXPECT_EQ(ReadSetting("ZNK"), "ZNK-1");  // a failed test saves nothing
  w.Edit(TField::Znk).setText(QStringLiteral("ZNK-2"));
  ui_->Clear();
  Touch(w.btn_test());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(ReadSetting("ZNK"), "ZNK-2");
  EXPECT_EQ(ui_->Shown(),
            (std::vector<std::string>{std::string(forms::kSaved), std::string(forms::kConnected)}));
}

TEST_F(SettingsWindow, RegistrationOpensTheRegistrationWindowUnlessAStepRuns) {
  TUMainForm& w = *window_;
  forms::RegistrationSteps().RegOpRunning = true;
  Touch(w.btn_KaspiRegister());  // refused with a message, no window
  EXPECT_EQ(ui_->Shown(), std::vector<std::string>{std::string(forms::kWaitForTerminal)});
  forms::RegistrationSteps().RegOpRunning = false;
  bool seen = false;
  QTimer::singleShot(0, qApp, [&seen] {
    auto* reg = dynamic_cast<ui::qt::TUKaspiRegForm*>(QApplication::activeModalWidget());
    ASSERT_NE(reg, nullptr);
    seen = reg->Label_Head().text() == QStringLiteral("Регистрация интеграции Kaspi");
    Touch(reg->btn_Cancel());  // "Закрыть": nothing pending, closes without a question
  });
  Touch(w.btn_KaspiRegister());
  EXPECT_TRUE(seen);
  EXPECT_TRUE(w.isVisible());
}

// A click whose work fails shows the failure and leaves the window working; nothing unwinds through
// Qt's event loop.
TEST_F(SettingsWindow, AFailingClickIsShownAndTheWindowStays) {
  TUMainForm& w = *window_;
  client_->OnTerminal = []() -> TKassaAuthorizationResult { throw std::runtime_error("terminal gone"); };
  Touch(w.btn_FindPos());
  ASSERT_EQ(ui_->Shown().size(), 1u);
  EXPECT_NE(ui_->Shown()[0].find("terminal gone"), std::string::npos) << ui_->Shown()[0];
  EXPECT_TRUE(w.isVisible());
  Touch(w.btn_cancel_client());
  EXPECT_FALSE(w.isVisible());
}

// The opener the plug-in installs: the process's client behind a real window, or nothing when
// windows cannot be shown here.
TEST_F(SettingsWindow, TheOpenerShowsTheWindowOnlyWhereWindowsCanBeShown) {
  window_.reset();
  CreateDM();
  CreateKassaClient();
  struct TDestroy {
    ~TDestroy() {
      DestroyKassaClient();
      DestroyDM();
    }
  } destroy;
  EXPECT_FALSE(ui::qt::TQtSettingsWindow(ui::TUiChoice::Windows).ShowModal(runner_));  // offscreen: none
  QString title;
  QTimer::singleShot(0, qApp, [&title] {
    auto* form = dynamic_cast<TUMainForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    title = form->windowTitle();
    Touch(form->btn_cancel_client());
  });
  EXPECT_TRUE(ui::qt::TQtSettingsWindow(ui::TUiChoice::WindowsForced).ShowModal(runner_));
  EXPECT_EQ(title, QStringLiteral("Tolvane. Plugins"));
}

// The plug-in's load installs the Qt settings window exactly when it installs the windowed operator
// interface, and its unload puts the headless one back. This program runs Qt widgets itself, so
// windows are chosen unless told otherwise.
TEST(SettingsWindowInstall, FollowsTheChoiceOfWindowsAndEndsAtUnload) {
  struct Case {
    std::optional<std::string> QuorvelUi;
    bool Windows;
  };
  for (const Case& c : {Case{"headless", false}, Case{"qt", true}, Case{std::nullopt, true}}) {
    SCOPED_TRACE(c.QuorvelUi.value_or("(unset)"));
    ScopedEnv env({{"QUORVEL_UI", c.QuorvelUi}});
    ui::qt::InstallForPlugin();
    EXPECT_EQ(dynamic_cast<ui::qt::TQtSettingsWindow*>(forms::SettingsWindow().get()) != nullptr, c.Windows);
    ui::qt::UninstallForPlugin();
    EXPECT_NE(dynamic_cast<forms::HeadlessSettingsWindow*>(forms::SettingsWindow().get()), nullptr);
  }
}

}  // namespace
}  // namespace quorvel::testing
