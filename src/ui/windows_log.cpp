#include "ui/windows_log.hpp"

#include "client/quorvel.hpp"
#include "transport/dm.hpp"
#include "transport/kassa_log.hpp"

namespace quorvel::ui {

void LogToolkitMessage(const std::string& Detail, const std::string& Message) noexcept {
  try {
    if (TKassaLog* log = DM()->Log()) {
      log->SetTable(std::string(kClientLogTable));
      log->AddLogApi("QT", Detail, Message);
    }
  } catch (...) {
    // No log (the library is unloading): the note is dropped, as the host never asked for it.
  }
}

}  // namespace quorvel::ui
