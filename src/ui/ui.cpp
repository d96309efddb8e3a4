#include "ui/ui.hpp"

#include <atomic>
#include <cstdio>

namespace quorvel {
namespace {

std::shared_ptr<IUserInterface> Headless() {
  static const auto ui = std::make_shared<HeadlessUserInterface>();
  return ui;
}
std::atomic<std::shared_ptr<IUserInterface>> g_ui{Headless()};

}  // namespace

void HeadlessUserInterface::ShowInfo(const std::string& text) {
  std::fprintf(stderr, "quorvel: %s\n", text.c_str());
}

bool HeadlessUserInterface::AskYesNo(const std::string& /*text*/) {
  return false;
}

IUserInterface& UserInterface() {
  return *g_ui.load();
}

void SetUserInterface(std::shared_ptr<IUserInterface> ui) {
  g_ui.store(ui ? std::move(ui) : Headless());
}

}  // namespace quorvel
