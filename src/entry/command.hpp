// The inner parts of the JSON command export: reading a request's members strictly, and one handler
// per command (operations, settings, the API log), spread over a few files.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "transport/json_value.hpp"

namespace quorvel::command {

// A request the command cannot carry out; its message is the answer's "error" as it stands.
class TCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The members of one request. Every reader throws TCommandError naming the member when it is missing
// (where required) or of another type.
class TArgs {
 public:
  explicit TArgs(const TJson& request) : request_(request) {}

  const TJson* Find(std::string_view name) const;
  std::string String(std::string_view name) const;
  std::optional<std::string> OptionalString(std::string_view name) const;
  bool Flag(std::string_view name) const;  // false when absent
  int64_t Integer(std::string_view name, int64_t min, int64_t max) const;
  int64_t OptionalInteger(std::string_view name, int64_t fallback, int64_t min, int64_t max) const;
  double Number(std::string_view name) const;  // finite
  const TJson& Object(std::string_view name) const;

 private:
  const TJson& request_;
};

// A handler answers the members that follow "ok": true.
using THandler = TJson (*)(const TArgs&);

// Moves every member of the object from into the object into, after what it holds.
void AppendMembers(TJson& into, TJson from);
// Appends a member whose name the object does not hold yet, without a look along the members it
// holds: an object of n members is built in time linear in n.
void AppendNewMember(TJson& object, std::string name, TJson value);

// The text that stands for a secret the caller did not ask to see; an empty value stays empty, so
// the caller still sees whether one is set.
std::string Masked(const std::string& value, bool reveal);

// Operations of the plug-in and the terminal.
TJson Check(const TArgs&);
TJson Copy(const TArgs&);
TJson Report(const TArgs&);
TJson Cash(const TArgs&);
TJson Connect(const TArgs&);
TJson Token(const TArgs&);
// Safe from any thread while another one waits: what a host's Ctrl+C or close button calls.
TJson WaitInterrupt(const TArgs&);
TJson TokenRefresh(const TArgs&);
TJson TerminalDiscover(const TArgs&);
TJson RegisterStart(const TArgs&);
TJson RegisterFetch(const TArgs&);
TJson RegisterCancel(const TArgs&);
TJson RegisterPending(const TArgs&);
TJson RegisterState(const TArgs&);
TJson TokenValidate(const TArgs&);

// Settings and the integrator key.
TJson SettingsList(const TArgs&);
TJson SettingsGet(const TArgs&);
TJson SettingsSet(const TArgs&);
TJson IakSet(const TArgs&);
TJson IakGet(const TArgs&);

// The receipt journal.
TJson JournalList(const TArgs&);
TJson JournalGet(const TArgs&);
TJson JournalVerify(const TArgs&);

// The API log.
TJson LogTables(const TArgs&);
TJson LogRecords(const TArgs&);
TJson LogSummary(const TArgs&);

}  // namespace quorvel::command
