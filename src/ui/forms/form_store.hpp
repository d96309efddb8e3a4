// The settings as the windows read and write them: the ones in use (refilled from the store by every
// export) and the per-user store itself. In the library these are the process's own; the windows
// module reaches the same ones through the library's table, so there is one of each in the process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quorvel/model.hpp"

namespace quorvel::forms {

TKassaAuthorization SettingsInUse();
void SetSettingsInUse(const TKassaAuthorization& Values);
// Change runs under the lock of the settings in use, so nothing else changes them in between.
void UpdateSettingsInUse(const std::function<void(TKassaAuthorization&)>& Change);

// The store's value of Name; empty when there is none.
std::string ReadStoredSetting(std::string_view Name);
// True when the store took the value. Both throw when the store fails.
bool WriteStoredSetting(std::string_view Name, std::string_view Value);
bool SaveStoredSettings(const TKassaAuthorization& Values);

}  // namespace quorvel::forms
