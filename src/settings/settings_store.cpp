/*
 * Turns settings into scrambled hexadecimal text and back, and keeps them as string values under
 * one registry key. A write goes from UTF-8 to ANSI bytes, to scrambled bytes, to hex digits; a
 * read undoes this, or takes the older path when the form marker is absent or the text is not hex.
 * Writers open a write transaction, create the key, convert older values, write, then commit, in
 * that order. LoadSettings also hands the record to the shared LoginData, which the other
 * functions leave alone.
 */
#include "settings/settings_store.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "model/errors.hpp"
#include "model/state.hpp"
#include "model/text.hpp"
#include "platform/codepage.hpp"
#include "settings/crypt.hpp"

namespace quorvel {

using platform::Registry;
using platform::RegistryTransaction;
using platform::RegType;

namespace settings_detail {

std::string ReadRawString(Registry& registry, std::string_view name) {
  return RawString(registry.QueryValue(kSettingsKey, name));
}

// Reads the data as little-endian UTF-16. One byte or less cannot hold a character, and an odd
// last byte is dropped: 5 bytes give 2 units.
std::string RawString(const std::optional<platform::RegValue>& value) {
  if (!value || (value->Type != RegType::Sz && value->Type != RegType::ExpandSz) || value->Data.size() <= 1) {
    return {};
  }
  std::u16string text(value->Data.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended over the other
    // half. Bytes 0x41, 0x04 become 0x0441.
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(value->Data[2 * i]) |
                                    static_cast<uint8_t>(value->Data[2 * i + 1]) << 8);
  }
  // Only the NULs at the end go; a legacy value may hold NULs inside.
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return platform::Utf16ToUtf8(text);
}

// The marker is stored unscrambled, so it is compared as read. Missing or with another value, it
// means the older form.
bool MarksHex(const std::optional<platform::RegValue>& marker) {
  return RawString(marker) == "1";
}

bool StoredAsHex(Registry& registry) {
  return MarksHex(registry.QueryValue(kSettingsKey, kFormatMarker));
}

bool IsHexText(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Both conditions matter: a conversion that stopped halfway leaves older values beside the marker,
// and those must still take the second path.
std::string DecodeStored(std::string_view stored, bool marker) {
  if (marker && IsHexText(stored)) {
    return platform::AnsiToUtf8(ScrambleBytes(HexToBytes(stored), kStoreKeyWord));
  }
  return ScrambleText(stored, kStoreKeyWord);
}

std::string EncodeForStore(std::string_view text) {
  return BytesToHex(ScrambleBytes(platform::Utf8ToAnsi(text), kStoreKeyWord));
}

// Runs inside the caller's write transaction, before its values are written. Running it on each
// write is harmless: values already converted are skipped, and those an interrupted run left
// behind are picked up.
void ConvertLegacyValues(Registry& registry) {
  try {
    // Holds the state before the marker is written below. The loop depends on that old state to
    // tell whether hex-looking text is really converted.
    const bool marker = StoredAsHex(registry);
    const std::vector<std::string> names = registry.ValueNames(kSettingsKey);
    // The marker goes first, so a value is never in hexadecimal form in a key without it.
    if (!marker) registry.WriteString(kSettingsKey, kFormatMarker, "1");
    for (const std::string& name : names) {
      if (EqualsIgnoringAsciiCase(name, kFormatMarker)) continue;
      const std::string raw = ReadRawString(registry, name);
      // Without the marker even text that looks like hex is older scrambled text, so "4142" is
      // rewritten as "34313432". With it, "4142" is taken as converted; encoding it again would
      // corrupt the value.
      if (raw.empty() || (marker && IsHexText(raw))) continue;
      // A legacy value is scrambled already: only its form changes.
      registry.WriteString(kSettingsKey, name, BytesToHex(platform::Utf8ToAnsi(raw)));
    }
  } catch (const std::exception&) {
    // What was rewritten stays rewritten; the caller's own write goes on.
  }
}

std::string BytesToHex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    AppendHexByte(hex, static_cast<uint8_t>(c));
  }
  return hex;
}

// Each pair of digits makes one byte: "4B" gives 4 << 4 | 11, which is 75. An unpaired last digit
// is ignored.
std::string HexToBytes(std::string_view text) {
  // Callers pass hexadecimal text only; anything else counts as the digit 0.
  auto digit = [](char c) { return std::max(0, HexDigitValue(c)); };
  std::string bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return bytes;
}

}  // namespace settings_detail

using namespace settings_detail;

namespace {

void WriteEncoded(Registry& registry, std::string_view name, std::string_view value) {
  registry.WriteString(kSettingsKey, name, EncodeForStore(value));
}

// Opens the key for writing, converts what an older form left, writes the values: all in one step
// that other threads and processes see whole.
void WriteValues(const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  Registry registry;
  // Declared after the registry it uses, so it is destroyed first. An exception before Commit
  // leaves the whole group unwritten.
  RegistryTransaction transaction(registry, true);
  registry.CreateKey(kSettingsKey);
  ConvertLegacyValues(registry);
  for (const auto& [name, value] : values) WriteEncoded(registry, name, value);
  transaction.Commit();
}

void WriteOne(std::string_view name, std::string_view value) {
  WriteValues({{name, value}});
}

}  // namespace

// Reads all values in one transaction, so the record cannot mix two saves. On a first run
// LoginData keeps what it had.
bool LoadSettings() {
  Registry registry;
  RegistryTransaction transaction(registry, false);
  if (!registry.KeyExists(kSettingsKey)) return true;
  const bool marker = StoredAsHex(registry);
  auto read = [&](std::string_view name) { return DecodeStored(ReadRawString(registry, name), marker); };

  // Filled locally and published by a single Set at the end, so a read that throws leaves
  // LoginData untouched.
  TKassaAuthorization s;
  s.Login = read(setting::Login);
  s.Password = read(setting::Password);
  s.ZNK = read(setting::ZNK);
  s.URL = read(setting::URL);
  s.Pin = read(setting::Pin);
  s.PyS = read(setting::PyS);
  s.Name = read(setting::Name);
  s.Bin = read(setting::Bin);
  s.Timeout = read(setting::Timeout);
  s.NspCash = read(setting::NspCash);
  s.NspCard = read(setting::NspCard);
  s.RoundType = read(setting::RoundType);
  s.ConnectionMethod = read(setting::ConnectionMethod);
  s.UseNds = read(setting::UseNds);
  s.PaymentSetting = read(setting::PaymentSetting);
  transaction.Commit();

  // These defaults cover values that are missing or empty. They exist in memory and are not
  // written back here.
  if (s.RoundType.empty()) s.RoundType = "0";
  if (s.ConnectionMethod.empty()) s.ConnectionMethod = "0";
  LoginData.Set(s);
  return false;
}

// Leaves LoginData as it is; a caller that wants the new values there has to set or load them
// itself.
bool SaveSettings(const TKassaAuthorization& v) {
  {
    Registry registry;
    RegistryTransaction transaction(registry, true);
    registry.CreateKey(kSettingsKey);
    ConvertLegacyValues(registry);
    WriteEncoded(registry, setting::Password, v.Password);
    WriteEncoded(registry, setting::ZNK, v.ZNK);
    WriteEncoded(registry, setting::Login, v.Login);
    WriteEncoded(registry, setting::URL, v.URL);
    WriteEncoded(registry, setting::Pin, v.Pin);
    WriteEncoded(registry, setting::PyS, v.PyS);
    WriteEncoded(registry, setting::Name, v.Name);
    WriteEncoded(registry, setting::Bin, v.Bin);
    WriteEncoded(registry, setting::Timeout, v.Timeout);
    WriteEncoded(registry, setting::NspCash, v.NspCash);
    WriteEncoded(registry, setting::NspCard, v.NspCard);
    // Normally the conversion has written this already. It matters when the conversion failed
    // early and swallowed its error: without the marker, the hex text written here would be read
    // back as older scrambled text.
    registry.WriteString(kSettingsKey, kFormatMarker, "1");
    WriteEncoded(registry, setting::RoundType, v.RoundType);
    WriteEncoded(registry, setting::ConnectionMethod, v.ConnectionMethod);
    WriteEncoded(registry, setting::UseNds, v.UseNds == "1" ? "1" : "0");
    WriteEncoded(registry, setting::PaymentSetting, v.PaymentSetting);
    transaction.Commit();
  }
  return true;
}

std::string ReadSetting(std::string_view name) {
  // Taking front() is valid on failure too, because ReadSettings returns one element for each name
  // asked, whatever happens.
  return std::move(ReadSettings({name}).front());
}

// Needs no settings key to exist: a missing value simply leaves its "" in place.
std::vector<std::string> ReadSettings(std::initializer_list<std::string_view> names) {
  std::vector<std::string> values(names.size());
  try {
    // The form marker and the values in one read: the client reads the store on every operation.
    std::vector<std::string_view> asked{kFormatMarker};
    asked.insert(asked.end(), names.begin(), names.end());
    Registry registry;
    const std::vector<std::optional<platform::RegValue>> stored = registry.QueryValues(kSettingsKey, asked);
    const bool marker = MarksHex(stored[0]);
    for (size_t i = 0; i < values.size(); ++i) {
      // The marker was asked for first, so results are shifted by one: the value of names[0] is in
      // stored[1].
      if (stored[i + 1]) values[i] = DecodeStored(RawString(stored[i + 1]), marker);
    }
  } catch (...) {
    // A fresh vector discards values decoded before the failure, so a caller never gets a partial
    // set.
    return std::vector<std::string>(names.size());
  }
  return values;
}

// Turns every exception into false, unlike SaveCompanyBin and SaveCompanyName, which let store
// failures through.
bool WriteSetting(std::string_view name, std::string_view value) {
  try {
    WriteOne(name, value);
    return true;
  } catch (...) {
    return false;
  }
}

bool WriteSettings(const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  try {
    WriteValues(values);
    return true;
  } catch (...) {
    return false;
  }
}

bool SaveCompanyBin(std::string_view bin) {
  WriteOne(setting::Bin, bin);
  return true;
}

bool SaveCompanyName(std::string_view name) {
  WriteOne(setting::Name, name);
  return true;
}

// Letter case is ignored, so "pas" is as secret as "Pas". A name not in the list counts as not
// secret.
bool IsSecretSetting(std::string_view name) {
  return std::any_of(std::begin(kSettingNames), std::end(kSettingNames), [name](const TSettingName& known) {
    return known.Secret && EqualsIgnoringAsciiCase(name, known.Stored);
  });
}

std::vector<std::string> StoredSettingNames() {
  Registry registry;
  RegistryTransaction transaction(registry, false);
  if (!registry.KeyExists(kSettingsKey)) return {};
  std::vector<std::string> names = registry.ValueNames(kSettingsKey);
  std::erase_if(names, [](const std::string& name) { return EqualsIgnoringAsciiCase(name, kFormatMarker); });
  return names;
}

// from_chars takes a minus sign but no plus, so a plus is removed first. "+15" passes; "12a" fails
// because parsing stops before the end, "2147483648" because it exceeds 32 bits, and a lone "+"
// because no digits remain.
bool IsInteger(std::string_view text) {
  // An optional sign, decimal digits, within 32 bits.
  if (text.empty()) return false;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty();
}

}  // namespace quorvel
