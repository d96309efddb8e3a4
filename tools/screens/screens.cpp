#include "screens.hpp"

#include <QDir>
#include <algorithm>

#include "model/state.hpp"
#include "ui/qt/kaspi_reg_form.hpp"
#include "ui/qt/main_form.hpp"
#include "ui/qt/virtual_keyboard.hpp"
#include "ui/qt/wait_window.hpp"
#include "ui/qt/widgets.hpp"

namespace quorvel::screens {
namespace {

using ui::qt::SetBackground;
using ui::qt::TFM_VIRTUAL_BOARD;
using ui::qt::TUInfoForm;
using ui::qt::TUKaspiRegForm;
using ui::qt::TUMainForm;

// What the settings windows show of a till whose integration is registered, without any store,
// service or terminal behind it.
class TPictureClient final : public forms::IFormClient {
 public:
  explicit TPictureClient(std::string Pending = {}) : pending_(std::move(Pending)) {}
  TKassaAuthorizationResult LoginData(const TKassaAuthorization&) override { return {}; }
  TKassaAuthorizationResult DiscoverPos() override { return {}; }
  TKassaAuthorizationResult Refresh() override { return {}; }
  TKassaAuthorizationResult ValidateSystemToken() override { return {}; }
  TKassaAuthorizationResult RegisterStart() override { return {}; }
  TKassaAuthorizationResult RegisterFetch() override { return {}; }
  std::string RegPending() override { return pending_; }
  void RegCancel() override {}
  bool Registered() override { return pending_.empty(); }
  std::optional<std::string> State() override {
    return pending_.empty()
               ? "Зарегистрирована, токен действителен до 2027-01-14 10:00. ЗН кассы: 010101234567"
               : "Интеграция не зарегистрирована";
  }

 private:
  std::string pending_;
};

// Keeps the work it is given: a picture never runs any.
class TPictureRunner final : public forms::IBackgroundRunner {
 public:
  void Start(std::function<void()>) override {}
  bool Run(std::function<void()>) override { return false; }
  std::optional<bool> RunAlone(std::function<void()>) override { return false; }
};

void SampleSettings() {
  // The window notes what it loaded in the settings log: not in the log of whoever draws the pictures.
  qputenv("XDG_CONFIG_HOME",
          QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-screens-no-log")).toLocal8Bit());
  TKassaAuthorization values;
  values.URL = "https://kassa.kaspi.kz";
  values.Pin = "192.168.1.20";
  values.ZNK = "SP-7A21C9";
  values.Name = "ТОО «Ромашка и партнёры»";
  values.Bin = "180340012345";
  values.Timeout = "5000";
  values.UseNds = "1";
  LoginData.Set(values);
}

// Shown without a screen, so show events run before the window is driven.
template <class TWindow>
void ShowOffscreen(TWindow& Window) {
  Window.setAttribute(Qt::WA_DontShowOnScreen);
  Window.show();
}

std::unique_ptr<QWidget> WaitWindow(int Ticks, int CloseAfter) {
  auto form = std::make_unique<TUInfoForm>(CloseAfter);
  ShowOffscreen(*form);
  form->Timer1().stop();
  for (int i = 0; i < Ticks; ++i) form->Tick();
  return form;
}

std::unique_ptr<QWidget> Keyboard(bool English, const char* Typed) {
  auto board = std::make_unique<TFM_VIRTUAL_BOARD>();
  ShowOffscreen(*board);
  if (English) board->Presenter().SwitchLanguage();
  board->Edit1().setText(QString::fromUtf8(Typed));
  return board;
}

std::unique_ptr<QWidget> Settings() {
  SampleSettings();
  auto form =
      std::make_unique<TUMainForm>(std::make_shared<TPictureClient>(), std::make_shared<TPictureRunner>());
  ShowOffscreen(*form);
  return form;
}

// The settings window with the on-screen keyboard over it, both centred on the screen as the operator
// sees them after a keyboard button: one picture of both windows on a plain desk.
std::unique_ptr<QWidget> SettingsWithKeyboard() {
  std::unique_ptr<QWidget> settings = Settings();
  auto picture = std::make_unique<QWidget>();
  picture->setAttribute(Qt::WA_DontShowOnScreen);
  SetBackground(*picture, QColor(0x3B, 0x4A, 0x5C));
  auto* board = new TFM_VIRTUAL_BOARD();
  const int margin = 12;
  picture->setFixedSize(std::max(settings->width(), board->width()) + 2 * margin,
                        settings->height() + 2 * margin);
  settings->setParent(picture.get(), Qt::Widget);
  settings->move((picture->width() - settings->width()) / 2, margin);
  board->setParent(picture.get(), Qt::Widget);
  board->move((picture->width() - board->width()) / 2, (picture->height() - board->height()) / 2);
  settings.release();  // the picture owns both now
  picture->show();
  board->Edit1().setText(QStringLiteral("192.168.1."));
  return picture;
}

std::unique_ptr<QWidget> Registration(bool Pending, int Ticks) {
  auto form = std::make_unique<TUKaspiRegForm>(
      std::make_shared<TPictureClient>(Pending ? "Запрос отправлен 14.12.2026 10:05, 3 мин назад" : ""),
      std::make_shared<TPictureRunner>());
  ShowOffscreen(*form);
  form->tmr_poll().stop();
  if (Ticks > 0) {
    form->btn_Fetch().click();
    for (int i = 0; i < Ticks; ++i) form->Presenter().tmr_pollTimer();
  }
  return form;
}

}  // namespace

const std::vector<TScreen>& Screens() {
  static const std::vector<TScreen> screens = {
      {"wait", [] { return WaitWindow(3, 90); }},
      {"wait-close-button", [] { return WaitWindow(30, 30); }},
      {"keyboard-russian", [] { return Keyboard(false, "Магазин №1"); }},
      {"keyboard-english", [] { return Keyboard(true, "192.168.1.20"); }},
      {"settings", [] { return Settings(); }},
      {"settings-keyboard", [] { return SettingsWithKeyboard(); }},
      {"registration", [] { return Registration(false, 0); }},
      {"registration-pending", [] { return Registration(true, 0); }},
      {"registration-busy", [] { return Registration(true, 2); }},
  };
  return screens;
}

}  // namespace quorvel::screens
