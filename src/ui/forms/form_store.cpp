/*
 * Passes the windows' reads and writes on to two places: LoginData, the settings in use in memory,
 * and the settings store. Neither updates the other here, so a caller that wants both changed
 * calls both.
 */
#include "ui/forms/form_store.hpp"

#include "model/state.hpp"
#include "settings/settings_store.hpp"

namespace quorvel::forms {

TKassaAuthorization SettingsInUse() {
  return LoginData.Get();
}

void SetSettingsInUse(const TKassaAuthorization& Values) {
  LoginData.Set(Values);
}

void UpdateSettingsInUse(const std::function<void(TKassaAuthorization&)>& Change) {
  LoginData.Update(Change);
}

std::string ReadStoredSetting(std::string_view Name) {
  return ReadSetting(Name);
}

bool WriteStoredSetting(std::string_view Name, std::string_view Value) {
  return WriteSetting(Name, Value);
}

bool SaveStoredSettings(const TKassaAuthorization& Values) {
  return SaveSettings(Values);
}

}  // namespace quorvel::forms
