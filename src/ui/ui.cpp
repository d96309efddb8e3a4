/*
 * Answers where nobody can be asked: a wait blocks its thread, information goes to the error
 * stream, and questions get No or Cancel without being shown.
 */
#include "ui/ui.hpp"

#include <cstdio>

#include "ui/wait.hpp"

namespace quorvel {
void IUserInterface::RunWait(TCompletion& Done, int32_t /*CloseAfterSeconds*/) {
  Done.WaitUntilSetOrWoken();
}

IUserInterface::TAnswer IUserInterface::AskYesNoCancel(const std::string& /*text*/) {
  return TAnswer::Cancel;
}

void HeadlessUserInterface::ShowInfo(const std::string& text) {
  std::fprintf(stderr, "quorvel: %s\n", text.c_str());
}

bool HeadlessUserInterface::AskYesNo(const std::string& /*text*/) {
  return false;
}

}  // namespace quorvel
