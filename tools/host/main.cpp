// quorvel-host: a POS host on the command line. It loads libquorvel.so (quorvel.dll on Windows), calls
// its exports as a till program does, and prints what they return as JSON under the data model's member
// names. What differs between the systems is in system.hpp.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/json_tree.hpp"
#include "model/model_json.hpp"
#include "platform/paths.hpp"
#include "plugin.hpp"
#include "settings/setting_names.hpp"
#include "system.hpp"
#include "text.hpp"
#include "transport/json_value.hpp"
#include "transport/masking.hpp"

namespace quorvel::host {
namespace {

// The exit codes are what scripts act on, so they have to agree with the list at the end of
// kUsage. A host that called the plug-in and got a failure ends with kExitRefused, while
// kExitFailure is kept for an answer that could not be used.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLibrary = 3;
constexpr int kExitRefused = 4;
// By shell convention a program ended by Ctrl+C reports 128 plus the number of SIGINT, which is 2.
constexpr int kExitInterrupted = 130;

constexpr const char* kUsage =
    R"(usage: quorvel-host [--library PATH] [--system-token TEXT] COMMAND [ARGUMENTS]
       quorvel-host --help | --version

Loads the Quorvel plug-in as a POS host does and calls its exports. Requests and results are JSON
under the data model's member names (OperationType, Product[].Name, Payment[].Summ; Status,
ErrorMessage, Company.Name, ...). The result goes to standard output as one JSON document; standard
error gets one summary line: the export or command, the result's Status and the lines of its
ErrorMessage that have text, joined by " / " (or why the command was refused).

Operations (each export returns a result whose Status is "Ok" or "Error"):
  check [--older] FILE     fiscal receipt from a TKassaCheckParam in FILE ("-": standard input);
                           --older builds the request as a host of the older declaration does
                           (without KaspiOperationId and RoundType)
  copy FISCALNUMBER [SHIFT]  link of a registered receipt (its TransactionId or Check_number)
  copy --json FILE         the same from a TKassaAdvParam in FILE ("-": standard input)
  report X|Z|CHAR          X report, or Z report that closes the shift; any other single character
                           is handed to the plug-in as it is
  cash 1|2 AMOUNT [EXT]    cash deposit (1) or withdrawal (2); AMOUNT like 150 or 150.50
  connect [--reveal]       connection check (Quorvel_CheckConnection); the kassaToken masked
                           unless --reveal
  settings                 the settings window (Quorvel_SetLoginData)
  token TEXT               hand over the accounting system's token (Quorvel_SetSystemToken)

Commands of the plug-in's JSON export (Quorvel_Command):
  command JSON             sends JSON as it is ("-": read it from standard input)
  config list [--reveal]   every setting; secrets masked unless --reveal
  config get NAME [--reveal]
                           one setting, by its stored name (listed below) or its field name; a
                           secret masked unless --reveal
  config set NAME VALUE    writes one setting (TOUT and LGD only as whole numbers)
  iak set KEY              stores the integrator key
  iak get [--reveal]       whether an integrator key is stored; the key itself with --reveal
  register start|fetch|cancel|pending|state
                           registration of the integration on the terminal
  refresh                  renews the tokens through the terminal
  discover                 looks for the terminal
  validate                 validates the accounting system's token
  log tables               the tables of today's API log
  log records TABLE [LIMIT]  today's newest records of one table, oldest of them first (LIMIT 1 to
                           1000, default 100)
  log summary [DAY]        a day's exchanges for support (DAY as YYYY-MM-DD, default today)
  journal list [--state S] [--since DAY]
                           the receipt journal, newest first, with each receipt's amount and number
                           and its local time (S: sending, accepted, registered, failed or
                           uncertain, which takes in the rows a till that no longer runs left in
                           sending; DAY as YYYY-MM-DD, a local day)
  journal verify OPID      ask the service now about one receipt the journal holds and update its row

For scripts:
  field FILE PATH          prints one value of a JSON document printed before, PATH like
                           TransactionId, Kassa.Shift or Sale_items[0].Name (no plug-in is loaded)

Options:
  --library PATH           the plug-in to load; default: $QUORVEL_LIBRARY, else the one installed
                           with this host (in a build tree, the one built beside it):
                           )" QUORVEL_DEFAULT_LIBRARY R"(
  --system-token TEXT      hands TEXT to Quorvel_SetSystemToken first, in the same process
  -h, --help               this text
  --version                the plug-in's version and this host's

When standard error is a terminal, a wait longer than a second shows one line that says what it
waits for; it is cleared when the wait ends. Ctrl+C while an operation waits ends the wait as the
wait window's close button does; a second Ctrl+C ends the host at once.

Exit codes: 0 the result's Status is "Ok" (or the command was carried out), 1 the export gave
nothing usable, 2 wrong usage or unreadable input, 3 the plug-in cannot be loaded or lacks an
export, 4 the result's Status is "Error" or the plug-in refused the command ("ok": false, an unknown
setting, a bad --state, a flag export that answered 0), 130 Ctrl+C ended the host.
)";

// The usage text and the names config get and set take, from the plug-in's own list.
std::string UsageText() {
  // The one blank here and the one put before each name together indent a line by two columns.
  // width counts the columns already used, so it starts at 1 with the text.
  std::string names = " ";
  size_t width = 1;
  for (const TSettingName& known : kSettingNames) {
    // The last name is recognised by its address, to leave out its comma. This works only while
    // the loop binds by reference; with a copy, &known would point at the copy and the list would
    // end in a comma.
    const std::string name = std::string(known.Stored) + (&known == std::end(kSettingNames) - 1 ? "" : ",");
    // A name is tested together with the blank before it, so a line fills at most 100 columns. At
    // width 90 a ten-character name, its comma counted, would make 101 and moves to the next line.
    if (width + name.size() + 1 > 100) {
      names += "\n ";
      width = 1;
    }
    names += " " + name;
    width += name.size() + 1;
  }
  return std::string(kUsage) + "\nSettings (config get, config set):\n" + names + "\n";
}

// The host's version is the project's, as the plug-in it was built with.
constexpr const char* kHostVersion = QUORVEL_HOST_VERSION;

// Thrown for bad arguments and unreadable input. main turns it into kExitUsage, apart from the
// codes for a plug-in that does not load and for other exceptions, so it has to be thrown before a
// job starts.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a command does once its arguments are known to be good; null plug-in for commands that need none.
using Job = std::function<int(const Plugin*)>;

// ---- The progress line ---------------------------------------------------------------------------

// On a terminal, a wait longer than a second shows one line that says what it waits for; it is cleared
// when the wait ends. Nothing of it reaches a pipe or a file.
class Progress {
 public:
  // Starts a helper thread that writes the line unless End comes within a second. With an empty
  // text, or standard error not a terminal, no thread is started and the shared state stays ended,
  // so End then has nothing to clear.
  explicit Progress(std::string what) {
    if (what.empty() || !system::ErrorIsTerminal()) return;
    {
      // The state has to say "not ended" before the thread starts. Set afterwards, the thread
      // could find the ended state of the default and leave without ever showing the line.
      std::lock_guard lock(Mutex());
      Line() = {.ended = false, .shown = false};
    }
    thread_ = std::thread([what = std::move(what)] {
      std::unique_lock lock(Mutex());
      // The predicate is tested before the wait begins, so an End that runs before this thread
      // gets the lock is not missed. True means the wait ended in time and nothing is written;
      // false means a second passed with the wait still going on.
      if (Changed().wait_for(lock, std::chrono::seconds(1), [] { return Line().ended; })) return;
      // Written with the lock still held. End therefore either comes first and stops the line from
      // appearing, or comes after it and finds shown set, and no line is left behind on the
      // terminal.
      std::cerr << "\rquorvel-host: waiting for " << what << "; Ctrl+C gives up the wait" << std::flush;
      Line().shown = true;
    });
  }
  ~Progress() {
    // End wakes the thread, so the join does not sit out the rest of the second after a quick
    // answer. The join itself is needed because destroying a joinable std::thread ends the
    // process.
    End();
    if (thread_.joinable()) thread_.join();
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Ends the wait's line (takes it away when shown) before anything else is written.
  static void End() {
    {
      std::lock_guard lock(Mutex());
      Line().ended = true;
      // The carriage return goes back to the first column and the escape sequence erases from
      // there to the end of the line. Since shown is reset right after, calling End again writes
      // nothing, and callers may call it as often as they like.
      if (Line().shown) std::cerr << "\r\033[K" << std::flush;
      Line().shown = false;
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    Changed().notify_all();
  }

 private:
  // The state is static, not a member, because End is called from places that hold no Progress
  // object: the printing functions and the Ctrl+C handler. It serves one wait at a time. It starts
  // as ended, so End has no effect when no wait was begun.
  struct State {
    bool ended = true;
    bool shown = false;
  };
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::condition_variable& Changed() {
    static std::condition_variable changed;
    return changed;
  }
  static State& Line() {
    static State state;
    return state;
  }

  std::thread thread_;
};

// ---- Ctrl+C --------------------------------------------------------------------------------------

// The one place that asks the plug-in to end the wait of the operation in progress. True when the
// plug-in took the request; the export then returns its interrupted-wait result by itself.
bool InterruptWait(const Plugin& plugin) {
  // An answer that is no JSON makes parse throw, and one that is no object makes value throw. Both
  // count as "not taken", upon which OnInterrupt ends the host, so Ctrl+C still works when the
  // plug-in answers nonsense.
  try {
    const nlohmann::json answer = nlohmann::json::parse(plugin.Command(R"({"command":"wait.interrupt"})"));
    return answer.value("interrupted", false);
  } catch (...) {
    return false;
  }
}

// The first Ctrl+C while an export waits goes to the plug-in; the next one ends the host.
class InterruptWatch {
 public:
  InterruptWatch() : interrupts_([this] { OnInterrupt(); }) {}

  // While an export runs, Ctrl+C goes to the plug-in.
  void Attach(const Plugin* plugin) {
    // OnInterrupt holds the same mutex while it talks to the plug-in. Attach(nullptr) therefore
    // waits until such a call has returned, and the plug-in is not unloaded under it.
    std::lock_guard lock(mutex_);
    plugin_ = plugin;
  }

 private:
  void OnInterrupt() {
    // Held for the whole handler, the call into the plug-in included, so that plugin_ stays valid
    // until InterruptWait is done.
    std::lock_guard lock(mutex_);
    Progress::End();
    // The plug-in is asked only when it was not asked successfully before and is attached. If it
    // declines, for instance because nothing is waiting, asked_ stays false and this same Ctrl+C
    // ends the host below.
    if (!asked_ && plugin_ != nullptr && InterruptWait(*plugin_)) {
      // Never reset: the host runs one command and ends, so one request taken by the plug-in is
      // enough for its whole life.
      asked_ = true;
      std::cerr << "quorvel-host: interrupting the wait (Ctrl+C again ends the host)\n";
      return;
    }
    std::cerr << "quorvel-host: interrupted\n";
    // The main thread may still be inside an export. _Exit ends the process without destructors or
    // exit handlers, so it neither waits for that export nor unloads the plug-in while it runs.
    std::_Exit(kExitInterrupted);
  }

  std::mutex mutex_;
  const Plugin* plugin_ = nullptr;
  bool asked_ = false;
  // Last: it calls OnInterrupt until it is destroyed, before the members above.
  system::Interrupts interrupts_;
};

// Ctrl+C reaches the plug-in only while it is loaded.
struct AttachedWhile {
  AttachedWhile(InterruptWatch& watch, const Plugin* plugin) : watch_(watch) { watch_.Attach(plugin); }
  // Detaches before the plug-in goes away, which holds only when this object is declared after the
  // Plugin, as in Main, since locals are destroyed in reverse order.
  ~AttachedWhile() { watch_.Attach(nullptr); }
  AttachedWhile(const AttachedWhile&) = delete;
  AttachedWhile& operator=(const AttachedWhile&) = delete;
  InterruptWatch& watch_;
};

// ---- Input ---------------------------------------------------------------------------------------

std::string ReadInput(const std::string& path) {
  if (path == "-") return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  // Binary mode keeps the bytes as they are in the file, so that the NUL offset ReadJson reports
  // is the true one on Windows too, where text mode would turn CR LF into LF.
  std::ifstream file(platform::PathFromUtf8(path), std::ios::binary);
  if (!file) throw UsageError("cannot read " + path + ": " + std::strerror(errno));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string InputName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

constexpr const char* kOnlyBlanksAfter = "; only blanks may follow it";

// The parser takes a NUL byte for the end of the text, as a C string ends: a document followed by a
// NUL and anything at all would pass as the document alone. What follows a document is refused, a NUL
// as much as a second document.
TModelJson ReadJson(const std::string& path) {
  const std::string text = ReadInput(path);
  TModelJson json = ParseOrderedJson(text);
  // Searched even when the parse succeeded, because that success is the doubtful case: for the
  // bytes {} NUL x the parser sees only {}, and the offset found here is 2.
  const size_t nul = text.find('\0');
  if (!json.is_discarded() && nul == std::string::npos) return json;
  // The parse succeeded here, so a NUL was found and nul holds a real offset. In the discarded
  // case below it may be npos and is not printed.
  if (!json.is_discarded()) {
    throw UsageError(InputName(path) + ": bytes follow the JSON document (a NUL byte at offset " +
                     std::to_string(nul) + ")" + kOnlyBlanksAfter);
  }
  // Not one document: it may still be a whole one with more after it, which reading only one tells.
  if (ParseOrderedJson(text, false).is_discarded())
    throw UsageError(InputName(path) + " holds no valid JSON");
  // Reached when the strict reading failed but reading a single document worked, as for {} {}: the
  // first document is sound and the second is what gets refused.
  throw UsageError(InputName(path) + ": bytes follow the JSON document" + kOnlyBlanksAfter);
}

// Reads a model request, naming the input and the member at fault.
template <class T>
T ReadRequest(const std::string& path) {
  // Default-constructed first, so members the document leaves out can keep the defaults of T.
  T request;
  try {
    FromJson(ReadJson(path), request);
  } catch (const TModelJsonError& error) {
    // Only the model's own error is reworded, since its text lacks the input's name. A UsageError
    // from ReadJson already carries it and passes through unchanged.
    throw UsageError(InputName(path) + ": " + error.what());
  }
  return request;
}

// Command-line words go into JSON texts, which must be UTF-8.
std::string Utf8(const std::string& word, const char* what) {
  // The UTF-16 conversion serves only as the test, and its result is dropped. Without it a broken
  // word would get as far as dump() in Command, whose default error handler throws on invalid
  // UTF-8, and the user would see exit code 1 in place of 2.
  if (!ToUtf16(word)) throw UsageError(std::string(what) + " is not valid UTF-8");
  return word;
}

std::string Today() {
  const std::tm local = system::LocalTime(std::time(nullptr));
  // YYYY-MM-DD takes ten characters and the closing NUL, which leaves room to spare in 16.
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

// ---- Output --------------------------------------------------------------------------------------

void PrintJson(const TModelJson& json) {
  // The progress line and the result often share one terminal, so the line has to go before the
  // result is written.
  Progress::End();
  // A service's text that is not UTF-8 is shown with replacement characters rather than lost.
  std::cout << json.dump(2, ' ', false, TModelJson::error_handler_t::replace) << std::endl;
}

// The lines of a message that have text, on one line. A message gives its reason first, but what the
// operator is to do may follow on the next line ("Integration is already active", then what to do
// about it in Russian), so no line of it is left out.
std::string OneLine(const std::string& message) {
  std::string line;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find_first_of("\r\n", start);
    if (end == std::string::npos) end = message.size();
    // Takes a line only when its first character other than a blank or tab lies before its end.
    // For "a", CR, LF, "b" the empty piece between CR and LF fails this test, and the outcome is
    // "a / b", not "a /  / b".
    if (message.find_first_not_of(" \t", start) < end)
      line += (line.empty() ? "" : " / ") + message.substr(start, end - start);
    // Steps over the single line break character found. When the last line has no break, start
    // becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return line;
}

// Both texts are matched word for word against the message in Summarise. If the plug-in's wording
// changes, the hint for the operator silently stops appearing, so they have to be changed
// together.
constexpr std::string_view kNoIntegratorKey = "В плагин не вшит ключ интегратора Kaspi";
// The tokens asked for before the manager confirmed the request: asked again on this command line.
constexpr std::string_view kNotYetConfirmed = "Руководитель ещё не подтвердил запрос";

// One line for a person reading the terminal: what ran, its outcome and, after a failure, why.
void Summarise(const std::string& name, const std::string& status, const std::string& code,
               const std::string& message) {
  // Puts the summary together from the parts that are present: with all of them it reads NAME:
  // STATUS [CODE]: REASON, and an empty code or message drops out with its punctuation. It goes to
  // standard error, so standard output stays one JSON document.
  const std::string first = OneLine(message);
  std::cerr << name << ": " << (status.empty() ? "(no status)" : status);
  if (!code.empty()) std::cerr << " [" << code << "]";
  if (!first.empty()) std::cerr << ": " << first;
  std::cerr << "\n";
  // The failures the operator mends on this command line.
  if (message.find(kNoIntegratorKey) != std::string::npos)
    std::cerr << "quorvel-host: store the integrator key first: quorvel-host iak set KEY\n";
  if (message.find(kNotYetConfirmed) != std::string::npos)
    std::cerr << "quorvel-host: once the manager has confirmed it: quorvel-host --system-token TOKEN "
                 "register fetch\n";
}

// Common ending of the exports that return a result object: prints it, sums it up and derives the
// exit code. R may be any result type that ToJson takes and that has Status and ErrorMessage.
template <class R>
int PrintResult(const char* name, R* returned) {
  // The host owns what an export returns.
  const std::unique_ptr<R> result(returned);
  // Called before the null test because the message for a missing result is written without
  // PrintJson, which would otherwise end the line.
  Progress::End();
  if (!result) {
    std::cerr << "quorvel-host: " << name << " returned no result\n";
    return kExitFailure;
  }
  PrintJson(ToJson(*result));
  std::string code;
  // Some result types may have no ErrorCode. The test is made at compile time, so for those the
  // access is not compiled and code stays empty.
  if constexpr (requires { result->ErrorCode; }) code = result->ErrorCode;
  Summarise(name, result->Status, code, result->ErrorMessage);
  // Only the exact text "Ok" counts as success; an empty or unfamiliar Status gives kExitRefused
  // as well.
  return result->Status == "Ok" ? 0 : kExitRefused;
}

// Ending for the exports that answer with a number. Exactly 1 is success; 0 and other values alike
// are reported as failed.
int PrintFlag(const char* name, int32_t returned) {
  PrintJson({{"Result", returned}});
  std::cerr << name << ": " << (returned == 1 ? "done" : "failed") << "\n";
  return returned == 1 ? 0 : kExitRefused;
}

// The command a Quorvel_Command request names, for the summary line.
std::string CommandName(const std::string& request) {
  // The request may be raw text from the command line, so it need not be valid JSON. What cannot
  // be read gives the bare export name, and the request is still sent. {"command":"log.tables"}
  // gives "Quorvel_Command log.tables".
  const TModelJson json = ParseOrderedJson(request);
  if (json.is_object()) {
    const auto name = json.find("command");
    if (name != json.end() && name->is_string()) return "Quorvel_Command " + name->get<std::string>();
  }
  return "Quorvel_Command";
}

// Judges an answer in steps, from the outside in: is it a JSON object, did the plug-in accept the
// command, and did the operation inside it succeed. An accepted command can therefore still end
// with kExitRefused.
int PrintCommandAnswer(const Plugin& plugin, const std::string& request) {
  const std::string name = CommandName(request);
  const std::string answer = plugin.Command(request);
  const TModelJson json = ParseOrderedJson(answer);
  Progress::End();
  if (!json.is_object()) {
    // The answer is printed raw, since it cannot be laid out as JSON and its text is the best clue
    // to what went wrong.
    std::cout << answer << std::endl;
    std::cerr << "quorvel-host: " << name << " answered no valid JSON object\n";
    return kExitFailure;
  }
  PrintJson(json);
  const auto ok = json.find("ok");
  // A missing "ok", or one that is not the boolean true, counts as a refusal. The error text is
  // used only when it is a string; otherwise the summary has no reason.
  if (ok == json.end() || *ok != true) {
    const auto error = json.find("error");
    Summarise(name, "refused", "",
              error != json.end() && error->is_string() ? error->get<std::string>() : "");
    return kExitRefused;
  }
  // An operation's result carries its own Status; a flag export's result is 1 or 0.
  const auto result = json.find("result");
  if (result != json.end() && result->is_object() && result->contains("Status")) {
    // The members are taken as JSON values first and as strings only after a type test, because
    // get<std::string>() throws on another type. A Status that is no string becomes empty, is
    // shown as "(no status)" and gives kExitRefused.
    const TModelJson& status = (*result)["Status"];
    const TModelJson& message = result->value("ErrorMessage", TModelJson(""));
    const TModelJson& code = result->value("ErrorCode", TModelJson(""));
    const std::string text = status.is_string() ? status.get<std::string>() : "";
    Summarise(name, text, code.is_string() ? code.get<std::string>() : "",
              message.is_string() ? message.get<std::string>() : "");
    return text == "Ok" ? 0 : kExitRefused;
  }
  // For a flag export: {"ok":true,"result":0} is "failed" with exit code 4, while a result of 1
  // falls through to "ok". An answer with no result, or one of another shape, also falls through
  // and counts as done.
  if (result != json.end() && result->is_number_integer() && *result != 1) {
    Summarise(name, "failed", "", "");
    return kExitRefused;
  }
  Summarise(name, "ok", "", "");
  return 0;
}

Job Command(TModelJson request) {
  // The request is turned into text now, while the arguments are being checked, and the job keeps
  // only that text.
  return [text = request.dump()](const Plugin* plugin) { return PrintCommandAnswer(*plugin, text); };
}

// ---- Commands ------------------------------------------------------------------------------------

class Words {
 public:
  Words(std::vector<std::string> words, std::string command)
      : words_(std::move(words)), command_(std::move(command)) {}

  bool Empty() const { return next_ >= words_.size(); }
  std::string Next(const char* what) {
    if (Empty()) throw UsageError(command_ + ": " + what + " is missing");
    return words_[next_++];
  }
  std::optional<std::string> Optional() {
    if (Empty()) return std::nullopt;
    return words_[next_++];
  }
  bool Flag(const char* flag) {
    // Looks only at the next word and leaves it in place when it differs, so a flag counts only
    // where the parser asks for it. In "check FILE --older" the flag is a leftover that End
    // refuses.
    if (Empty() || words_[next_] != flag) return false;
    ++next_;
    return true;
  }
  void End() const {
    if (!Empty()) throw UsageError(command_ + ": unexpected \"" + words_[next_] + "\"");
  }
  const std::string& Name() const { return command_; }

 private:
  std::vector<std::string> words_;
  std::string command_;
  size_t next_ = 0;
};

Job Check(Words& w) {
  const bool older = w.Flag("--older");
  const std::string path = w.Next("the request file");
  w.End();
  // The request is held by a shared pointer because a std::function may be copied: the copies then
  // share one request, which stays alive until the call is over.
  auto request = std::make_shared<TKassaCheckParam>(ReadRequest<TKassaCheckParam>(path));
  if (older) {
    // Values the older layout cannot carry are refused, not dropped, so a test with --older does
    // not seem to have sent them.
    if (!request->KaspiOperationId.empty() || !request->RoundType.empty())
      throw UsageError("check --older: KaspiOperationId and RoundType are not part of the older declaration");
    // A smaller StructSize presents the request as the older, shorter structure; the object in
    // memory keeps its full length.
    request->StructSize = kCheckParamOlderEnd;
  }
  return [request](const Plugin* plugin) {
    return PrintResult("Quorvel_Check", QUORVEL_HOST_EXPORT(*plugin, Quorvel_Check)(request.get()));
  };
}

Job Copy(Words& w) {
  auto request = std::make_shared<TKassaAdvParam>();
  if (w.Flag("--json")) {
    *request = ReadRequest<TKassaAdvParam>(w.Next("the request file"));
  } else {
    request->FiscalNumber = Utf8(w.Next("the fiscal number"), "the fiscal number");
    // A shift number left out is sent as an empty string.
    request->ShirtNumber = Utf8(w.Optional().value_or(""), "the shift number");
  }
  w.End();
  return [request](const Plugin* plugin) {
    return PrintResult("Quorvel_CopyCheck", QUORVEL_HOST_EXPORT(*plugin, Quorvel_CopyCheck)(request.get()));
  };
}

Job Report(Words& w) {
  const std::string word = w.Next("the report (X or Z)");
  w.End();
  const std::optional<std::u16string> report = ToUtf16(word);
  // Counts UTF-16 units, not bytes: a Cyrillic letter is two bytes in UTF-8 but one unit and
  // passes, while an emoji takes two units and is refused, as are an empty word and invalid UTF-8.
  if (!report || report->size() != 1)
    throw UsageError("report takes one character that is one UTF-16 code unit (X, Z, ...), not \"" + word +
                     "\"");
  return [report = (*report)[0]](const Plugin* plugin) {
    return PrintResult("Quorvel_Report", QUORVEL_HOST_EXPORT(*plugin, Quorvel_Report)(report));
  };
}

Job Cash(Words& w) {
  const std::string kind = w.Next("the operation (1 deposit, 2 withdrawal)");
  if (kind != "1" && kind != "2")
    throw UsageError("cash: the operation is 1 (deposit) or 2 (withdrawal), not \"" + kind + "\"");
  const std::string amount_text = w.Next("the amount");
  const std::optional<long double> amount = ParseAmount(amount_text);
  if (!amount)
    throw UsageError("cash: \"" + amount_text + "\" is not an amount (write it like 150 or 150.50)");
  const std::optional<std::string> ext = w.Optional();
  w.End();
  // Called for its check alone; the word itself is passed on as bytes.
  if (ext) Utf8(*ext, "EXT");
  // The job owns its copy of ext, so the pointer from c_str() lasts through the call. An EXT left
  // out becomes a null pointer, while an empty word given on the command line becomes an empty
  // string.
  return [operation = kind == "1" ? 1 : 2, sum = *amount, ext](const Plugin* plugin) {
    return PrintResult("Quorvel_MoneyOperation", QUORVEL_HOST_EXPORT(*plugin, Quorvel_MoneyOperation)(
                                                     operation, sum, ext ? ext->c_str() : nullptr));
  };
}

Job Connect(Words& w) {
  const bool reveal = w.Flag("--reveal");
  w.End();
  return [reveal](const Plugin* plugin) {
    TKassaAuthorizationResult* result = QUORVEL_HOST_EXPORT(*plugin, Quorvel_CheckConnection)(0);
    // The kassaToken is shown only when asked for, as every other command shows secrets.
    if (result != nullptr && !reveal) {
      // An empty token is left empty, so the output still tells "no token" from "a token that is
      // hidden".
      if (!result->Token.empty()) result->Token = std::string(kSecretMask);
      // The result also carries a JSON text, which may hold the same secrets, so masking Token
      // alone would not be enough. Both have to be masked before PrintResult, which prints the
      // result as it gets it.
      result->Json = MaskJsonSecrets(result->Json);
    }
    return PrintResult("Quorvel_CheckConnection", result);
  };
}

Job Settings(Words& w) {
  w.End();
  return [](const Plugin* plugin) {
    return PrintFlag("Quorvel_SetLoginData", QUORVEL_HOST_EXPORT(*plugin, Quorvel_SetLoginData)(0));
  };
}

// Used for the token command and for --system-token, so in both places a broken token is refused
// before the plug-in is loaded.
std::u16string TokenText(const std::string& word) {
  const std::optional<std::u16string> token = ToUtf16(word);
  if (!token) throw UsageError("the token is not valid UTF-8");
  return *token;
}

Job Token(Words& w) {
  const std::u16string token = TokenText(w.Next("the token"));
  w.End();
  return [token](const Plugin* plugin) {
    return PrintFlag("Quorvel_SetSystemToken",
                     QUORVEL_HOST_EXPORT(*plugin, Quorvel_SetSystemToken)(token.c_str()));
  };
}

Job RawCommand(Words& w) {
  const std::string word = w.Next("the JSON request");
  w.End();
  const std::string text = word == "-" ? ReadInput("-") : word;
  // The request goes as it stands and the plug-in judges it, but it gets a C string: at a NUL it would
  // see the request end, and never what follows.
  if (const size_t nul = text.find('\0'); nul != std::string::npos)
    throw UsageError("standard input holds a NUL byte at offset " + std::to_string(nul) +
                     ", where the request would end for the plug-in");
  return [text](const Plugin* plugin) { return PrintCommandAnswer(*plugin, text); };
}

Job Config(Words& w) {
  const std::string action = w.Next("list, get or set");
  TModelJson request;
  if (action == "list") {
    request = {{"command", "settings.list"}, {"reveal", w.Flag("--reveal")}};
  } else if (action == "get") {
    // The flag may stand before or after the name. When it came first, the || below does not look
    // for a second one, and "config get --reveal NAME --reveal" is refused by End.
    const bool reveal_first = w.Flag("--reveal");
    const std::string name = Utf8(w.Next("the setting's name"), "NAME");
    request = {{"command", "settings.get"}, {"name", name}, {"reveal", reveal_first || w.Flag("--reveal")}};
  } else if (action == "set") {
    // Read in a statement of its own, ahead of the value, so the order in which the words are
    // taken is plain to see.
    const std::string name = Utf8(w.Next("the setting's name"), "NAME");
    request = {{"command", "settings.set"}, {"name", name}, {"value", Utf8(w.Next("the value"), "VALUE")}};
  } else {
    throw UsageError("config: list, get or set, not \"" + action + "\"");
  }
  w.End();
  return Command(std::move(request));
}

Job Iak(Words& w) {
  const std::string action = w.Next("set or get");
  TModelJson request;
  if (action == "set") {
    request = {{"command", "iak.set"}, {"value", Utf8(w.Next("the key"), "KEY")}};
  } else if (action == "get") {
    request = {{"command", "iak.get"}, {"reveal", w.Flag("--reveal")}};
  } else {
    throw UsageError("iak: \"iak set KEY\" or \"iak get [--reveal]\", not \"" + action + "\"");
  }
  w.End();
  return Command(std::move(request));
}

Job Register(Words& w) {
  const std::string step = w.Next("start, fetch, cancel, pending or state");
  // The step becomes part of the command's name, so it is checked against the list first:
  // "register start" turns into register.start, and an unknown step is a usage error that does not
  // reach the plug-in.
  if (step != "start" && step != "fetch" && step != "cancel" && step != "pending" && step != "state")
    throw UsageError("register: start, fetch, cancel, pending or state, not \"" + step + "\"");
  w.End();
  return Command({{"command", "register." + step}});
}

Job Journal(Words& w) {
  const std::string what = w.Next("list or verify");
  TModelJson request;
  if (what == "list") {
    request = {{"command", "journal.list"}};
    // The options may come in either order, and a repeated one overwrites the earlier value. The
    // state's text is not checked here; the plug-in decides whether it knows it.
    while (!w.Empty()) {
      if (w.Flag("--state")) {
        request["state"] = Utf8(w.Next("the state"), "STATE");
      } else if (w.Flag("--since")) {
        request["since"] = Utf8(w.Next("the day"), "DAY");
      } else {
        // An unknown word is not consumed. Leaving the loop hands it to End, which names it in its
        // error; without the break the loop would never finish.
        break;
      }
    }
  } else if (what == "verify") {
    request = {{"command", "journal.verify"}, {"operation_id", Utf8(w.Next("the operation id"), "OPID")}};
  } else {
    throw UsageError("journal: list or verify, not \"" + what + "\"");
  }
  w.End();
  return Command(std::move(request));
}

Job Log(Words& w) {
  const std::string what = w.Next("tables, records or summary");
  TModelJson request;
  if (what == "tables") {
    request = {{"command", "log.tables"}};
  } else if (what == "records") {
    request = {{"command", "log.records"}, {"table", Utf8(w.Next("the table"), "TABLE")}};
    if (const std::optional<std::string> limit = w.Optional()) {
      // Text that is no whole number and a number out of range both come back empty, so 0, 1001
      // and "ten" get the same message. Without a LIMIT the member is left out of the request and
      // the plug-in applies its default.
      const std::optional<long long> n = ParseWhole(*limit, 1, 1000);
      if (!n)
        throw UsageError("log records: the limit is a whole number from 1 to 1000, not \"" + *limit + "\"");
      request["limit"] = *n;
    }
  } else if (what == "summary") {
    // The default day is worked out here, from this machine's local time, so the request always
    // names a day.
    request = {{"command", "log.summary"}, {"day", Utf8(w.Optional().value_or(Today()), "DAY")}};
  } else {
    throw UsageError("log: tables, records or summary, not \"" + what + "\"");
  }
  w.End();
  return Command(std::move(request));
}

// The file is read and the path checked while parsing, so faults in them are usage errors with
// exit code 2. A well-formed path that leads to nothing is found only by the job and gives 1,
// which lets a script tell the two apart.
Job Field(Words& w) {
  const std::string file = w.Next("the JSON file");
  const std::string path = w.Next("the path");
  w.End();
  const TModelJson json = ReadJson(file);
  // Read as the plug-in reads its answers: "Kassa.Shift", "Sale_items[0].Name".
  if (!quorvel::IsJsonPath(path))
    throw UsageError("field: \"" + path + "\" is not a path like Kassa.Shift or Sale_items[0].Name");
  return [json, path, file](const Plugin*) {
    const TModelJson* found = quorvel::FindJsonValue(json, path);
    if (found == nullptr) {
      std::cerr << "quorvel-host: " << file << " has no " << path << "\n";
      return kExitFailure;
    }
    const TModelJson& value = *found;
    // A string is printed bare, so a script gets Ok and not "Ok" in quotes. Other values are
    // printed as JSON: 12 as 12, null as null, and an object or array on one line.
    std::cout << (value.is_string() ? value.get<std::string>() : value.dump()) << std::endl;
    return 0;
  };
}

// Commands that go to a Quorvel_Command request without arguments.
Job Simple(Words& w, const char* command) {
  w.End();
  return Command({{"command", command}});
}

// Outcome of reading the command line: the work still to be done and what Main has to set up
// before it can run.
struct Parsed {
  Job job;
  bool needs_plugin = true;
  std::string waits_for;  // what the progress line names; empty: no progress line
};

// What each command waits for, as the progress line says it. The settings window shows itself, and
// handing over the token does not wait.
std::string WaitsFor(const std::string& command) {
  static const std::map<std::string, std::string> waits = {
      {"check", "the receipt"},
      {"copy", "the receipt's copy"},
      {"report", "the report"},
      {"cash", "the cash operation"},
      {"connect", "the connection check"},
      {"register", "the registration step"},
      {"refresh", "the token renewal through the terminal"},
      {"discover", "the terminal search"},
      {"validate", "the token validation"},
      {"journal", "the receipt journal"},
  };
  const auto found = waits.find(command);
  if (found != waits.end()) return found->second;
  // An empty text keeps Progress from showing a line. The commands not named in the table, such as
  // config, iak, log and command, get the general wording.
  return command == "settings" || command == "token" ? "" : "the plug-in's answer";
}

// Finds the command's parser and runs it at once. Wrong arguments are therefore reported even
// where the plug-in is not installed, and nothing has been sent to it by then.
Parsed ParseCommand(const std::string& name, std::vector<std::string> rest) {
  Words w(std::move(rest), name);
  static const std::map<std::string, std::function<Job(Words&)>> commands = {
      {"check", Check},
      {"copy", Copy},
      {"report", Report},
      {"cash", Cash},
      {"connect", Connect},
      {"settings", Settings},
      {"token", Token},
      {"command", RawCommand},
      {"config", Config},
      {"iak", Iak},
      {"register", Register},
      {"refresh", [](Words& words) { return Simple(words, "token.refresh"); }},
      {"discover", [](Words& words) { return Simple(words, "terminal.discover"); }},
      {"validate", [](Words& words) { return Simple(words, "token.validate"); }},
      {"log", Log},
      {"journal", Journal},
  };
  // Kept out of the table because it alone needs no plug-in; the entries there are all returned
  // with needs_plugin set.
  if (name == "field") return {Field(w), false, ""};
  const auto found = commands.find(name);
  if (found == commands.end()) throw UsageError("unknown command \"" + name + "\" (see --help)");
  return {found->second(w), true, WaitsFor(name)};
}

// The host's version and the plug-in's, which Quorvel_Command tells.
int PrintVersions(const std::string& library) {
  // Written before the plug-in is loaded, so the host's own version is still shown when loading it
  // fails.
  std::cout << "quorvel-host " << kHostVersion << "\n";
  const Plugin plugin(library);
  const std::string answer = plugin.Command(R"({"command":"version"})");
  const TModelJson json = ParseOrderedJson(answer);
  // The tests run from left to right and each relies on the one before: value() needs an object,
  // and [] on a constant object needs the key to exist.
  if (!json.is_object() || json.value("ok", false) != true || !json.contains("version") ||
      !json["version"].is_string()) {
    std::cerr << "quorvel-host: the plug-in " << plugin.Path() << " does not tell its version: " << answer
              << "\n";
    return kExitFailure;
  }
  std::cout << "plug-in " << json["version"].get<std::string>() << " (" << plugin.Path() << ")" << std::endl;
  return 0;
}

int Main(const std::vector<std::string>& args) {
  std::optional<std::string> library;
  std::optional<std::u16string> system_token;
  size_t i = 0;
  bool version = false;
  // Options end at the first word that does not begin with "-", so what follows the command's name
  // belongs to its parser. A lone "-" stands for standard input elsewhere and is not taken for an
  // option.
  for (; i < args.size() && args[i].rfind("-", 0) == 0 && args[i] != "-"; ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      std::cout << UsageText();
      return 0;
    }
    if (option == "--version") {
      // Only noted here, so that a --library given after --version still decides which plug-in is
      // asked.
      version = true;
      continue;
    }
    if (option != "--library" && option != "--system-token")
      throw UsageError("unknown option " + option + " (see --help)");
    if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
    if (option == "--library") {
      // The word after the option is taken as it stands, even when it begins with "-", and the
      // loop's own ++i then steps past it.
      library = args[++i];
    } else {
      system_token = TokenText(args[++i]);
    }
  }
  if (version) {
    if (i < args.size()) throw UsageError("--version takes no command");
    return PrintVersions(library.value_or(DefaultLibraryPath()));
  }
  if (i >= args.size()) throw UsageError("no command given (see --help)");
  const Parsed parsed =
      ParseCommand(args[i], {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()});
  // The job runs before the Ctrl+C watch is set up and the plug-in is loaded, so field works
  // without either.
  if (!parsed.needs_plugin) return parsed.job(nullptr);

  // The order of these four locals matters, as they are destroyed in reverse: the progress line
  // goes first, then the watch lets go of the plug-in, then the plug-in is released, and the watch
  // ends last. While the plug-in is still being loaded nothing is attached, so Ctrl+C then ends
  // the host at once.
  InterruptWatch watch;
  const Plugin plugin(library.value_or(DefaultLibraryPath()));
  const AttachedWhile attached(watch, &plugin);
  if (system_token) {
    // A refused token gives only a warning. The command still runs, and the exit code is that of
    // its own result.
    if (QUORVEL_HOST_EXPORT(plugin, Quorvel_SetSystemToken)(system_token->c_str()) != 1)
      std::cerr << "quorvel-host: warning: Quorvel_SetSystemToken refused the token\n";
  }
  const Progress progress(parsed.waits_for);
  return parsed.job(&plugin);
}

}  // namespace
}  // namespace quorvel::host

int main(int argc, char** argv) {
  using namespace quorvel::host;
  // Declared outside the try block so that it is still there when the handlers below write their
  // messages.
  const system::Console console;
  try {
    // An exception that leaves Main destroys its locals first, so the progress line is already
    // cleared when a handler prints. The handlers go from special to general: std::exception would
    // also catch a UsageError and give it the wrong exit code if it came first.
    return Main(system::Arguments(argc, argv));
  } catch (const UsageError& error) {
    std::cerr << "quorvel-host: " << error.what() << "\n";
    return kExitUsage;
  } catch (const LibraryError& error) {
    std::cerr << "quorvel-host: " << error.what() << "\n";
    return kExitLibrary;
  } catch (const std::exception& error) {
    std::cerr << "quorvel-host: " << error.what() << "\n";
    return kExitFailure;
  }
}
