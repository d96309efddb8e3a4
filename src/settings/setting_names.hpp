// The names of the values the plug-in keeps under its settings key: one list that the store, the
// command export, quorvel-host and the README's table of settings all go by. Header-only, so that a
// host program can show the names without linking the store.
#pragma once

#include <string_view>

namespace quorvel {

// Names of the stored values.
namespace setting {
inline constexpr std::string_view Login = "LOG";
inline constexpr std::string_view Password = "Pas";
inline constexpr std::string_view ZNK = "ZNK";
inline constexpr std::string_view URL = "WEB";
inline constexpr std::string_view Pin = "PIN";
inline constexpr std::string_view PyS = "PYS";
inline constexpr std::string_view Name = "NAM";
inline constexpr std::string_view Bin = "BIN";
inline constexpr std::string_view Timeout = "TOUT";
inline constexpr std::string_view NspCash = "NSPCASH";
inline constexpr std::string_view NspCard = "NSPCARD";
inline constexpr std::string_view RoundType = "RTP";
inline constexpr std::string_view ConnectionMethod = "CNM";
inline constexpr std::string_view UseNds = "NDS";
inline constexpr std::string_view PaymentSetting = "PayS";
inline constexpr std::string_view KassaToken = "KTK";
inline constexpr std::string_view KassaTokenExpiry = "KTE";
inline constexpr std::string_view RefreshToken = "RTK";
inline constexpr std::string_view RefreshTokenExpiry = "RTE";
inline constexpr std::string_view AccessToken = "ATK";
inline constexpr std::string_view AccessTokenExpiry = "ATE";
inline constexpr std::string_view FactoryNumber = "KFN";
inline constexpr std::string_view RegistrationProcessId = "RPI";
inline constexpr std::string_view RegistrationSentAt = "RPD";
// The integrator API key, scrambled with kIntegratorPassphrase into hexadecimal text.
inline constexpr std::string_view IntegratorKey = "IAK";
// "0" turns off every automatic search for the terminal on the local network.
inline constexpr std::string_view Scan = "SCN";
// The token-validation service's address; overrides the one built in.
inline constexpr std::string_view ValidationUrl = "VSU";
// "0" turns off the verification of a reissued receipt (the receipt journal is still written), for a
// host that keeps a journal of its own.
inline constexpr std::string_view ReissueVerification = "RVJ";
// quorvel-service, the till service: its port, the address it listens on (loopback unless one is
// named) and the browser origins it answers across origins (none unless listed).
inline constexpr std::string_view ServicePort = "SVP";
inline constexpr std::string_view ServiceAddress = "SVA";
inline constexpr std::string_view ServiceOrigins = "SVO";
// How many days of the API log's day files are kept (a whole number; 0 keeps every file).
inline constexpr std::string_view LogKeepDays = "LGD";
}  // namespace setting

// One value the plug-in stores: its stored name, the name of its field in the settings record (empty
// for the values read and written only by name), and whether it is a secret that whatever shows
// settings shows only when asked for.
struct TSettingName {
  std::string_view Stored;
  std::string_view Field;
  bool Secret = false;
};

// Every value, the fifteen of the settings record first in the record's order. A name missing here
// cannot be set through the command export or quorvel-host.
inline constexpr TSettingName kSettingNames[] = {
    {setting::Login, "Login"},
    {setting::Password, "Password", true},
    {setting::ZNK, "ZNK"},
    {setting::URL, "URL"},
    {setting::Pin, "Pin"},
    {setting::PyS, "PyS"},
    {setting::Name, "Name"},
    {setting::Bin, "Bin"},
    {setting::Timeout, "Timeout"},
    {setting::NspCash, "NspCash"},
    {setting::NspCard, "NspCard"},
    {setting::RoundType, "RoundType"},
    {setting::ConnectionMethod, "ConnectionMethod"},
    {setting::UseNds, "UseNds"},
    {setting::PaymentSetting, "PaymentSetting"},
    {setting::KassaToken, "", true},
    {setting::KassaTokenExpiry, ""},
    {setting::RefreshToken, "", true},
    {setting::RefreshTokenExpiry, ""},
    {setting::AccessToken, "", true},
    {setting::AccessTokenExpiry, ""},
    {setting::FactoryNumber, ""},
    {setting::RegistrationProcessId, ""},
    {setting::RegistrationSentAt, ""},
    {setting::IntegratorKey, "", true},
    {setting::Scan, ""},
    {setting::ValidationUrl, ""},
    {setting::ReissueVerification, ""},
    {setting::ServicePort, ""},
    {setting::ServiceAddress, ""},
    {setting::ServiceOrigins, ""},
    {setting::LogKeepDays, ""},
};

}  // namespace quorvel
