// The operator interface in use in this process. Kept apart from the interface's classes, which the
// windows module compiles too: the module reaches this one through the library's table.
#include "model/overridable.hpp"
#include "ui/ui.hpp"

namespace quorvel {

std::shared_ptr<IUserInterface> UserInterface() {
  return TOverridable<IUserInterface, HeadlessUserInterface>::Get();
}

void SetUserInterface(std::shared_ptr<IUserInterface> ui) {
  TOverridable<IUserInterface, HeadlessUserInterface>::Set(std::move(ui));
}

}  // namespace quorvel
