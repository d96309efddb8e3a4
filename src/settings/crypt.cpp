/*
 * Scrambles text with XOR, in two forms. ScrambleText passes the text through the single-byte ANSI
 * page, where ScrambleBytes XORs it with a key hashed from key_word, and brings the result back to
 * UTF-8. ScrambleHex and UnscrambleHex work on the bytes as given, with a repeating passphrase and
 * PositionByte, and carry the result as hex. Both rely on the same PositionByte constants: change
 * them and text scrambled earlier no longer decodes.
 */
#include "settings/crypt.hpp"

#include <cstring>

#include "model/errors.hpp"
#include "model/text.hpp"
#include "platform/codepage.hpp"

namespace quorvel {
namespace {

constexpr uint32_t kHashSeed = 0x3C6EF372;
constexpr uint32_t kWordMask = 0xA5C31E7B;
constexpr uint8_t kTailMask = 0x5D;
constexpr unsigned kPositionMultiplier = 7;
constexpr unsigned kPositionAddend = 29;

// Repeats every 256 positions: i = 0 gives 29, i = 33 gives 260 % 256 = 4.
uint8_t PositionByte(size_t i) {
  return static_cast<uint8_t>((i * kPositionMultiplier + kPositionAddend) % 256);
}

}  // namespace

uint32_t MurmurHash2(std::string_view text, uint32_t seed) {
  constexpr uint32_t m = 0x5BD1E995;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t len = text.size();
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  while (len >= 4) {
    // Put together low byte first, so the hash does not depend on the machine's byte order.
    uint32_t k =
        uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    len -= 4;
  }
  if (len >= 3) h ^= uint32_t{data[2]} << 16;
  if (len >= 2) h ^= uint32_t{data[1]} << 8;
  if (len >= 1) {
    h ^= data[0];
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// XOR undoes itself: a second call with the same key_word restores the bytes. Of 10 bytes, 8 take
// the key and the last 2 take kTailMask.
std::string ScrambleBytes(std::string bytes, std::string_view key_word) {
  const uint32_t key = MurmurHash2(key_word, kHashSeed) ^ kWordMask;
  const size_t whole = bytes.size() / 4 * 4;
  for (size_t i = 0; i < whole; i += 4) {
    uint32_t w = 0;
    for (size_t b = 0; b < 4; ++b) w |= uint32_t{static_cast<uint8_t>(bytes[i + b])} << (8 * b);
    w ^= key;
    for (size_t b = 0; b < 4; ++b) bytes[i + b] = static_cast<char>((w >> (8 * b)) & 0xFF);
  }
  for (size_t i = whole; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ kTailMask);
  return bytes;
}

std::string ScrambleText(std::string_view text, std::string_view key_word) {
  if (text.empty()) return {};
  return platform::AnsiToUtf8(ScrambleBytes(platform::Utf8ToAnsi(text), key_word));
}

std::string UnscrambleHex(std::string_view hex, std::string_view passphrase) {
  if (hex.empty() || passphrase.empty() || hex.size() % 2 != 0) return {};
  std::string bytes(hex.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexDigitValue(hex[2 * i]);
    const int lo = HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    bytes[i] = static_cast<char>((hi << 4 | lo) ^ static_cast<uint8_t>(passphrase[i % passphrase.size()]) ^
                                 PositionByte(i));
  }
  // Malformed hex gives an empty string, but well-formed hex that decodes to invalid UTF-8 throws.
  if (!platform::IsValidUtf8(bytes)) {
    throw TEncodingError("No mapping for the Unicode character exists in the target multi-byte code page");
  }
  return bytes;
}

std::string ScrambleHex(std::string_view plain, std::string_view passphrase) {
  std::string hex;
  if (passphrase.empty()) return hex;
  hex.reserve(plain.size() * 2);
  for (size_t i = 0; i < plain.size(); ++i) {
    // With passphrase "A", a leading "H" becomes 0x48 ^ 0x41 ^ 0x1D = 0x14.
    const auto v =
        static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^
                             static_cast<uint8_t>(passphrase[i % passphrase.size()]) ^ PositionByte(i));
    AppendHexByte(hex, v);
  }
  return hex;
}

}  // namespace quorvel
