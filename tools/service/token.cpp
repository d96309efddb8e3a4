/*
 * Makes, stores and checks the token, leaving files, random bytes and the comparison to the
 * platform functions. LoadOrMakeToken offers a fresh token for storing and then reads whichever
 * one the file holds.
 */
#include "token.hpp"

#include "platform.hpp"
#include "platform/paths.hpp"

namespace quorvel::service {
namespace {

constexpr std::size_t kTokenBytes = 32;

// Upper-case digits are refused, since RandomHex writes lower case only.
bool IsToken(const std::string& text) {
  if (text.size() != 2 * kTokenBytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string ReadToken(const std::filesystem::path& file) {
  // Two bytes more than the 64 digits leave room for a line ending, even CR LF.
  std::string token = platform::ReadPrivateFile(file, 2 * kTokenBytes + 2);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (!IsToken(token))
    throw TokenError(quorvel::platform::PathToUtf8(file) +
                     " holds no token (64 hexadecimal digits); remove it to get a new one");
  return token;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
  std::string random(bytes, '\0');
  platform::RandomBytes(reinterpret_cast<unsigned char*>(random.data()), bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : random) {
    // High half first: the byte 0xAF becomes "af".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::filesystem::path ProfileFolder() {
  return platform::PrivateFolder();
}

std::string LoadOrMakeToken() {
  const std::filesystem::path file = ProfileFolder() / "service.token";
  // Two services starting at once: the first file in place is the token of both.
  platform::WriteNewPrivateFile(file, RandomHex(kTokenBytes) + "\n");
  // The digits drawn above are lost when a file already existed, so only the file's content
  // counts.
  return ReadToken(file);
}

bool SameToken(const std::string& given, const std::string& expected) {
  return platform::SameBytes(given, expected);
}

}  // namespace quorvel::service
