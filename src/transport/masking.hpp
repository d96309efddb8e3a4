// Secret values are replaced by "***" before anything reaches the API log.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "transport/request.hpp"

namespace quorvel {

inline constexpr std::string_view kSecretMask = "***";

// Names whose values never reach the log, compared without regard to ASCII letter case.
inline constexpr std::array<std::string_view, 24> SecretNames{
    "integrationApiKey",
    "integratorSystemToken",
    "api_key",
    "system_token",
    "systemToken",
    "refreshToken",
    "accessToken",
    "kassaToken",
    "X-Kassa-Auth-Token",
    "Authorization",
    "password",
    "pass",
    "pwd",
    "secret",
    "client_secret",
    "token",
    "apiKey",
    "X-API-KEY",
    "access_token",
    "refresh_token",
    "auth_token",
    "api_token",
    "auth",
    "cash-register-password",
};

// Names that are no secrets but whose values are personal data: the log masks them like secrets,
// while the service still receives them as they are.
inline constexpr std::array<std::string_view, 1> PersonalDataNames{
    "buyer_iin_bin",  // the buyer's identification number
};

bool IsSecretName(std::string_view name);

// A secret name or a name of personal data: its value never reaches the log. Compared as
// IsSecretName compares; MaskQuerySecrets and MaskJsonSecrets decode a name before they ask.
bool IsMaskedInLog(std::string_view name);

// The log line of one request parameter: "[KIND / E] name=value", the value masked when the name is
// masked in the log.
std::string MaskParameter(const TRequestParameter& parameter);

// The URL with the values of the query parameters whose names are masked in the log replaced by "***";
// a percent-encoded name is decoded before it is compared.
std::string MaskQuerySecrets(std::string_view url);

// The JSON text with the values of the members whose names are masked in the log hidden, whatever
// their shape: a string keeps its quotes around "***" (an empty one stays empty), a number or literal
// becomes ***, an array or object becomes *** as a whole, brackets included; null stays null. A name
// is compared as a JSON reader decodes it ("\u0074oken" is "token"). Works on the raw text, so it also
// masks texts that are not valid JSON (an array or object left open is hidden to the end of the text);
// one pass over the text whatever the number of names.
std::string MaskJsonSecrets(std::string_view text);

}  // namespace quorvel
