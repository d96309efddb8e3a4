// The settings window as the configuration exports open it.
#pragma once

#include <memory>

#include "ui/forms/form_services.hpp"

namespace quorvel::entry {

// The windows' background work runs as the exports' bodies do: joined at unload, counted as an
// operation in progress, waited for behind the wait window.
std::shared_ptr<forms::IBackgroundRunner> FrameRunner();

// Creates the settings window, shows it modally and releases it; false instead of any failure.
bool ShowFormModal() noexcept;

}  // namespace quorvel::entry
