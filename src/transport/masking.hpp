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

bool IsSecretName(std::string_view name);

// The log line of one request parameter: "[KIND / E] name=value", the value masked when the name is a
// secret one.
std::string MaskParameter(const TRequestParameter& parameter);

// The URL with the values of secret query parameters masked.
std::string MaskQuerySecrets(std::string_view url);

// The JSON text with the values of secret members masked. Works on the raw text, so it also masks
// texts that are not valid JSON; one pass over the text whatever the number of secrets.
std::string MaskJsonSecrets(std::string_view text);

}  // namespace quorvel
