// The windows along the operator's path: the plug-in loaded as a host loads it, the settings window
// opened by Quorvel_SetLoginData, its buttons pressed with the plug-in's own client, background runner
// and client lock against the emulator in this process. The test reaches the windows only as Qt shows
// them (the modal window on top, its controls by name), never through the plug-in's classes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>

#include "emulator.hpp"
#include "loopback_hosts.hpp"
#include "plugin.hpp"
#include "qt_test_app.hpp"
#include "scoped_env.hpp"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"

namespace quorvel::testing {
namespace {

using test::Touch;

// What the operator does, step by step: each step waits until the window it needs is the modal one
// on top, then acts on it. A timer drives the steps from whichever modal loop runs; an act that opens
// a window of its own runs from a loop of its own, so the steps after it can go on inside.
class Operator {
 public:
  using TReady = std::function<bool(QWidget&)>;
  using TAct = std::function<void(QWidget&)>;

  Operator& Then(std::string What, TReady Ready, TAct Act) {
    steps_.push_back({std::move(What), std::move(Ready), std::move(Act)});
    return *this;
  }

  // Runs Host (the export the till calls) with the steps taken meanwhile. A step not reached within
  // 20 s fails the test, and every window is closed so that Host returns.
  void Run(const std::function<void()>& Host) {
    QTimer timer;
    QElapsedTimer since;
    since.start();
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (acting_ || steps_.empty()) return;
      if (since.elapsed() > 20000) {
        ADD_FAILURE() << "the operator never got to: " << steps_.front().What;
        steps_.clear();
        CloseEveryWindow();
        return;
      }
      QWidget* top = QApplication::activeModalWidget();
      if (top == nullptr || !steps_.front().Ready(*top)) return;
      TStep step = std::move(steps_.front());
      steps_.pop_front();
      acting_ = true;
      since.restart();
      QTimer::singleShot(0, qApp, [this, act = std::move(step.Act), window = QPointer<QWidget>(top)] {
        acting_ = false;
        if (!window) return;
        try {
          act(*window);
        } catch (const std::exception& e) {
          // Nothing may unwind through Qt's loop and the export: the test fails and the windows go.
          ADD_FAILURE() << e.what();
          steps_.clear();
          CloseEveryWindow();
        }
      });
    });
    timer.start(10);
    Host();
    EXPECT_TRUE(steps_.empty()) << "left undone: " << steps_.front().What;
  }

 private:
  static void CloseEveryWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible()) dialog->done(0);
  }
  struct TStep {
    std::string What;
    TReady Ready;
    TAct Act;
  };
  std::deque<TStep> steps_;
  bool acting_ = false;
};

Operator::TReady Named(const char* Name) {
  return [Name](QWidget& w) { return w.objectName() == QLatin1String(Name); };
}

// The plug-in's message box or question whose text begins with Text.
Operator::TReady Box(const std::string& Text) {
  return [Text](QWidget& w) {
    auto* box = qobject_cast<QMessageBox*>(&w);
    return box != nullptr && box->text().startsWith(QString::fromStdString(Text));
  };
}

template <class T = QWidget>
T& Child(QWidget& Window, const char* Name) {
  T* child = Window.findChild<T*>(QString::fromLatin1(Name));
  if (child == nullptr) throw std::runtime_error(std::string("no control ") + Name);
  return *child;
}

QString Text(QWidget& Window, const char* Name) {
  return Child<QLineEdit>(Window, Name).text();
}

// The captions of a message box's buttons in alphabetical order (their order on the screen is the
// platform's).
QStringList ButtonTexts(QWidget& Box) {
  QStringList texts;
  for (QAbstractButton* button : static_cast<QMessageBox&>(Box).buttons()) texts << button->text();
  texts.sort();
  return texts;
}

void Press(QWidget& Box, const QString& Caption) {
  for (QAbstractButton* button : static_cast<QMessageBox&>(Box).buttons())
    if (button->text() == Caption) return Touch(*button);
  ADD_FAILURE() << "no button " << Caption.toStdString() << " in "
                << ButtonTexts(Box).join('|').toStdString();
}

// The key of the shown layout that types Caption: a letter key shows one letter (in either case), a key
// with a shifted symbol shows that above its own ("!\n1").
QPushButton* Key(QWidget& Board, const QString& Caption) {
  for (const char* layout : {"ru_key", "en_key"}) {
    QWidget& keys = Child(Board, layout);
    if (!keys.isVisible()) continue;
    for (QPushButton* key : keys.findChildren<QPushButton*>()) {
      const QString text = key->text();
      const bool types_it = Caption == QLatin1String(" ")
                                ? text.isEmpty()  // the space bar carries no caption
                                : text == Caption || text.endsWith(QLatin1Char('\n') + Caption) ||
                                      (text.size() == 1 && text.compare(Caption, Qt::CaseInsensitive) == 0);
      if (types_it) return key;
    }
  }
  return nullptr;
}

// The letter keys of both layouts, each captioned with its capital as a keycap is printed, whether
// Shift is engaged or not: the 26 of the English layout, the 32 of the Russian one (it has no Ё).
void ExpectCapitalLetters(QWidget& Board, const char* When) {
  for (const char* layout : {"ru_key", "en_key"}) {
    int letters = 0;
    for (QPushButton* key : Child(Board, layout).findChildren<QPushButton*>()) {
      const QString text = key->text();
      if (text.size() != 1 || !text.at(0).isLetter()) continue;
      ++letters;
      EXPECT_EQ(text, text.toUpper()) << layout << " " << When;
    }
    EXPECT_EQ(letters, std::string_view(layout) == "ru_key" ? 32 : 26) << layout << " " << When;
  }
}

void TouchKeys(QWidget& Board, const QStringList& Captions) {
  for (const QString& caption : Captions) {
    QPushButton* key = Key(Board, caption);
    if (key == nullptr) {
      ADD_FAILURE() << "no key " << caption.toStdString();
      continue;
    }
    Touch(*key);
  }
}

class OperatorPath : public ::testing::Test {
 protected:
  static emulator::Options Options() {
    emulator::Options options;
    options.terminal_host = OwnLoopback(21);
    options.polls_before_final = 0;
    return options;
  }
  void SetUp() override {
    emu_.Start();
    ASSERT_TRUE(WriteSettings(
        {{setting::URL, emu_.ServiceUrl()},
         {setting::Password, emu_.MintKassaToken()},
         {setting::ZNK, "30001234"},
         {setting::Pin, emu_.options().terminal_host},
         {setting::Name, "ТОО Ромашка"},
         {setting::Bin, emu_.options().identity.bin},
         {setting::Timeout, "3000"},
         {setting::Scan, "0"},
         {setting::IntegratorKey, ScrambleHex(emu_.options().integrator_api_key, kIntegratorPassphrase)}}));
    plugin_ = std::make_unique<Plugin>();
  }
  // Unloaded here, so that under AddressSanitizer whatever the windows' steps left behind shows as a
  // leak at exit.
  void TearDown() override { plugin_.reset(); }

  size_t Requests(emulator::Role Role) const { return emu_.Journal(Role).size(); }

  TempHome home_;  // before the plug-in: it opens the day's log when it loads
  // The plug-in shows its windows in this program's application, offscreen.
  ScopedEnv windows_{{{"QUORVEL_UI", "qt"}}};
  emulator::Emulator emu_{Options()};
  std::unique_ptr<Plugin> plugin_;
};

// The keyboard button of a field, keys touched, "Принять"; the keyboard again, "Закрыть"; "Найти
// терминал", "Тест" and "Сохранить" with their boxes; the values in the store afterwards.
TEST_F(OperatorPath, TheSettingsWindowTypesFindsTestsAndSaves) {
  const size_t terminal_before = Requests(emulator::Role::kTerminal);
  Operator op;
  op.Then("the settings window", Named("UMainForm"),
          [](QWidget& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("Tolvane. Plugins"));
            EXPECT_EQ(w.width(), 590);
            EXPECT_EQ(Text(w, "edt_name"), QStringLiteral("ТОО Ромашка"));
            Touch(Child(w, "btn_KeyName"));
          })
      .Then("the keyboard", Named("FM_VIRTUAL_BOARD"),
            [](QWidget& board) {
              // The whole window with its keys, as the modal run shows it.
              EXPECT_EQ(board.size(), QSize(790, 387));
              QWidget& keys = Child(board, "ru_key");
              EXPECT_TRUE(keys.isVisible());
              EXPECT_GE(keys.height(), 230);
              for (QPushButton* key : keys.findChildren<QPushButton*>()) {
                EXPECT_GE(key->width(), 40) << key->text().toStdString();
                EXPECT_GE(key->height(), 40) << key->text().toStdString();
                EXPECT_TRUE(board.rect().contains(QRect(key->mapTo(&board, QPoint(0, 0)), key->size())))
                    << key->text().toStdString();
              }
              EXPECT_EQ(Text(board, "Edit1"), QString());
              ExpectCapitalLetters(board, "as it opens");
              TouchKeys(board, {QStringLiteral("Shift")});
              ExpectCapitalLetters(board, "with Shift");
              TouchKeys(board, {QStringLiteral("М"), QStringLiteral("И"), QStringLiteral("Р"),
                                QStringLiteral(" "), QStringLiteral("2")});
              ExpectCapitalLetters(board, "after Shift");
              EXPECT_EQ(Text(board, "Edit1"), QStringLiteral("Мир 2"));
              Touch(Child(board, "Panel7"));  // "Принять"
            })
      .Then("the settings window with the typed name", Named("UMainForm"),
            [](QWidget& w) {
              EXPECT_EQ(Text(w, "edt_name"), QStringLiteral("Мир 2"));
              Touch(Child(w, "btn_KeyName"));
            })
      .Then("the keyboard again", Named("FM_VIRTUAL_BOARD"),
            [](QWidget& board) {
              TouchKeys(board, {QStringLiteral("Ф")});
              Touch(Child(board, "Panel4"));  // "Закрыть"
            })
      .Then("the settings window, its name kept", Named("UMainForm"),
            [](QWidget& w) {
              EXPECT_EQ(Text(w, "edt_name"), QStringLiteral("Мир 2"));
              Touch(Child(w, "btn_FindPos"));
            })
      .Then("the terminal found", Box("Терминал найден: " + emu_.options().terminal_host),
            [](QWidget& box) {
              EXPECT_EQ(ButtonTexts(box), QStringList{QStringLiteral("ОК")});
              Press(box, QStringLiteral("ОК"));
            })
      .Then("the settings window after the search", Named("UMainForm"),
            [](QWidget& w) { Touch(Child(w, "btn_test")); })
      .Then("saved by the test", Box("Сохранение завершено"),
            [](QWidget& box) { Press(box, QStringLiteral("ОК")); })
      .Then("connected", Box("Соединение установленно"),
            [](QWidget& box) { Press(box, QStringLiteral("ОК")); })
      .Then("the settings window after the test", Named("UMainForm"),
            [](QWidget& w) {
              w.findChild<QLineEdit*>(QStringLiteral("edt_tout"))->setText(QStringLiteral("4000"));
              Touch(Child(w, "btn_save"));
            })
      .Then("saved", Box("Сохранение завершено"), [](QWidget& box) { Press(box, QStringLiteral("ОК")); });
  op.Run([&] { EXPECT_EQ(plugin_->SetLoginData(0), 1); });

  EXPECT_EQ(ReadSetting(setting::Name), "Мир 2");
  EXPECT_EQ(ReadSetting(setting::Timeout), "4000");
  EXPECT_GT(Requests(emulator::Role::kTerminal), terminal_before);  // the search asked the terminal
  EXPECT_GT(Requests(emulator::Role::kService), 0u);                // the test logged in
}

// "Регистрация" opens the registration window over the settings window; "Отправить запрос" with "Да"
// runs the step on its thread against the terminal while the window's timer ticks; closing it with a
// request pending asks with Russian buttons, and "Нет" keeps the request.
TEST_F(OperatorPath, TheRegistrationWindowSendsTheRequestAndKeepsItOnNo) {
  ASSERT_EQ(plugin_->SetSystemToken(u"system-token-1"), 1);
  Operator op;
  op.Then("the settings window", Named("UMainForm"), [](QWidget& w) { Touch(Child(w, "btn_KaspiRegister")); })
      .Then("the registration window", Named("UKaspiRegForm"),
            [](QWidget& w) {
              EXPECT_EQ(w.size(), QSize(620, 340));
              EXPECT_EQ(Child<QLabel>(w, "Label_Main").text(),
                        QStringLiteral("Интеграция не зарегистрирована"));
              Touch(Child(w, "btn_Send"));
            })
      .Then("the start question", Box("Начать регистрацию интеграции?"),
            [](QWidget& box) {
              EXPECT_EQ(ButtonTexts(box), (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
              Press(box, QStringLiteral("Да"));
            })
      .Then(
          "the request sent",
          [](QWidget& w) {
            return w.objectName() == QLatin1String("UKaspiRegForm") &&
                   Child<QLabel>(w, "Label_Main").text().startsWith(QStringLiteral("Запрос отправлен"));
          },
          [](QWidget& w) {
            EXPECT_EQ(Child<QPushButton>(w, "btn_Cancel").text(), QStringLiteral("Отмена"));
            Touch(Child(w, "btn_Cancel"));
          })
      .Then("the close question", Box("Удалить запрос на подтверждение?"),
            [](QWidget& box) {
              EXPECT_EQ(ButtonTexts(box),
                        (QStringList{QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")}));
              Press(box, QStringLiteral("Нет"));
            })
      .Then("the settings window again", Named("UMainForm"),
            [](QWidget& w) { Touch(Child(w, "btn_cancel_client")); });
  op.Run([&] { EXPECT_EQ(plugin_->SetLoginData(0), 1); });

  EXPECT_NE(ReadSetting(setting::RegistrationProcessId), "");
}

}  // namespace
}  // namespace quorvel::testing
