// Routines that keep stored secrets out of plain sight. They obscure, they do not encrypt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The key word with which the settings store scrambles every value.
inline constexpr std::string_view kStoreKeyWord = "qvk";

// The passphrase that the integrator API key is scrambled with.
inline constexpr std::string_view kIntegratorPassphrase = "Tv#q8Lm";

// 32-bit MurmurHash2 of the UTF-8 bytes of text.
uint32_t MurmurHash2(std::string_view text, uint32_t seed);

// Scrambles the windows-1251 bytes of text: every whole 4-byte group with one word derived from the
// key word, the 0 to 3 bytes after them with a fixed mask. Its own inverse.
std::string ScrambleText(std::string_view text, std::string_view key_word);

// The same on raw bytes (what ScrambleText does between its two code-page conversions).
std::string ScrambleBytes(std::string bytes, std::string_view key_word);

// Turns a scrambled hexadecimal text back into its plain text; "" when either argument is empty,
// the length is odd or a pair is not hexadecimal. Throws TEncodingError when the bytes that come out
// are not valid UTF-8 (a key scrambled with another passphrase).
std::string UnscrambleHex(std::string_view hex, std::string_view passphrase);

// The inverse of UnscrambleHex: how a plain key is prepared for the store.
std::string ScrambleHex(std::string_view plain, std::string_view passphrase);

}  // namespace quorvel
