// Settings and tokens of the plug-in in the current user's registry, one scrambled string value
// a setting, under "Software\Tolvane\API Quorvel".
//
// Values are scrambled and written as hexadecimal text ("BookMark" = "1" marks that form). An older
// form that wrote the scrambled text directly is still read, and every write converts it.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.hpp"
#include "quorvel/model.hpp"
#include "settings/setting_names.hpp"

namespace quorvel {

inline constexpr std::string_view kSettingsKey = "\\Software\\Tolvane\\API Quorvel";
inline constexpr std::string_view kFormatMarker = "BookMark";

// The values that are secrets (kSettingNames marks them): the kassaToken (in either of its two places),
// the terminal's tokens and the integrator key. Whatever shows settings shows these only when asked for.
bool IsSecretSetting(std::string_view name);

// The names of the stored values in the order they were first written, the format marker left out;
// empty when there is no settings key. Store failures throw TStoreError.
std::vector<std::string> StoredSettingNames();

// Refills the fifteen settings of LoginData. True means a first run: the settings key does not
// exist and nothing was read. Store failures throw TStoreError.
bool LoadSettings();

// Writes the fifteen settings (UseNds: "1" writes "1", anything else "0") in one transaction.
// Answers true; store failures throw TStoreError.
bool SaveSettings(const TKassaAuthorization& values);

// One value, unscrambled; "" when it is missing or on any failure.
std::string ReadSetting(std::string_view name);
// Several values from one reading of the store, in the order named, so values written together are
// never seen half old and half new; each "" when missing, all of them "" on any failure.
std::vector<std::string> ReadSettings(std::initializer_list<std::string_view> names);

// Writes one value scrambled; false on any failure.
bool WriteSetting(std::string_view name, std::string_view value);

// Writes several values in one step: all of them or, on any failure, none (false).
bool WriteSettings(const std::vector<std::pair<std::string_view, std::string_view>>& values);

// The organisation's BIN and name after a connection check; store failures throw TStoreError.
bool SaveCompanyBin(std::string_view bin);
bool SaveCompanyName(std::string_view name);

// The helpers of the store, open for tests and for the settings window.
namespace settings_detail {
std::string ReadRawString(platform::Registry& registry, std::string_view name);
// The text of a string value; empty for a missing value or one of another type.
std::string RawString(const std::optional<platform::RegValue>& value);
// Whether the form marker's value says the values are kept in hexadecimal form.
bool MarksHex(const std::optional<platform::RegValue>& marker);
bool StoredAsHex(platform::Registry& registry);
bool IsHexText(std::string_view text);
std::string DecodeStored(std::string_view stored, bool marker);
std::string EncodeForStore(std::string_view text);
void ConvertLegacyValues(platform::Registry& registry);
std::string BytesToHex(std::string_view bytes);
std::string HexToBytes(std::string_view text);
}  // namespace settings_detail

// True when text is a valid 32-bit integer.
bool IsInteger(std::string_view text);

}  // namespace quorvel
