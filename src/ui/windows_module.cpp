/*
 * Lets the library and its separately built windows module work together over plain C tables. At
 * load the environment is asked whether windows may be shown. If so, the module's entry is given
 * kCore, and the table it returns is checked before its uninstall function is kept for unload.
 * Through kCore the module installs its own operator interface and settings window, which adapter
 * classes here turn into the library's C++ interfaces. Calls that take a Reply run inside Serve,
 * which turns an exception into a failure code, and texts and records come back through the
 * Reply's callbacks.
 */
#include "ui/windows_module.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "model/errors.hpp"
#include "model/state.hpp"
#include "platform/companion.hpp"
#include "platform/module_info.hpp"
#include "platform/paths.hpp"
#include "settings/settings_store.hpp"
#include "ui/core_conversions.hpp"
#include "ui/core_interface.h"
#include "ui/forms/form_services.hpp"
#include "ui/forms/settings_log.hpp"
#include "ui/forms/settings_window.hpp"
#include "ui/ui.hpp"
#include "ui/ui_choice.hpp"
#include "ui/wait.hpp"
#include "ui/windows_log.hpp"

// The library's side of the opaque handles.
struct quorvel_completion {
  // Borrowed, not owned: RunWait makes this handle on its stack, so it is valid only while the
  // module's run_wait is running.
  quorvel::TCompletion& Done;
};
// Unlike the completion, this handle owns a share of the runner. It is made with new in ShowModal
// and deleted by runner_release, so the module may keep it until then.
struct quorvel_runner {
  std::shared_ptr<quorvel::forms::IBackgroundRunner> Runner;
};

namespace quorvel::ui {
namespace {

// The failure being handled, to Reply as "TypeName: message" splits it.
int Failed(const quorvel_reply* Reply) noexcept {
  // Must be called from inside a catch block: the bare throw below raises the current exception
  // again to learn its type, and with none in flight it would end the process.
  try {
    std::string description;
    std::string message;
    try {
      throw;
    } catch (const std::exception& e) {
      description = DescribeException(e);
      message = e.what();
    } catch (...) {
      description = DescribeCurrentException();
      // Such an exception has no what(), so the message is cut out of the description, from just
      // after the first colon and space.
      message = description.substr(description.find(": ") + 2);
    }
    // Takes the message and the two characters ": " off the end. For "TypeName: lost" that is 14 -
    // 4 - 2 = 8 characters, leaving "TypeName". Counting from the end keeps this right when the
    // message itself holds a colon.
    const std::string type = description.substr(0, description.size() - message.size() - 2);
    // Both the Reply and its failure callback are optional here; without them the caller still
    // gets the code.
    if (Reply != nullptr && Reply->failure != nullptr)
      Reply->failure(Reply->context, CoreText(type), CoreText(message));
  } catch (...) {
    // Not even the text could be made: the failure goes without its reason.
  }
  return QUORVEL_FAILED;
}

// Runs a service for the module; what it throws becomes QUORVEL_FAILED with the reason in Reply.
template <class F>
int Serve(const quorvel_reply* Reply, F&& Service) noexcept {
  // The catch-all is needed because Serve is noexcept and is called from C: an exception that got
  // past it would end the process. The lambda's own return value goes to the module unchanged, so
  // services are free to answer with a code or with 1 and 0.
  try {
    return Service();
  } catch (...) {
    return Failed(Reply);
  }
}

// The callback runs before this returns, so Text has to last only for the call. Reply itself must
// not be null here, unlike in Failed; only its callback may be.
void ReplyText(const quorvel_reply* Reply, std::string_view Text) {
  if (Reply->text != nullptr) Reply->text(Reply->context, CoreText(Text));
}

void ReplyResult(const quorvel_reply* Reply, const TKassaAuthorizationResult& Result) {
  // Kept in a local because the callback receives its address, which is good only until the
  // callback returns.
  const quorvel_login_result result = CoreResult(Result);
  if (Reply->result != nullptr) Reply->result(Reply->context, &result);
}

// The module's work as a body: released once, when the last copy of the body goes, run or not.
std::function<void()> Body(quorvel_work Work) {
  // std::function needs a copyable body, so the copies share one context, with release as the
  // deleter. If making the shared_ptr fails, it still calls release, so the context is not lost.
  std::shared_ptr<void> context(Work.context, Work.release);
  return [context, run = Work.run] { run(context.get()); };
}

// The module's operator interface as the process-wide one.
class TModuleUserInterface final : public IUserInterface {
 public:
  // Copies the table, so the module's own struct need not outlive the call. The context inside it
  // belongs to this object from here on, until the destructor hands it to release.
  explicit TModuleUserInterface(const quorvel_operator_interface& Ui) : ui_(Ui) {}
  ~TModuleUserInterface() override { ui_.release(ui_.context); }
  void ShowInfo(const std::string& text) override { ui_.show_info(ui_.context, CoreText(text)); }
  void ShowMessage(const std::string& text) override { ui_.show_message(ui_.context, CoreText(text)); }
  bool AskYesNo(const std::string& text) override {
    return ModelYes(ui_.ask_yes_no(ui_.context, CoreText(text)));
  }
  TAnswer AskYesNoCancel(const std::string& text) override {
    return ModelAnswer(ui_.ask_yes_no_cancel(ui_.context, CoreText(text)));
  }
  void RunWait(TCompletion& Done, int32_t CloseAfterSeconds) override {
    // The module must be finished with this handle when run_wait returns, as it goes with this
    // stack frame.
    quorvel_completion done{Done};
    ui_.run_wait(ui_.context, &done, CloseAfterSeconds);
  }

 private:
  quorvel_operator_interface ui_;
};

// The module's settings window as the one the configuration exports open.
class TModuleSettingsWindow final : public forms::ISettingsWindow {
 public:
  explicit TModuleSettingsWindow(const quorvel_settings_window& Window) : window_(Window) {}
  ~TModuleSettingsWindow() override { window_.release(window_.context); }
  bool ShowModal(std::shared_ptr<forms::IBackgroundRunner> Runner) override {
    // The new handle passes to the module, which has to give it back through runner_release. It
    // may do that after the window has closed, since the handle keeps the runner alive by itself.
    return window_.show_modal(window_.context, new quorvel_runner{std::move(Runner)}) != 0;
  }

 private:
  quorvel_settings_window window_;
};

int WaitEnd(bool Ended) {
  return Ended ? QUORVEL_WAIT_ENDED : QUORVEL_WAIT_GIVEN_UP;
}

TKassaAuthorizationResult Step(int Which) {
  // Holding the pointer for the whole step keeps the client alive even if the process-wide one is
  // replaced meanwhile.
  const std::shared_ptr<forms::IFormClient> client = forms::ProcessFormClient();
  switch (Which) {
    case QUORVEL_STEP_DISCOVER_POS:
      return client->DiscoverPos();
    case QUORVEL_STEP_REFRESH:
      return client->Refresh();
    case QUORVEL_STEP_VALIDATE_SYSTEM_TOKEN:
      return client->ValidateSystemToken();
    case QUORVEL_STEP_REGISTER_START:
      return client->RegisterStart();
    case QUORVEL_STEP_REGISTER_FETCH:
      return client->RegisterFetch();
    default:
      // Reaches the module as QUORVEL_FAILED, because client_step calls this inside Serve.
      throw TArgumentError("no client step " + std::to_string(Which));
  }
}

// Lives as long as the library stays loaded, so the module may keep the pointer it gets at attach.
// The entries are lambdas without captures, which is what lets them become plain C function
// pointers. Designated initializers must follow the order of the fields in the struct.
constexpr quorvel_core_interface kCore = {
    .size = sizeof(quorvel_core_interface),
    .version = QUORVEL_CORE_INTERFACE_VERSION,

    .set_operator_interface =
        [](const quorvel_operator_interface* Ui, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            // A null table is a valid request: it clears the module's interface instead of
            // installing one. The table that was replaced is released when the last user of its
            // adapter lets go.
            SetUserInterface(Ui != nullptr ? std::make_shared<TModuleUserInterface>(*Ui) : nullptr);
            return QUORVEL_OK;
          });
        },
    .show_info =
        [](quorvel_text Text, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            UserInterface()->ShowInfo(std::string(TextView(Text)));
            return QUORVEL_OK;
          });
        },
    .show_message =
        [](quorvel_text Text, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            UserInterface()->ShowMessage(std::string(TextView(Text)));
            return QUORVEL_OK;
          });
        },
    .ask_yes_no =
        [](quorvel_text Text, const quorvel_reply* Reply) noexcept {
          return Serve(Reply,
                       [&] { return CoreAnswer(UserInterface()->AskYesNo(std::string(TextView(Text)))); });
        },
    .ask_yes_no_cancel =
        [](quorvel_text Text, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            return CoreAnswer(UserInterface()->AskYesNoCancel(std::string(TextView(Text))));
          });
        },

    .completion_is_set = [](quorvel_completion* Done) noexcept { return Done->Done.IsSet() ? 1 : 0; },
    .completion_set_listener =
        [](quorvel_completion* Done, void (*Listener)(void*), void* Context) noexcept {
          // Two pointers fit in the function's own storage: nothing is allocated here.
          Done->Done.SetListener(Listener != nullptr
                                     ? std::function<void()>([Listener, Context] { Listener(Context); })
                                     : std::function<void()>());
        },
    .wait_given_up = []() noexcept { return WaitGivenUp() ? 1 : 0; },
    .interrupt_wait = []() noexcept { return InterruptWait() ? 1 : 0; },

    .set_settings_window =
        [](const quorvel_settings_window* Window, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            forms::SetSettingsWindow(Window != nullptr ? std::make_shared<TModuleSettingsWindow>(*Window)
                                                       : nullptr);
            return QUORVEL_OK;
          });
        },

    .runner_start =
        [](quorvel_runner* Runner, quorvel_work Work, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            // Body takes over the work before Start is called, so the context is released even
            // when Start throws.
            Runner->Runner->Start(Body(Work));
            return QUORVEL_OK;
          });
        },
    .runner_run =
        [](quorvel_runner* Runner, quorvel_work Work, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] { return WaitEnd(Runner->Runner->Run(Body(Work))); });
        },
    .runner_run_alone =
        [](quorvel_runner* Runner, quorvel_work Work, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            // Three outcomes: no value means the runner refused the work, true that it ended,
            // false that the wait for it was given up.
            const std::optional<bool> ended = Runner->Runner->RunAlone(Body(Work));
            return ended ? WaitEnd(*ended) : static_cast<int>(QUORVEL_WAIT_REFUSED);
          });
        },
    .runner_release = [](quorvel_runner* Runner) noexcept { delete Runner; },

    .client_login =
        [](const quorvel_login* Login, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            // Login is read without a check, so the module must pass one.
            ReplyResult(Reply, forms::ProcessFormClient()->LoginData(ModelLogin(*Login)));
            return QUORVEL_OK;
          });
        },
    .client_step =
        [](int Which, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            ReplyResult(Reply, Step(Which));
            return QUORVEL_OK;
          });
        },
    .client_reg_pending =
        [](const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            ReplyText(Reply, forms::ProcessFormClient()->RegPending());
            return QUORVEL_OK;
          });
        },
    .client_reg_cancel =
        [](const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            forms::ProcessFormClient()->RegCancel();
            return QUORVEL_OK;
          });
        },
    .client_registered =
        [](const quorvel_reply* Reply) noexcept {
          // The answer shares the return value with the failure code, so the module has to tell
          // QUORVEL_FAILED from 1 and 0.
          return Serve(Reply, [&] { return forms::ProcessFormClient()->Registered() ? 1 : 0; });
        },
    .client_state =
        [](const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            const std::optional<std::string> line = forms::ProcessFormClient()->State();
            // Returns 0 without calling back when there is no state. An empty line is still a
            // state: it is sent and returns 1.
            if (!line) return 0;
            ReplyText(Reply, *line);
            return 1;
          });
        },

    .login_get =
        [](const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            // A named copy, because the C login made from it may point at its texts and must stay
            // good through the callback.
            const TKassaAuthorization values = LoginData.Get();
            const quorvel_login login = CoreLogin(values);
            if (Reply->login != nullptr) Reply->login(Reply->context, &login);
            return QUORVEL_OK;
          });
        },
    .login_set =
        [](const quorvel_login* Login, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            LoginData.Set(ModelLogin(*Login));
            return QUORVEL_OK;
          });
        },
    .login_update =
        [](void (*Change)(void*, quorvel_login*), void* Context, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            // Change edits a C form of the data in place. Texts it puts there must stay valid
            // after it returns, until ModelLogin has read them. If Change's values cannot be
            // converted, the exception leaves data as it was.
            LoginData.Update([&](TKassaAuthorization& data) {
              quorvel_login value = CoreLogin(data);
              Change(Context, &value);
              // Made whole before it replaces data, whose own texts value may still point at.
              TKassaAuthorization changed = ModelLogin(value);
              data = std::move(changed);
            });
            return QUORVEL_OK;
          });
        },

    .setting_read =
        [](quorvel_text Name, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] {
            ReplyText(Reply, ReadSetting(TextView(Name)));
            return QUORVEL_OK;
          });
        },
    .setting_write =
        [](quorvel_text Name, quorvel_text Value, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] { return WriteSetting(TextView(Name), TextView(Value)) ? 1 : 0; });
        },
    .settings_save =
        [](const quorvel_login* Values, const quorvel_reply* Reply) noexcept {
          return Serve(Reply, [&] { return SaveSettings(ModelLogin(*Values)) ? 1 : 0; });
        },

    .log_settings =
        [](quorvel_text Event, quorvel_text Znk, quorvel_text Pin, quorvel_text Name, quorvel_text Bin,
           quorvel_text Url) noexcept {
          // There is no Reply to carry a failure, and an exception leaving a noexcept function
          // would end the process.
          try {
            forms::LogSettings(TextView(Event), {std::string(TextView(Znk)), std::string(TextView(Pin)),
                                                 std::string(TextView(Name)), std::string(TextView(Bin)),
                                                 std::string(TextView(Url))});
          } catch (...) {
            // Dropped, as a line that cannot be written is: the log must never stop a save.
          }
        },
    .log_toolkit =
        [](quorvel_text Detail, quorvel_text Message) noexcept {
          // LogToolkitMessage does not throw, but making the two strings can.
          try {
            LogToolkitMessage(std::string(TextView(Detail)), std::string(TextView(Message)));
          } catch (...) {
            // Dropped, as every note without a log is.
          }
        },
};

// Guards g_uninstall only.
std::mutex g_mutex;
// Null while no module is attached; set only once the module's table has passed the checks.
void (*g_uninstall)() = nullptr;

std::filesystem::path ModulePath() {
  // A variable that is set but empty counts as unset.
  if (const char* path = std::getenv("QUORVEL_QT_MODULE"); path != nullptr && *path != '\0')
    return platform::PathFromUtf8(path);
  return platform::ModuleFilePath().parent_path() / QUORVEL_MODULE_FOLDER / kWindowsModuleFile;
}

}  // namespace

void LoadWindowsModule() {
  TUiEnvironment env = CurrentUiEnvironment();
  // Whether the host made its own QApplication only the module can tell; without Qt in the process
  // it has not.
  env.HostRunsQtWidgets = platform::LibraryInProcess("libQt6Widgets.so.6");
  // Returns before anything is loaded, so a headless process never runs the module's entry.
  if (ChooseUserInterface(env) == TUiChoice::Headless) return;
  std::string error;
  const std::filesystem::path path = ModulePath();
  void* entry = platform::LoadCompanion(path, QUORVEL_WINDOWS_MODULE_ENTRY, error);
  if (entry == nullptr) {
    std::fprintf(stderr, "quorvel: no windows, the plug-in stays headless: %s\n", error.c_str());
    return;
  }
  const quorvel_module_interface* module = reinterpret_cast<quorvel_module_attach>(entry)(&kCore);
  // The size is tested before the version, so a table too short for this struct is not read past
  // its end. A larger table passes as long as the version is the same.
  if (module == nullptr || module->size < sizeof(quorvel_module_interface) ||
      module->version != QUORVEL_MODULE_INTERFACE_VERSION) {
    std::fprintf(stderr,
                 "quorvel: no windows, the plug-in stays headless: %s was built for another library\n",
                 platform::PathToUtf8(path).c_str());
    return;
  }
  std::lock_guard lock(g_mutex);
  g_uninstall = module->uninstall;
}

void UnloadWindowsModule() {
  void (*uninstall)() = nullptr;
  {
    // The pointer is taken and cleared under the lock but called after it, so uninstall cannot
    // block on g_mutex and a second unload finds nothing to call.
    std::lock_guard lock(g_mutex);
    uninstall = g_uninstall;
    g_uninstall = nullptr;
  }
  if (uninstall != nullptr) uninstall();
}

}  // namespace quorvel::ui
