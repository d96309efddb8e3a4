#include "ui/ui.hpp"

#include <atomic>
#include <cstdio>

namespace quorvel {
namespace {

std::shared_ptr<IUserInterface> Headless() {
  static const auto ui = std::make_shared<HeadlessUserInterface>();
  return ui;
}
// Never destroyed, for the same reason as the clock: start-up and unload may use it.
std::atomic<std::shared_ptr<IUserInterface>>& Current() {
  static auto* current = new std::atomic<std::shared_ptr<IUserInterface>>(Headless());
  return *current;
}

}  // namespace

void HeadlessUserInterface::ShowInfo(const std::string& text) {
  std::fprintf(stderr, "quorvel: %s\n", text.c_str());
}

bool HeadlessUserInterface::AskYesNo(const std::string& /*text*/) {
  return false;
}

IUserInterface& UserInterface() {
  return *Current().load();
}

void SetUserInterface(std::shared_ptr<IUserInterface> ui) {
  Current().store(ui ? std::move(ui) : Headless());
}

}  // namespace quorvel
