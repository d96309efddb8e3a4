// Quorvel_Command: the plug-in for hosts that cannot share C++ objects. A JSON request in, a JSON
// answer out, and nothing the request holds can make it fail other than with {"ok": false, ...}.
#include "entry/command.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "model/errors.hpp"
#include "model/model_json.hpp"
#include "platform/codepage.hpp"
#include "quorvel/exports.h"
#include "quorvel/version.h"
#include "quorvel_build.h"
#include "transport/masking.hpp"

namespace quorvel::command {

// Turns one C string holding a JSON request into an allocated JSON answer. Answer wraps Run, which
// checks size, encoding and syntax before Dispatch looks the command up in kCommands, refuses
// members its row does not list and calls the handler with a TArgs over the request. Handlers
// report bad input by throwing, and Dispatch turns that into an "ok": false answer. TArgs only
// refers to the parsed request, which Run keeps alive until the handler has returned. The host
// gives the answer back through Quorvel_Free.
const TJson* TArgs::Find(std::string_view name) const {
  const auto it = request_.find(name);
  return it == request_.end() ? nullptr : &*it;
}

namespace {

// Puts the member's name in front of the reason, so Fail("sum", "is missing") gives the text
// "sum": is missing. It does not return, so the readers can use the value right after their test.
[[noreturn]] void Fail(std::string_view name, std::string_view what) {
  throw TCommandError("\"" + std::string(name) + "\": " + std::string(what));
}

const TJson& Required(const TArgs& args, std::string_view name) {
  const TJson* value = args.Find(name);
  if (value == nullptr) Fail(name, "is missing");
  return *value;
}

}  // namespace

std::string TArgs::String(std::string_view name) const {
  const TJson& value = Required(*this, name);
  if (!value.is_string()) Fail(name, "a text is expected");
  return value.get<std::string>();
}

// Only an absent member gives nullopt. One that is present as null still goes to String and is
// refused as not being a text.
std::optional<std::string> TArgs::OptionalString(std::string_view name) const {
  if (Find(name) == nullptr) return std::nullopt;
  return String(name);
}

bool TArgs::Flag(std::string_view name) const {
  const TJson* value = Find(name);
  if (value == nullptr) return false;
  if (!value->is_boolean()) Fail(name, "true or false is expected");
  return value->get<bool>();
}

int64_t TArgs::Integer(std::string_view name, int64_t min, int64_t max) const {
  const TJson& value = Required(*this, name);
  const std::string range = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  // A number written as 1.0 is parsed as floating point and refused here, although its value is
  // whole.
  if (!value.is_number_integer()) Fail(name, range + " is expected");
  // A number beyond int64 comes as unsigned; it is out of any range asked for here.
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(max))
    Fail(name, range + " is expected");
  // An unsigned value that gets here is at most max, so the conversion cannot wrap. Without the
  // test above, 18446744073709551615 would arrive as -1.
  const int64_t n = value.get<int64_t>();
  if (n < min || n > max) Fail(name, range + " is expected");
  return n;
}

// The fallback is returned without a range check, so the caller must choose one that its own min
// and max allow.
int64_t TArgs::OptionalInteger(std::string_view name, int64_t fallback, int64_t min, int64_t max) const {
  return Find(name) == nullptr ? fallback : Integer(name, min, max);
}

double TArgs::Number(std::string_view name) const {
  const TJson& value = Required(*this, name);
  if (!value.is_number()) Fail(name, "a number is expected");
  const double n = value.get<double>();
  if (!std::isfinite(n)) Fail(name, "a finite number is expected");
  return n;
}

// The reference points into the request itself and is valid only as long as the request is; work
// that may outlast the handler needs a copy.
const TJson& TArgs::Object(std::string_view name) const {
  const TJson& value = Required(*this, name);
  if (!value.is_object()) Fail(name, "an object is expected");
  return value;
}

// Taking from by value lets its values be moved out instead of copied. A member that into already
// has is replaced.
void AppendMembers(TJson& into, TJson from) {
  for (auto& [member, value] : from.items()) into[member] = std::move(value);
}

void AppendNewMember(TJson& object, std::string name, TJson value) {
  static_cast<TJson::object_t::Container&>(object.get_ref<TJson::object_t&>())
      .emplace_back(std::move(name), std::move(value));
}

// The mask is one constant, so it does not show the length of the secret either.
std::string Masked(const std::string& value, bool reveal) {
  return reveal || value.empty() ? value : std::string(kSecretMask);
}

namespace {

// A request larger than this is refused before it is parsed: a receipt of thousands of lines is a
// few megabytes.
constexpr size_t kMaxRequestBytes = 32u << 20;

// Declared ahead because kCommands points to Help, while Help itself walks kCommands.
TJson Help(const TArgs&);

// The library's own version, not the headers' a host was built with: a host compares the two.
TJson Version(const TArgs&) {
  return {{"version", QUORVEL_VERSION_TEXT},
          {"major", QUORVEL_VERSION_MAJOR},
          {"minor", QUORVEL_VERSION_MINOR},
          {"patch", QUORVEL_VERSION_PATCH},
          {"build", QUORVEL_BUILD_DESCRIPTION}};
}

// Members is both what Help lists and what Dispatch enforces: a member that a handler reads but
// its row omits can never reach the handler.
struct TCommand {
  std::string_view Name;
  std::string_view Members;  // the members it takes besides "command", separated by blanks
  THandler Handler;
  std::string_view Summary;
};

constexpr TCommand kCommands[] = {
    {"help", "", Help, "this list"},
    {"version", "", Version,
     "the library's version (version, major, minor, patch) and the build it comes from (build)"},
    {"check", "request declaration", Check,
     "a fiscal receipt: request = the receipt request's members; declaration = \"current\" (default) or "
     "\"older\" (without KaspiOperationId and RoundType)"},
    {"copy", "request", Copy, "the link of a registered receipt: request = {FiscalNumber, ShirtNumber}"},
    {"report", "report", Report, "report = \"X\" (shift figures) or \"Z\" (close the shift)"},
    {"cash", "operation sum ext", Cash,
     "operation = 1 (deposit) or 2 (withdrawal), sum = amount, ext = text"},
    {"connect", "reveal", Connect, "log in and take the organisation's name and BIN into the settings"},
    {"token", "token", Token, "hand over the accounting system's integration token"},
    {"wait.interrupt", "", WaitInterrupt,
     "give up the running wait, as its close button does (the operation goes on in the background)"},
    {"token.refresh", "reveal", TokenRefresh, "renew the kassaToken through the terminal"},
    {"terminal.discover", "", TerminalDiscover, "find the terminal and store its address"},
    {"token.validate", "", TokenValidate, "check the integration token with its issuer"},
    {"register.start", "", RegisterStart,
     "ask the terminal to register the integration; Token = the request's processId"},
    {"register.fetch", "reveal", RegisterFetch,
     "fetch the tokens once the manager confirmed; Token = the kassaToken, masked unless reveal = true"},
    {"register.cancel", "", RegisterCancel, "forget the pending registration (nothing is sent)"},
    {"register.pending", "", RegisterPending, "ErrorMessage = the text about the pending registration"},
    {"register.state", "", RegisterState,
     "ErrorMessage = the state of the registration; registered (a kassaToken is stored), pending"},
    {"settings.list", "reveal", SettingsList, "every stored setting; secrets masked unless reveal = true"},
    {"settings.get", "name reveal", SettingsGet, "one setting by its stored or its field name"},
    {"settings.set", "name value", SettingsSet, "store one setting"},
    {"iak.set", "value", IakSet, "store the integrator key"},
    {"iak.get", "reveal", IakGet, "whether an integrator key is stored; the key itself with reveal = true"},
    {"journal.list", "state since limit", JournalList,
     "the receipt journal's rows, newest first, times local with their offset: state = one of sending, "
     "accepted, registered, failed, uncertain (with it the rows left in sending by a till that no longer "
     "runs); since = \"yyyy-mm-dd\" (local day); limit 1 to 1000 (default 100)"},
    {"journal.get", "operation_id", JournalGet,
     "one receipt's journal row (row = null when the journal holds none), as it stands; nothing is sent"},
    {"journal.verify", "operation_id", JournalVerify,
     "ask the service now about one receipt the journal holds and bring its row up to date"},
    {"log.tables", "day", LogTables,
     "the tables of a day's API log (day = \"yyyy-mm-dd\", default today) and its file's size (bytes)"},
    {"log.records", "day table limit offset", LogRecords,
     "the newest records of a log table (default LogApi_TQuorvel) in the order written, limit 1 to 1000 "
     "(default 100), offset: how many of the newest to skip"},
    {"log.summary", "day table", LogSummary,
     "requests per path, answers per HTTP status, failures per transport code, the slowest exchanges"},
};

// Splits at single blanks: "name reveal" gives "name", then "reveal", and the missing blank after
// it empties rest and ends the loop. Two blanks in a row would produce an empty name. The views
// point into the table's string literals, so they stay valid.
std::vector<std::string_view> MemberNames(const TCommand& command) {
  std::vector<std::string_view> names;
  for (std::string_view rest = command.Members; !rest.empty();) {
    const size_t blank = rest.find(' ');
    names.push_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return names;
}

TJson Help(const TArgs&) {
  TJson commands = TJson::array();
  for (const TCommand& command : kCommands) {
    commands.push_back(
        {{"command", command.Name}, {"members", MemberNames(command)}, {"summary", command.Summary}});
  }
  return {{"commands", std::move(commands)}};
}

// A text of the request quoted in an error, cut short so that the answer stays small.
std::string Quoted(std::string_view text) {
  constexpr size_t kShown = 64;
  // When no prefix can be had, shown is empty and a text that is not empty is quoted as "..."
  // alone.
  const std::string_view shown = platform::Utf8Prefix(text, kShown).value_or(std::string_view());
  return "\"" + std::string(shown) + (shown.size() < text.size() ? "...\"" : "\"");
}

TJson Failure(const std::string& error) {
  return {{"ok", false}, {"error", error}};
}

TJson Dispatch(const TJson& request) {
  if (!request.is_object()) return Failure("the request must be a JSON object");
  const auto name = request.find("command");
  if (name == request.end() || !name->is_string())
    return Failure("the request needs a member \"command\" with the command's name (\"help\" lists them)");
  // A reference into the request, not a copy; it stays valid for the error texts below.
  const std::string& wanted = name->get_ref<const std::string&>();
  const TCommand* command = nullptr;
  for (const TCommand& c : kCommands) {
    if (c.Name == wanted) command = &c;
  }
  if (command == nullptr)
    return Failure("unknown command " + Quoted(wanted) + " (\"help\" lists the commands)");
  // A misspelt member must not pass silently as its default.
  const std::vector<std::string_view> takes = MemberNames(*command);
  for (const auto& [member, value] : request.items()) {
    if (member != "command" && std::find(takes.begin(), takes.end(), member) == takes.end())
      return Failure("the command " + Quoted(wanted) + " takes no member " + Quoted(member));
  }
  try {
    // "ok" is set before the handler's members are added, so a handler must not answer a member of
    // that name: it would overwrite this one.
    TJson answer = {{"ok", true}};
    AppendMembers(answer, command->Handler(TArgs(request)));
    return answer;
  } catch (const TCommandError& e) {
    return Failure(e.what());
  } catch (const TModelJsonError& e) {
    // The prefix places the member's path under "request", the member that the model records are
    // read from.
    return Failure(std::string("request.") + e.what());
  } catch (const std::bad_alloc&) {
    // Building a failure answer would itself need memory, so this goes on to Answer, which has a
    // ready text for it. The clause must stay ahead of the catch-all.
    throw;
  } catch (...) {
    return Failure(DescribeCurrentException());
  }
}

TJson Run(const char* text) {
  if (text == nullptr) return Failure("the request is a null pointer");
  // Counted by hand so that reading stops soon after the limit even when no terminator comes.
  // 33554432 bytes still pass; one more ends the loop at 33554433 and is refused.
  size_t size = 0;
  while (size <= kMaxRequestBytes && text[size] != '\0') ++size;
  if (size > kMaxRequestBytes)
    return Failure("the request is larger than " + std::to_string(kMaxRequestBytes) + " bytes");
  // A view of the host's own buffer, which must stay unchanged until the call returns.
  const std::string_view request(text, size);
  if (request.find_first_not_of(" \t\r\n") == std::string_view::npos) return Failure("the request is empty");
  if (!platform::IsValidUtf8(request)) return Failure("the request is not valid UTF-8 text");
  TJsonParsed parsed = ParseJsonLimited(request);
  if (!parsed.Error.empty()) return Failure("the request is not valid JSON: " + parsed.Error);
  return Dispatch(parsed.Value);
}

// What the host gets when not even the answer could be made; Quorvel_Free knows not to free it.
char kOutOfMemory[] = R"({"ok":false,"error":"out of memory"})";

// No exception may cross the C boundary into the host, so every failure ends as a text. The result
// is never null.
char* Answer(const char* request) noexcept {
  try {
    // Texts read from the store or the log may hold bytes that are not UTF-8: they are replaced.
    const std::string text = Run(request).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    // Allocated with malloc to match the free in Quorvel_Free, within the same C runtime; the
    // host's own free may belong to another one. The extra byte is the terminator.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return kOutOfMemory;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  } catch (...) {
    // Also reached when dumping the answer throws, not only when memory runs out.
    return kOutOfMemory;
  }
}

}  // namespace
}  // namespace quorvel::command

extern "C" QUORVEL_EXPORT char* QUORVEL_CALL Quorvel_Command(const char* Json) {
  return quorvel::command::Answer(Json);
}

// Compares the address, not the text, because the static answer was never allocated. Null is
// allowed, as free ignores it. Any other pointer must come from Quorvel_Command and be passed
// once.
extern "C" QUORVEL_EXPORT void QUORVEL_CALL Quorvel_Free(char* Text) {
  if (Text != quorvel::command::kOutOfMemory) std::free(Text);
}
