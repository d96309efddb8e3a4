// The settings commands: the stored values by name, secrets masked unless the caller asks for them,
// and the integrator key, which the store keeps scrambled once more with its own pass phrase.
#include <string>

#include "entry/command.hpp"
#include "model/errors.hpp"
#include "model/text.hpp"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"
#include "transport/masking.hpp"

namespace quorvel::command {
namespace {

std::string KnownNames() {
  std::string names;
  for (const TSettingName& name : kSettingNames)
    names += (names.empty() ? "" : ", ") + std::string(name.Stored);
  return names;
}

// The stored name that Name stands for (a host may give the stored name or, for the settings in use,
// the name of its field in the settings record), compared without regard to letter case as the store does.
std::string_view StoredName(const std::string& Name) {
  if (Trim(Name).empty()) throw TCommandError("\"name\": the setting's name is empty");
  for (const TSettingName& known : kSettingNames) {
    if (EqualsIgnoringAsciiCase(Name, known.Stored) ||
        (!known.Field.empty() && EqualsIgnoringAsciiCase(Name, known.Field)))
      return known.Stored;
  }
  throw TCommandError("\"name\": no setting is called \"" + Name + "\" (the settings are " + KnownNames() +
                      ")");
}

bool IsIntegratorKey(std::string_view name) {
  return EqualsIgnoringAsciiCase(name, setting::IntegratorKey);
}

// The plain value: the integrator key unscrambled, every other value as the store gives it.
std::string ReadPlain(std::string_view name) {
  const std::string stored = ReadSetting(name);
  if (!IsIntegratorKey(name)) return stored;
  try {
    return UnscrambleHex(stored, kIntegratorPassphrase);
  } catch (const TError&) {
    throw TCommandError(
        "the stored integrator key cannot be read (it was scrambled with another pass phrase)");
  }
}

void WritePlain(std::string_view name, const std::string& value) {
  const std::string stored = IsIntegratorKey(name) ? ScrambleHex(value, kIntegratorPassphrase) : value;
  if (!WriteSetting(name, stored)) throw TCommandError("the settings store could not be written");
}

bool IsSecret(std::string_view name) {
  return IsSecretSetting(name) || IsSecretName(name);
}

std::string Shown(std::string_view name, bool reveal) {
  if (IsSecret(name) && !reveal) return Masked(ReadSetting(name), false);
  return ReadPlain(name);
}

}  // namespace

TJson SettingsList(const TArgs& args) {
  const bool reveal = args.Flag("reveal");
  TJson settings = TJson::object();
  // The store holds each name once, whatever its case.
  for (const std::string& name : StoredSettingNames()) AppendNewMember(settings, name, Shown(name, reveal));
  return {{"settings", std::move(settings)}};
}

TJson SettingsGet(const TArgs& args) {
  const std::string_view name = StoredName(args.String("name"));
  return {{"name", name}, {"value", Shown(name, args.Flag("reveal"))}};
}

namespace {

// The values whose meaning has a shape of its own are refused in any other: a time-out of "abc" would
// quietly become 5000 ms. An empty value leaves the default.
void CheckValue(std::string_view name, const std::string& value) {
  const std::string_view text = value;
  if (text.empty()) return;
  const bool whole = IsInteger(text) && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (name == setting::Timeout && (!whole || std::stoll(std::string(text)) <= 0))
    throw TCommandError("\"value\": TOUT is the time-out in milliseconds, a whole number above 0, not \"" +
                        value + "\"");
  if (name == setting::LogKeepDays && !whole)
    throw TCommandError(
        "\"value\": LGD is how many days of the API log are kept, a whole number (0 keeps every day), not "
        "\"" +
        value + "\"");
}

}  // namespace

TJson SettingsSet(const TArgs& args) {
  const std::string_view name = StoredName(args.String("name"));
  const std::string value = args.String("value");
  CheckValue(name, value);
  WritePlain(name, value);
  return {{"name", name}};
}

TJson IakSet(const TArgs& args) {
  WritePlain(setting::IntegratorKey, args.String("value"));
  return TJson::object();
}

TJson IakGet(const TArgs& args) {
  TJson answer = {{"set", !ReadSetting(setting::IntegratorKey).empty()}};
  if (args.Flag("reveal")) answer["value"] = ReadPlain(setting::IntegratorKey);
  return answer;
}

}  // namespace quorvel::command
