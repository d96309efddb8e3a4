// What the plug-in shows the operator outside its own windows: information boxes and yes/no
// questions. The windows build installs its own implementation; without a display (and in tests)
// the headless one answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

class TCompletion;

class IUserInterface {
 public:
  virtual ~IUserInterface() = default;
  // An information box with one OK button.
  virtual void ShowInfo(const std::string& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // A plain message box (no icon); by default the information box.
  virtual void ShowMessage(const std::string& text) { ShowInfo(text); }
  enum class TAnswer { Yes, No, Cancel };
  // A question with Yes, No and Cancel; by default Cancel, the answer that changes nothing.
  virtual TAnswer AskYesNoCancel(const std::string& text);
  // The body of a wait, on the waiting thread: returns once Done is set or woken (InterruptWait). A
  // windowed implementation shows the wait window meanwhile and offers its close button after
  // CloseAfterSeconds; without a display the thread simply blocks.
  virtual void RunWait(TCompletion& Done, int32_t CloseAfterSeconds);
};

// Shows nothing: notes information in the process's error stream and answers No.
class HeadlessUserInterface final : public IUserInterface {
 public:
  void ShowInfo(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
};

// The implementation in use; SetUserInterface(nullptr) restores the headless one. The handle keeps
// the implementation alive while it is held, whatever is installed meanwhile.
std::shared_ptr<IUserInterface> UserInterface();
void SetUserInterface(std::shared_ptr<IUserInterface> ui);

}  // namespace quorvel
