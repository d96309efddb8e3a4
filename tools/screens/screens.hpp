// The pictures quorvel-screens draws: one entry a window state, made ready to be drawn (shown offscreen
// and driven to the state the picture is to show).
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel::screens {

struct TScreen {
  const char* Name;  // the file name without ".png"
  std::function<std::unique_ptr<QWidget>()> Make;
};

const std::vector<TScreen>& Screens();

}  // namespace quorvel::screens
