// What the settings windows need from the rest of the plug-in, each behind an interface so the
// windows' logic (the presenters) runs the same under Qt, under Win32 and in tests: background work
// with its wait, the client's operations, and the operator's message boxes and questions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/model.hpp"
#include "ui/wait.hpp"

namespace quorvel::forms {

// Starts the windows' background work and waits for it the way the exports do.
class IBackgroundRunner {
 public:
  virtual ~IBackgroundRunner() = default;
  // Runs Body on a thread of its own; nothing waits for it.
  virtual void Start(std::function<void()> Body) = 0;
  // Runs Body on a thread of its own behind the wait window: true once it has ended, however it ended;
  // false when the operator gave up first.
  virtual bool Run(std::function<void()> Body) = 0;
  // Run for work that must neither queue behind another operation nor run after it: Body starts only
  // while no other operation runs or waits, and runs only if it gets the client at once. Nothing when it
  // was refused for that (Body never runs); else what Run answers.
  virtual std::optional<bool> RunAlone(std::function<void()> Body) = 0;
};

// The client's public operations the windows use. The background ones hold the client for their
// whole run, as every operation body does.
class IFormClient {
 public:
  virtual ~IFormClient() = default;
  virtual TKassaAuthorizationResult LoginData(const TKassaAuthorization& Login) = 0;
  virtual TKassaAuthorizationResult DiscoverPos() = 0;
  virtual TKassaAuthorizationResult Refresh() = 0;
  virtual TKassaAuthorizationResult ValidateSystemToken() = 0;
  virtual TKassaAuthorizationResult RegisterStart() = 0;
  virtual TKassaAuthorizationResult RegisterFetch() = 0;
  // These read the store only and answer at once.
  virtual std::string RegPending() = 0;
  virtual void RegCancel() = 0;
  virtual bool Registered() = 0;
  // The registration state line; nothing while a background step holds the client, so the window
  // never blocks behind a terminal that is slow to answer.
  virtual std::optional<std::string> State() = 0;
};

// KassaClient() of the process.
std::shared_ptr<IFormClient> ProcessFormClient();

enum class TAnswer { Yes, No, Cancel };

// The buttons of every message box and question, in the operator's language whatever the system's:
// the questions name them ("Да - …").
inline constexpr std::string_view kButtonYes = "Да";
inline constexpr std::string_view kButtonNo = "Нет";
inline constexpr std::string_view kButtonCancel = "Отмена";
inline constexpr std::string_view kButtonOk = "ОК";

// Message boxes and questions, shown over the window that asks.
class IFormDialogs {
 public:
  virtual ~IFormDialogs() = default;
  // A plain message box.
  virtual void ShowMessage(const std::string& Text) = 0;
  // An information box with one OK button.
  virtual void ShowInfo(const std::string& Text) = 0;
  // Yes and No, or with WithCancel Yes, No and Cancel.
  virtual TAnswer Ask(const std::string& Text, bool WithCancel) = 0;
};

}  // namespace quorvel::forms
