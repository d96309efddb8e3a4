// Values read back from the store and the integrator key: any stored text decodes to some text (or,
// for the key, a clear encoding failure), never a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/errors.hpp"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const bool marker = data.ConsumeBool();
  const std::string passphrase = data.ConsumeRandomLengthString(16);
  const std::string stored = data.ConsumeRemainingBytesAsString();
  (void)quorvel::settings_detail::DecodeStored(stored, marker);
  if (quorvel::settings_detail::IsHexText(stored)) {
    if (quorvel::settings_detail::HexToBytes(stored).size() != stored.size() / 2) __builtin_trap();
  }
  try {
    const std::string plain = quorvel::UnscrambleHex(stored, passphrase);
    // What comes out goes back in unchanged.
    if (!plain.empty() &&
        quorvel::UnscrambleHex(quorvel::ScrambleHex(plain, passphrase), passphrase) != plain)
      __builtin_trap();
  } catch (const quorvel::TEncodingError&) {
  }
  return 0;
}
