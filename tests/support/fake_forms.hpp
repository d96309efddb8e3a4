// Stand-ins for what the windows' presenters talk to: the client, the background runner, the view
// with its message boxes, and the plug-in's own information box.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/forms/form_services.hpp"
#include "ui/forms/main_form.hpp"
#include "ui/ui.hpp"

namespace quorvel::testing {

using forms::TAnswer;

inline TKassaAuthorizationResult Answer(std::string Status, std::string Message) {
  TKassaAuthorizationResult result;
  result.Status = std::move(Status);
  result.ErrorMessage = std::move(Message);
  return result;
}

// Each operation answers what the test set (or runs the test's function); calls are counted.
class FakeClient final : public forms::IFormClient {
 public:
  std::function<TKassaAuthorizationResult(const TKassaAuthorization&)> OnLogin =
      [](const TKassaAuthorization&) { return Answer("Ok", ""); };
  std::function<TKassaAuthorizationResult()> OnTerminal = [] { return Answer("Ok", "found"); };
  std::function<TKassaAuthorizationResult(bool)> OnStep = [](bool) { return Answer("Ok", "step done"); };

  TKassaAuthorizationResult LoginData(const TKassaAuthorization& Login) override {
    Count("login");
    return OnLogin(Login);
  }
  TKassaAuthorizationResult DiscoverPos() override { return Terminal("discover"); }
  TKassaAuthorizationResult Refresh() override { return Terminal("refresh"); }
  TKassaAuthorizationResult ValidateSystemToken() override { return Terminal("validate"); }
  TKassaAuthorizationResult RegisterStart() override {
    Count("start");
    return OnStep(false);
  }
  TKassaAuthorizationResult RegisterFetch() override {
    Count("fetch");
    return OnStep(true);
  }
  std::string RegPending() override {
    std::lock_guard lock(mutex_);
    return pending_;
  }
  void RegCancel() override {
    Count("cancel");
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
  bool Registered() override {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  std::optional<std::string> State() override {
    std::lock_guard lock(mutex_);
    return state_;
  }

  void SetPending(std::string text) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(text);
  }
  void SetRegistered(bool value) {
    std::lock_guard lock(mutex_);
    registered_ = value;
  }
  void SetState(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    state_ = std::move(text);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void Count(const char* name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
  }
  TKassaAuthorizationResult Terminal(const char* name) {
    Count(name);
    return OnTerminal();
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::string pending_;
  bool registered_ = false;
  std::optional<std::string> state_ = "state line";
};

// Start keeps the body; the test decides when and where it runs. Run runs what is kept on the
// waiting thread (the body ends before the wait returns), unless the operator is to give up first.
class FakeRunner final : public forms::IBackgroundRunner {
 public:
  bool GiveUp = false;
  bool OtherOperation = false;  // RunAlone refuses, as while another operation runs

  void Start(std::function<void()> Body) override {
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(Body));
  }
  bool Run(std::function<void()> Body) override {
    Start(std::move(Body));
    ++waits_;
    if (GiveUp) return false;
    RunKept();
    return true;
  }
  std::optional<bool> RunAlone(std::function<void()> Body) override {
    if (OtherOperation) return std::nullopt;
    return Run(std::move(Body));
  }
  // Runs every kept body here and now.
  void RunKept() {
    for (;;) {
      std::function<void()> kept;
      {
        std::lock_guard lock(mutex_);
        if (kept_.empty()) return;
        kept = std::move(kept_.front());
        kept_.pop_front();
      }
      kept();
    }
  }
  size_t Kept() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
  }
  int Waits() const { return waits_; }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> kept_;
  int waits_ = 0;
};

// Message boxes as a list of what was shown; questions answered from a queue (No when it runs dry).
class FakeDialogs {
 public:
  std::vector<std::string> Messages;  // "message: ..." or "info: ..."
  std::vector<std::string> Questions;
  std::deque<TAnswer> Answers;

  void Message(const std::string& text) { Messages.push_back("message: " + text); }
  void Info(const std::string& text) { Messages.push_back("info: " + text); }
  TAnswer Question(const std::string& text) {
    Questions.push_back(text);
    if (Answers.empty()) return TAnswer::No;
    const TAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
};

// The settings window's view: what it shows is only counted; its boxes go to Dialogs.
class FakeMainView final : public forms::IMainFormView {
 public:
  FakeDialogs Dialogs;
  int Renders = 0;
  int Fits = 0;
  int RegForms = 0;
  bool Closed = false;
  std::optional<std::string> Keyboard;  // what the on-screen keyboard answers; nothing: closed
  std::function<void()> OnRegForm;

  void Render(const forms::TMainFormState&) override { ++Renders; }
  void FitHeight() override { ++Fits; }
  std::optional<std::string> VirtualKeyboardInput() override { return Keyboard; }
  void ShowKaspiRegForm() override {
    ++RegForms;
    if (OnRegForm) OnRegForm();
  }
  void Close() override { Closed = true; }
  void ShowMessage(const std::string& Text) override { Dialogs.Message(Text); }
  void ShowInfo(const std::string& Text) override { Dialogs.Info(Text); }
  TAnswer Ask(const std::string& Text, bool) override { return Dialogs.Question(Text); }
};

// The plug-in's own information boxes ("Сохранение завершено").
class RecordingUi final : public IUserInterface {
 public:
  void ShowInfo(const std::string& text) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(text);
  }
  bool AskYesNo(const std::string&) override { return false; }
  std::vector<std::string> Shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    shown_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
};

}  // namespace quorvel::testing
