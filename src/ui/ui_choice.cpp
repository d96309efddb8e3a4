#include "ui/ui_choice.hpp"

#include <cstdlib>

namespace quorvel::ui {
namespace {

std::string Variable(const char* Name) {
  const char* value = std::getenv(Name);
  return value != nullptr ? value : "";
}

}  // namespace

TUiChoice ChooseUserInterface(const TUiEnvironment& Env) {
  if (Env.QuorvelUi == "headless") return TUiChoice::Headless;
  if (Env.QuorvelUi == "qt") return TUiChoice::WindowsForced;
  if (Env.HostRunsQtWidgets) return TUiChoice::Windows;
  // A platform list ("xcb;offscreen") draws on the first that works; only a list that begins with a
  // drawing-nowhere platform means nobody looks.
  const std::string first = Env.QtPlatform.substr(0, Env.QtPlatform.find(';'));
  if (first == "offscreen" || first == "minimal") return TUiChoice::Headless;
  if (Env.Display.empty() && Env.WaylandDisplay.empty()) return TUiChoice::Headless;
  return TUiChoice::Windows;
}

TUiEnvironment CurrentUiEnvironment() {
  TUiEnvironment env;
  env.QuorvelUi = Variable("QUORVEL_UI");
  env.QtPlatform = Variable("QT_QPA_PLATFORM");
  env.Display = Variable("DISPLAY");
  env.WaylandDisplay = Variable("WAYLAND_DISPLAY");
  return env;
}

}  // namespace quorvel::ui
