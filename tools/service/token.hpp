// The service's bearer token: made once, kept in the plug-in's profile folder beside its store.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel::service {

class TokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder the token is kept in: on Linux the plug-in's profile folder beside its store
// ($XDG_CONFIG_HOME/tolvane, else ~/.config/tolvane), on Windows %APPDATA%\Tolvane (platform.hpp).
std::filesystem::path ProfileFolder();

// The token in ProfileFolder()/service.token, made (64 hexadecimal digits from the system's random
// source; on Linux the file 0600 in a 0700 folder) when there is none yet. Two services starting at
// once get the same token.
std::string LoadOrMakeToken();

// Bytes from the system's random source as hexadecimal digits (twice as many).
std::string RandomHex(std::size_t bytes);

// Whether two tokens are equal, in a time that does not depend on where they differ.
bool SameToken(const std::string& given, const std::string& expected);

}  // namespace quorvel::service
