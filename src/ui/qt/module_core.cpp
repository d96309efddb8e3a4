// The library's services inside the windows module, each through the library's table: the module's
// own definitions of what the windows' code calls (the operator interface, the wait, the settings
// window's installation, the client, the settings, the logs), so that the views and presenters are
// the same code in the module and in the library's other builds.
#include "ui/qt/module_core.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "model/errors.hpp"
#include "ui/core_conversions.hpp"
#include "ui/forms/form_services.hpp"
#include "ui/forms/form_store.hpp"
#include "ui/forms/settings_log.hpp"
#include "ui/forms/settings_window.hpp"
#include "ui/ui.hpp"
#include "ui/wait.hpp"
#include "ui/windows_log.hpp"

namespace quorvel::ui::qt {
namespace {

std::atomic<const quorvel_core_interface*> g_core{nullptr};

const quorvel_core_interface& Core() {
  const quorvel_core_interface* core = g_core.load();
  if (core == nullptr) throw TError("EModuleError", "the windows module is not attached to the library");
  return *core;
}

// What one call of the library answers; a failure is thrown again here, under its own type name.
class TReply {
 public:
  TReply() : reply_{this, &Text, &Login, &Result, &Failure} {}
  TReply(const TReply&) = delete;
  TReply& operator=(const TReply&) = delete;
  const quorvel_reply* Get() const { return &reply_; }

  // Rc unless the call failed.
  int Check(int Rc) const {
    if (Rc == QUORVEL_FAILED) throw TError(failure_type_.empty() ? "Exception" : failure_type_, failure_);
    return Rc;
  }
  std::string TakeText() { return std::move(text_); }
  TKassaAuthorization TakeLogin() { return std::move(login_); }
  TKassaAuthorizationResult TakeResult() { return std::move(result_); }

 private:
  static TReply& Of(void* Context) { return *static_cast<TReply*>(Context); }
  static void Text(void* Context, quorvel_text Text) { Of(Context).text_ = std::string(TextView(Text)); }
  static void Login(void* Context, const quorvel_login* Login) { Of(Context).login_ = ModelLogin(*Login); }
  static void Result(void* Context, const quorvel_login_result* Result) {
    Of(Context).result_ = ModelResult(*Result);
  }
  static void Failure(void* Context, quorvel_text TypeName, quorvel_text Message) {
    Of(Context).failure_type_ = std::string(TextView(TypeName));
    Of(Context).failure_ = std::string(TextView(Message));
  }

  quorvel_reply reply_;
  std::string text_;
  TKassaAuthorization login_;
  TKassaAuthorizationResult result_;
  std::string failure_type_;
  std::string failure_ = "unknown failure";
};

// A call that answers nothing but whether it went through.
template <class F>
int Call(F&& Service) {
  TReply reply;
  return reply.Check(Service(reply.Get()));
}

// Work for the library's runner: the body, run once on the library's thread and released there.
quorvel_work Work(std::function<void()> Body) {
  auto* body = new std::function<void()>(std::move(Body));
  return {body,
          [](void* Context) {
            try {
              (*static_cast<std::function<void()>*>(Context))();
            } catch (...) {
              // A body catches its own failures; nothing may unwind into the library.
            }
          },
          [](void* Context) { delete static_cast<std::function<void()>*>(Context); }};
}

// The library's runner, as the windows' presenters use one. The window lets it go with its last holder.
class TCoreRunner final : public forms::IBackgroundRunner {
 public:
  explicit TCoreRunner(quorvel_runner* Runner) : runner_(Runner) {}
  ~TCoreRunner() override {
    if (const quorvel_core_interface* core = g_core.load()) core->runner_release(runner_);
  }
  TCoreRunner(const TCoreRunner&) = delete;
  TCoreRunner& operator=(const TCoreRunner&) = delete;

  void Start(std::function<void()> Body) override {
    Call([&](const quorvel_reply* r) { return Core().runner_start(runner_, Work(std::move(Body)), r); });
  }
  bool Run(std::function<void()> Body) override {
    return Call([&](const quorvel_reply* r) {
             return Core().runner_run(runner_, Work(std::move(Body)), r);
           }) == QUORVEL_WAIT_ENDED;
  }
  std::optional<bool> RunAlone(std::function<void()> Body) override {
    const int end = Call(
        [&](const quorvel_reply* r) { return Core().runner_run_alone(runner_, Work(std::move(Body)), r); });
    if (end == QUORVEL_WAIT_REFUSED) return std::nullopt;
    return end == QUORVEL_WAIT_ENDED;
  }

 private:
  quorvel_runner* runner_;
};

// The library's client, as the windows use it.
class TCoreFormClient final : public forms::IFormClient {
 public:
  TKassaAuthorizationResult LoginData(const TKassaAuthorization& Login) override {
    TReply reply;
    const quorvel_login login = CoreLogin(Login);
    reply.Check(Core().client_login(&login, reply.Get()));
    return reply.TakeResult();
  }
  TKassaAuthorizationResult DiscoverPos() override { return Step(QUORVEL_STEP_DISCOVER_POS); }
  TKassaAuthorizationResult Refresh() override { return Step(QUORVEL_STEP_REFRESH); }
  TKassaAuthorizationResult ValidateSystemToken() override {
    return Step(QUORVEL_STEP_VALIDATE_SYSTEM_TOKEN);
  }
  TKassaAuthorizationResult RegisterStart() override { return Step(QUORVEL_STEP_REGISTER_START); }
  TKassaAuthorizationResult RegisterFetch() override { return Step(QUORVEL_STEP_REGISTER_FETCH); }
  std::string RegPending() override {
    TReply reply;
    reply.Check(Core().client_reg_pending(reply.Get()));
    return reply.TakeText();
  }
  void RegCancel() override {
    Call([](const quorvel_reply* r) { return Core().client_reg_cancel(r); });
  }
  bool Registered() override {
    return Call([](const quorvel_reply* r) { return Core().client_registered(r); }) == 1;
  }
  std::optional<std::string> State() override {
    TReply reply;
    if (reply.Check(Core().client_state(reply.Get())) != 1) return std::nullopt;
    return reply.TakeText();
  }

 private:
  static TKassaAuthorizationResult Step(int Which) {
    TReply reply;
    reply.Check(Core().client_step(Which, reply.Get()));
    return reply.TakeResult();
  }
};

// The library's operator interface in use, for the windows' message boxes and questions.
class TCoreUserInterface final : public IUserInterface {
 public:
  void ShowInfo(const std::string& text) override {
    Call([&](const quorvel_reply* r) { return Core().show_info(CoreText(text), r); });
  }
  void ShowMessage(const std::string& text) override {
    Call([&](const quorvel_reply* r) { return Core().show_message(CoreText(text), r); });
  }
  bool AskYesNo(const std::string& text) override {
    return ModelYes(Call([&](const quorvel_reply* r) { return Core().ask_yes_no(CoreText(text), r); }));
  }
  TAnswer AskYesNoCancel(const std::string& text) override {
    return ModelAnswer(
        Call([&](const quorvel_reply* r) { return Core().ask_yes_no_cancel(CoreText(text), r); }));
  }
};

// The module's operator interface as the library calls it. Nothing unwinds into the library: a box
// that fails is not shown, and a question that fails answers as the headless interface does.
using TUiHandle = std::shared_ptr<IUserInterface>;
IUserInterface& UiOf(void* Context) {
  return **static_cast<TUiHandle*>(Context);
}

void ShowInfoFor(void* Context, quorvel_text Text) {
  try {
    UiOf(Context).ShowInfo(std::string(TextView(Text)));
  } catch (...) {
  }
}

void ShowMessageFor(void* Context, quorvel_text Text) {
  try {
    UiOf(Context).ShowMessage(std::string(TextView(Text)));
  } catch (...) {
  }
}

int AskYesNoFor(void* Context, quorvel_text Text) {
  try {
    return CoreAnswer(UiOf(Context).AskYesNo(std::string(TextView(Text))));
  } catch (...) {
    return QUORVEL_ANSWER_NO;
  }
}

int AskYesNoCancelFor(void* Context, quorvel_text Text) {
  try {
    return CoreAnswer(UiOf(Context).AskYesNoCancel(std::string(TextView(Text))));
  } catch (...) {
    return QUORVEL_ANSWER_CANCEL;
  }
}

// One showing of the wait: a completion of the module's own stands for the library's and is set on
// any change of it, so the window goes; the library's wait loop then looks at what changed.
void RunWaitFor(void* Context, quorvel_completion* Done, int32_t CloseAfterSeconds) {
  const quorvel_core_interface& core = *g_core.load();
  TCompletion showing;
  core.completion_set_listener(
      Done, [](void* Showing) { static_cast<TCompletion*>(Showing)->Set(); }, &showing);
  struct TDropListener {
    const quorvel_core_interface& Core;
    quorvel_completion* Done;
    ~TDropListener() { Core.completion_set_listener(Done, nullptr, nullptr); }
  } drop{core, Done};
  // Set or given up before the listener was there: nothing to show.
  if (core.completion_is_set(Done) != 0 || core.wait_given_up() != 0) showing.Set();
  try {
    UiOf(Context).RunWait(showing, CloseAfterSeconds);
  } catch (...) {
    // No window: the library's loop waits on.
    showing.WaitUntilSetOrWoken();
  }
}

void ReleaseUi(void* Context) {
  delete static_cast<TUiHandle*>(Context);
}

// The module's settings window as the library opens it.
using TWindowHandle = std::shared_ptr<forms::ISettingsWindow>;

int ShowModalFor(void* Context, quorvel_runner* Runner) {
  try {
    std::shared_ptr<TCoreRunner> runner;
    try {
      runner = std::make_shared<TCoreRunner>(Runner);
    } catch (...) {
      Core().runner_release(Runner);
      throw;
    }
    return (*static_cast<TWindowHandle*>(Context))->ShowModal(std::move(runner)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void ReleaseWindow(void* Context) {
  delete static_cast<TWindowHandle*>(Context);
}

}  // namespace

bool AttachToCore(const quorvel_core_interface* Core) {
  if (Core == nullptr || Core->size < sizeof(quorvel_core_interface) ||
      Core->version != QUORVEL_CORE_INTERFACE_VERSION)
    return false;
  g_core.store(Core);
  return true;
}

}  // namespace quorvel::ui::qt

namespace quorvel {

std::shared_ptr<IUserInterface> UserInterface() {
  return std::make_shared<ui::qt::TCoreUserInterface>();
}

void SetUserInterface(std::shared_ptr<IUserInterface> ui) {
  using namespace ui::qt;
  if (ui == nullptr) {
    Call([](const quorvel_reply* r) { return Core().set_operator_interface(nullptr, r); });
    return;
  }
  auto* handle = new TUiHandle(std::move(ui));
  const quorvel_operator_interface table = {handle,       &ReleaseUi,         &ShowInfoFor, &ShowMessageFor,
                                            &AskYesNoFor, &AskYesNoCancelFor, &RunWaitFor};
  try {
    Call([&](const quorvel_reply* r) { return Core().set_operator_interface(&table, r); });
  } catch (...) {
    delete handle;  // not taken
    throw;
  }
}

bool InterruptWait() {
  return ui::qt::Core().interrupt_wait() != 0;
}

bool WaitGivenUp() {
  return ui::qt::Core().wait_given_up() != 0;
}

}  // namespace quorvel

namespace quorvel::ui {

void LogToolkitMessage(const std::string& Detail, const std::string& Message) noexcept {
  if (const quorvel_core_interface* core = qt::g_core.load())
    core->log_toolkit(CoreText(Detail), CoreText(Message));
}

}  // namespace quorvel::ui

namespace quorvel::forms {

void SetSettingsWindow(std::shared_ptr<ISettingsWindow> Window) {
  using namespace ui::qt;
  if (Window == nullptr) {
    Call([](const quorvel_reply* r) { return Core().set_settings_window(nullptr, r); });
    return;
  }
  auto* handle = new TWindowHandle(std::move(Window));
  const quorvel_settings_window table = {handle, &ReleaseWindow, &ShowModalFor};
  try {
    Call([&](const quorvel_reply* r) { return Core().set_settings_window(&table, r); });
  } catch (...) {
    delete handle;  // not taken
    throw;
  }
}

std::shared_ptr<IFormClient> ProcessFormClient() {
  return std::make_shared<ui::qt::TCoreFormClient>();
}

TKassaAuthorization SettingsInUse() {
  ui::qt::TReply reply;
  reply.Check(ui::qt::Core().login_get(reply.Get()));
  return reply.TakeLogin();
}

void SetSettingsInUse(const TKassaAuthorization& Values) {
  const quorvel_login login = ui::CoreLogin(Values);
  ui::qt::Call([&](const quorvel_reply* r) { return ui::qt::Core().login_set(&login, r); });
}

void UpdateSettingsInUse(const std::function<void(TKassaAuthorization&)>& Change) {
  // The change runs under the library's lock; what it made stays here until the library took it.
  struct TChange {
    const std::function<void(TKassaAuthorization&)>& Change;
    TKassaAuthorization Changed;
    std::exception_ptr Failure;
  } change{Change, {}, nullptr};
  auto apply = [](void* Context, quorvel_login* Value) {
    auto& c = *static_cast<TChange*>(Context);
    try {
      c.Changed = ui::ModelLogin(*Value);
      c.Change(c.Changed);
      *Value = ui::CoreLogin(c.Changed);
    } catch (...) {
      // Left as it was; the failure is thrown again once the library's lock is let go.
      c.Failure = std::current_exception();
    }
  };
  ui::qt::Call([&](const quorvel_reply* r) { return ui::qt::Core().login_update(apply, &change, r); });
  if (change.Failure) std::rethrow_exception(change.Failure);
}

std::string ReadStoredSetting(std::string_view Name) {
  ui::qt::TReply reply;
  reply.Check(ui::qt::Core().setting_read(ui::CoreText(Name), reply.Get()));
  return reply.TakeText();
}

bool WriteStoredSetting(std::string_view Name, std::string_view Value) {
  return ui::qt::Call([&](const quorvel_reply* r) {
           return ui::qt::Core().setting_write(ui::CoreText(Name), ui::CoreText(Value), r);
         }) == 1;
}

bool SaveStoredSettings(const TKassaAuthorization& Values) {
  const quorvel_login login = ui::CoreLogin(Values);
  return ui::qt::Call([&](const quorvel_reply* r) { return ui::qt::Core().settings_save(&login, r); }) == 1;
}

void LogSettings(std::string_view Event, const TTerminalValues& Values) noexcept {
  using ui::CoreText;
  if (const quorvel_core_interface* core = ui::qt::g_core.load())
    core->log_settings(CoreText(Event), CoreText(Values.Znk), CoreText(Values.Pin), CoreText(Values.Name),
                       CoreText(Values.Bin), CoreText(Values.Url));
}

}  // namespace quorvel::forms
