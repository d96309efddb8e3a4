// The registration window's logic: the two steps of registering the integration on the terminal,
// each on a thread of its own while the window stays responsive, and what the window shows.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ui/forms/form_services.hpp"

namespace quorvel::forms {

inline constexpr std::string_view kRegWindowCaption = "Tolvane. Level #8";
inline constexpr std::string_view kRegHead = "Регистрация интеграции Kaspi";
inline constexpr std::string_view kRegSend = "Отправить запрос";
inline constexpr std::string_view kRegFetch = "Получить токены";
inline constexpr std::string_view kRegCancel = "Отмена";
inline constexpr std::string_view kRegClose = "Закрыть";
inline constexpr std::string_view kRegAsking = "Запрос к терминалу";
inline constexpr std::string_view kRegNotConfirmed =
    "Руководитель ещё не подтвердил запрос. Нажмите «Получить токены» позже";
inline constexpr std::string_view kRegRegistered = "Интеграция зарегистрирована";
inline constexpr std::string_view kRegNotRegistered = "Интеграция не зарегистрирована";
inline constexpr std::string_view kRegAskStart =
    "Начать регистрацию интеграции? Руководитель должен подтвердить её в приложении Kaspi Pay.";
inline constexpr std::string_view kRegAskAgain =
    "Незавершённый запрос уже есть, и второй терминал не примет, пока этот не истечёт. Обратиться к "
    "терминалу "
    "всё равно?";
inline constexpr std::string_view kRegAskDrop =
    "Удалить запрос на подтверждение?\r\n\r\n"
    "Да - запрос будет удалён. Забрать по нему токены станет нельзя, а новый терминал не примет, пока старый "
    "не "
    "истечёт сам.\r\n"
    "Нет - окно закроется, запрос останется. Токены можно будет забрать позже кнопкой «Получить токены».\r\n"
    "Отмена - остаться в окне.";
// The poll timer's period: the view runs a timer that calls tmr_pollTimer this often.
inline constexpr int kRegPollMilliseconds = 300;

// What the steps share with the windows. It outlives every window, since a step may outlive the one
// that started it.
struct TRegistrationSteps {
  // Number of the current step; each new step and each closing of the window moves it on.
  std::atomic<int> OpGeneration{0};
  // A step thread is running: the settings window refuses terminal work meanwhile.
  std::atomic<bool> RegOpRunning{false};
  // The current step has finished and OpMessage holds its text. Stored with release after OpMessage
  // and read with acquire before it.
  std::atomic<bool> OpDone{false};
  std::string OpMessage;
  // A step abandoned by closing the window forgets the pending request when it ends.
  std::atomic<bool> DropOnLate{false};
  // Makes a step's "still current? then post" one move against the window's "close, drop what comes".
  std::mutex PostMutex;
};

// The steps of the process.
TRegistrationSteps& RegistrationSteps();
// A registration step is running.
bool RegOpRunning();

// What the view shows.
struct TKaspiRegState {
  std::string Caption = "Tolvane.Kassa";
  std::string Head = "head";
  std::string Main = "main";
  std::string Adv = "adv";
  std::string CancelCaption = "cancel";
  std::string SendCaption = "send";
  std::string FetchCaption = "fetch";
  bool SendEnabled = true;
  bool FetchEnabled = true;
};

class IKaspiRegView : public IFormDialogs {
 public:
  virtual void Render(const TKaspiRegState& State) = 0;
  // Ends the window's modal run.
  virtual void Close() = 0;
};

class TKaspiRegPresenter {
 public:
  TKaspiRegPresenter(IKaspiRegView& View, std::shared_ptr<IFormClient> Client,
                     std::shared_ptr<IBackgroundRunner> Runner,
                     TRegistrationSteps& Steps = RegistrationSteps());

  void FormShow();
  void btn_SendClick();
  void btn_FetchClick();
  void btn_CancelClick();
  // Every kRegPollMilliseconds, from the view's timer.
  void tmr_pollTimer();

  const TKaspiRegState& State() const { return state_; }
  bool Busy() const { return fBusy; }

 private:
  void UpdateView();
  void RunOp(bool AFetch);

  IKaspiRegView& view_;
  std::shared_ptr<IFormClient> client_;
  std::shared_ptr<IBackgroundRunner> runner_;
  TRegistrationSteps& steps_;
  TKaspiRegState state_;
  bool fBusy = false;
  std::string fMessage;
  std::string fDots;
};

}  // namespace quorvel::forms
