// The service's bearer token: made once, kept in the plug-in's profile folder beside its store.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel::service {

class TokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The profile folder the plug-in keeps its store in: $XDG_CONFIG_HOME/tolvane, else ~/.config/tolvane.
std::filesystem::path ProfileFolder();

// The token in ProfileFolder()/service.token, made (64 hexadecimal digits from the system's random
// source, the file 0600 in a 0700 folder) when there is none yet. Two services starting at once get
// the same token.
std::string LoadOrMakeToken();

// Whether two tokens are equal, in a time that does not depend on where they differ.
bool SameToken(const std::string& given, const std::string& expected);

}  // namespace quorvel::service
