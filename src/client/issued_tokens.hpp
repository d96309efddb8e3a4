// What a terminal answer that issues tokens lets the store take. The kassaToken decides whether any
// of it is taken; each companion is then taken on its own, so one that is no token costs neither the
// kassaToken (which the terminal issues once on registration) nor the companion stored before it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/json_value.hpp"

namespace quorvel {

struct TIssuedTokens {
  // "" when the answer brings no usable kassaToken with an expiry that reads as a date: then nothing
  // of the answer is taken.
  std::string KassaToken;
  std::string KassaExpiry;
  // The values to store by setting name: kassaToken, its expiry and the password first, then each
  // usable companion.
  std::vector<std::pair<std::string_view, std::string>> Values;
  // Companions that came but are not taken, by setting name: their stored values stay.
  std::vector<std::string_view> Refused;
};

// A token is a JSON string with something besides blanks in it and no control character; an expiry a
// JSON string that reads as a date. A companion token is taken without an expiry that is no date, but
// an expiry never without its token. The factory number is taken as a token, or as a whole number.
TIssuedTokens ReadIssuedTokens(const TJson& Answer);

}  // namespace quorvel
