// The command export against what a host may hand it, the settings and the API log.
#include <gmock/gmock.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "platform/clock.hpp"
#include "quorvel/version.h"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"
#include "transport/kassa_log.hpp"

namespace quorvel::testing {
namespace {

// Runs fn on a thread with a small stack, as a host's worker thread may have: a request that makes
// the export recurse once per nesting level would overflow it.
void OnSmallStack(std::function<void()> fn) {
  // Raw pthreads are used because std::thread gives no way to choose the stack size; 256 KiB is
  // set before the thread is created, as the size cannot change afterwards.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so this lambda captures nothing and gets fn
  // through its void pointer argument.
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  // A failed assertion returns from this helper before the join, so an uninitialised thread handle
  // is never joined.
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &fn), 0);
  // Joining before the return keeps fn, and whatever it captured by reference, alive for as long
  // as the thread uses them.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Requests go through RawCall as plain text, since many of them are not JSON at all and could not
// be built as a Json value. Each must come back as a well-formed answer with "ok" false and an
// error that contains the case's text.
TEST_F(CommandTest, EveryBadRequestGetsAClearErrorAndNoCrash) {
  struct Case {
    const char* name;
    std::string request;
    const char* error;  // a part of the error text that says what is wrong
  };
  // The brackets balance, so the text is valid JSON and only its depth can be the reason for the
  // refusal.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Here the braces are never closed and have no member names, so the text is both deep and
  // malformed; the expected error is the one for bad syntax.
  const std::string deep_inside = R"({"command":"help","x":)" + std::string(100000, '{');
  // Shared by the cash rows with a bad operation. Narrowed to 32 bits, 4294967297 would become 1
  // and pass as a deposit, and 18446744073709551615 would become -1, so the refusal has to look at
  // the number as it was written.
  constexpr const char* kCashOperation = "\"operation\": a whole number from 1 to 2 is expected";
  const Case cases[] = {
      {"empty", "", "empty"},
      {"blank", " \r\n", "empty"},
      {"cut short", "nul", "not valid JSON"},
      {"not closed", R"({"command":"help")", "not valid JSON"},
      {"two documents", R"({"command":"help"}{"command":"version"})", "expected end of input"},
      {"a document and more", "{\"command\":\"help\"}\n x", "expected end of input"},
      {"array", "[]", "JSON object"},
      {"number", "5", "JSON object"},
      {"no command", "{}", "\"command\""},
      {"command not a text", R"({"command":5})", "\"command\""},
      {"unknown command", R"({"command":"fly"})", "unknown command \"fly\""},
      {"invalid UTF-8", "{\"command\":\"help\xff\xfe\"}", "UTF-8"},
      {"lone surrogate in UTF-8", "{\"command\":\"\xed\xa0\x80\"}", "UTF-8"},
      {"deep nesting", deep, "64"},
      {"deep and unfinished", deep_inside, "not valid JSON"},
      {"misspelt member", R"({"command":"settings.list","reveals":true})", "\"reveals\""},
      {"member of another type", R"({"command":"settings.list","reveal":"yes"})", "\"reveal\""},
      {"missing name", R"({"command":"settings.get"})", "\"name\": is missing"},
      {"name not a text", R"({"command":"settings.get","name":1})", "\"name\": a text"},
      {"empty name", R"({"command":"settings.set","name":" ","value":"x"})", "\"name\""},
      {"unknown setting", R"({"command":"settings.set","name":"NOPE","value":"x"})", "\"NOPE\""},
      {"value not a text", R"({"command":"settings.set","name":"WEB","value":5})", "\"value\": a text"},
      {"report of two characters", R"({"command":"report","report":"XZ"})", "\"report\""},
      {"report empty", R"({"command":"report","report":""})", "\"report\""},
      // Only a deposit (1) or a withdrawal (2), checked before the number is narrowed.
      {"cash operation 0", R"({"command":"cash","operation":0,"sum":1})", kCashOperation},
      {"cash operation -1", R"({"command":"cash","operation":-1,"sum":1})", kCashOperation},
      {"cash operation 3", R"({"command":"cash","operation":3,"sum":1})", kCashOperation},
      {"cash operation 2^32 + 1", R"({"command":"cash","operation":4294967297,"sum":1})", kCashOperation},
      {"cash operation beyond int64", R"({"command":"cash","operation":18446744073709551615,"sum":1})",
       kCashOperation},
      {"cash operation fraction", R"({"command":"cash","operation":1.5,"sum":1})", kCashOperation},
      {"cash operation as text", R"({"command":"cash","operation":"1","sum":1})", kCashOperation},
      {"cash sum as text", R"({"command":"cash","operation":1,"sum":"10"})", "\"sum\""},
      {"cash sum beyond any number", R"({"command":"cash","operation":1,"sum":1e400})", "1e400"},
      {"check without request", R"({"command":"check"})", "\"request\""},
      {"check request not an object", R"({"command":"check","request":[]})", "\"request\""},
      {"check unknown declaration", R"({"command":"check","request":{},"declaration":"new"})",
       "\"declaration\""},
      {"check misspelt model member", R"({"command":"check","request":{"Produkt":[]}})", "request.Produkt"},
      {"check member of another type",
       R"({"command":"check","request":{"Product":[{"Name":"a"},{"Quantity":"1"}]}})",
       "request.Product[1].Quantity"},
      {"check newer member in the older declaration",
       R"({"command":"check","declaration":"older","request":{"RoundType":"1"}})", "request.RoundType"},
      {"copy of another type", R"({"command":"copy","request":{"FiscalNumber":1}})", "request.FiscalNumber"},
      {"token not a text", R"({"command":"token","token":null})", "\"token\""},
      {"day in another form", R"({"command":"log.tables","day":"01.05.2024"})", "yyyy-mm-dd"},
      {"day that leads elsewhere", R"({"command":"log.tables","day":"../../../etc/passwd"})", "yyyy-mm-dd"},
      {"day that does not exist", R"({"command":"log.tables","day":"2024-02-30"})", "yyyy-mm-dd"},
      {"day without a log", R"({"command":"log.tables","day":"1999-01-01"})", "no log file"},
      {"limit zero", R"({"command":"log.records","limit":0})", "\"limit\""},
      {"limit too large", R"({"command":"log.records","limit":1001})", "\"limit\""},
      {"offset negative", R"({"command":"log.records","offset":-1})", "\"offset\""},
      {"table the log has not", R"({"command":"log.records","table":"x\"; DROP TABLE \"LogApi_TQuorvel"})",
       "no table"},
      {"registration step with a member it does not take", R"({"command":"register.start","reveal":true})",
       "takes no member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    // The answer is filled on the small-stack thread and read only after OnSmallStack has joined
    // it, so the capture by reference needs no lock.
    OnSmallStack([&] { answer = RawCall(c.request.c_str()); });
    const Json parsed = Parse(answer);
    // The fallback is true, so an answer without an "ok" member fails here instead of passing as a
    // refusal.
    EXPECT_EQ(parsed.value("ok", true), false);
    // With no "error" member the search runs in an empty text and finds nothing, so a refusal that
    // gives no reason fails too.
    EXPECT_NE(parsed.value("error", "").find(c.error), std::string::npos) << parsed.value("error", "");
  }
  // A null pointer has its own call because Case keeps its request in a std::string, which cannot
  // hold one.
  EXPECT_NE(Parse(RawCall(nullptr)).value("error", "").find("null"), std::string::npos);
}

TEST_F(CommandTest, HelpListsEveryCommandOnce) {
  const Json answer = Ok({{"command", "help"}});
  std::vector<std::string> names;
  for (const Json& c : answer["commands"]) names.push_back(c["command"]);
  // The check runs one way: each name here must be in the help, but a command that only the help
  // knows does not fail the test. A new command has to be added to this list to be covered.
  for (const char* name : {"check",
                           "copy",
                           "report",
                           "cash",
                           "connect",
                           "token",
                           "version",
                           "settings.list",
                           "settings.get",
                           "settings.set",
                           "iak.set",
                           "iak.get",
                           "token.refresh",
                           "terminal.discover",
                           "token.validate",
                           "register.start",
                           "register.fetch",
                           "register.cancel",
                           "register.pending",
                           "register.state",
                           "log.tables",
                           "log.records",
                           "log.summary",
                           "version"}) {
    // A count of exactly 1 catches both a command left out of the help (0) and one listed twice
    // (2).
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
}

// The library answers the version its headers carry, part by part, and names the build.
TEST_F(CommandTest, VersionIsTheOneOfTheHeaders) {
  const Json answer = Ok({{"command", "version"}});
  EXPECT_EQ(answer["version"], QUORVEL_VERSION_TEXT);
  // The text must be the three numbers joined by dots, so a part changed without the text, or the
  // text without the part, fails.
  EXPECT_EQ(answer["version"], std::to_string(answer["major"].get<int>()) + "." +
                                   std::to_string(answer["minor"].get<int>()) + "." +
                                   std::to_string(answer["patch"].get<int>()));
  EXPECT_EQ(answer["major"], QUORVEL_VERSION_MAJOR);
  EXPECT_FALSE(answer["build"].get<std::string>().empty());
}

TEST_F(CommandTest, SettingsAreStoredByEitherNameAndSecretsShownOnlyWhenAsked) {
  EXPECT_EQ(Ok({{"command", "settings.list"}})["settings"], Json::object());  // nothing stored yet
  // The names are mixed on purpose: "URL" is a field name whose stored name is WEB, and "tout" is
  // a stored name in another letter case. The checks below read them back under other spellings.
  Ok({{"command", "settings.set"}, {"name", "URL"}, {"value", "http://127.0.0.1:1/"}});
  Ok({{"command", "settings.set"}, {"name", "tout"}, {"value", "5000"}});
  Ok({{"command", "settings.set"}, {"name", "Pas"}, {"value", "kassa-token-secret"}});
  Ok({{"command", "settings.set"}, {"name", "RTK"}, {"value", "refresh-secret"}});
  // Cyrillic letters, typographic quotes and a closing line break must all come back unchanged,
  // which shows that a value is not trimmed on its way in or out.
  Ok({{"command", "settings.set"}, {"name", "NAM"}, {"value", "ТОО «Ромашка»\r\n"}});

  // What the plug-in itself reads back from the store.
  EXPECT_EQ(ReadSetting(setting::URL), "http://127.0.0.1:1/");
  EXPECT_EQ(ReadSetting(setting::Timeout), "5000");
  EXPECT_EQ(ReadSetting(setting::Password), "kassa-token-secret");

  // A lower-case stored name finds what was written as "URL", and the answer gives the name in its
  // stored spelling.
  const Json web = Ok({{"command", "settings.get"}, {"name", "web"}});
  EXPECT_EQ(web["name"], "WEB");
  EXPECT_EQ(web["value"], "http://127.0.0.1:1/");
  EXPECT_EQ(Ok({{"command", "settings.get"}, {"name", "Name"}})["value"], "ТОО «Ромашка»\r\n");

  // The raw text is searched, not the parsed members, so a secret would be caught anywhere in the
  // answer. Both secret values contain the word "secret" for this purpose.
  const std::string masked = RawCall(R"({"command":"settings.list"})");
  EXPECT_EQ(masked.find("secret"), std::string::npos) << masked;
  const Json list = Parse(masked)["settings"];
  EXPECT_EQ(list["Pas"], "***");
  EXPECT_EQ(list["RTK"], "***");
  EXPECT_EQ(list["TOUT"], "5000");
  EXPECT_FALSE(list.contains("BookMark"));  // the store's own marker is no setting
  EXPECT_EQ(Ok({{"command", "settings.get"}, {"name", "Password"}})["value"], "***");
  EXPECT_EQ(Ok({{"command", "settings.get"}, {"name", "KTK"}})["value"], "");  // not set: nothing to hide

  const Json revealed = Ok({{"command", "settings.list"}, {"reveal", true}})["settings"];
  EXPECT_EQ(revealed["Pas"], "kassa-token-secret");
  EXPECT_EQ(revealed["RTK"], "refresh-secret");
  EXPECT_EQ(Ok({{"command", "settings.get"}, {"name", "Pas"}, {"reveal", true}})["value"],
            "kassa-token-secret");
}

// Every name of the one list of settings can be written and read back through the export, under its
// stored name and, for the settings record's fields, its field name; a secret shows only when asked.
TEST_F(CommandTest, EverySettingOfTheListIsSetAndReadBackThroughTheExport) {
  for (const TSettingName& known : kSettingNames) {
    const std::string stored(known.Stored);
    SCOPED_TRACE(stored);
    std::vector<std::string> names = {stored};
    // An entry with an empty Field has no second name and is tried under its stored name alone.
    if (!known.Field.empty()) names.emplace_back(known.Field);
    for (const std::string& name : names) {
      // The values that are whole numbers get one; any other takes any text.
      const bool number = known.Stored == setting::Timeout || known.Stored == setting::LogKeepDays;
      // The value depends on the name used, so the second round cannot pass by reading what the
      // first one left. For the time-out, "TOUT" gives 1004 and "Timeout" gives 1007, both whole
      // numbers that the setting accepts.
      const std::string value = number ? std::to_string(1000 + name.size()) : "value of " + name;
      // Whichever name was used, the answer carries the stored one.
      EXPECT_EQ(Ok({{"command", "settings.set"}, {"name", name}, {"value", value}})["name"], stored);
      const Json revealed = Ok({{"command", "settings.get"}, {"name", name}, {"reveal", true}});
      EXPECT_EQ(revealed["name"], stored);
      EXPECT_EQ(revealed["value"], value);
      EXPECT_EQ(Ok({{"command", "settings.get"}, {"name", name}})["value"], known.Secret ? "***" : value);
      // The plug-in itself reads what was set (the integrator key stays scrambled in the store).
      if (stored != setting::IntegratorKey) {
        EXPECT_EQ(ReadSetting(known.Stored), value);
      }
    }
  }
  // Each setting was written under up to two names, yet the listing must hold one entry per
  // setting; an alias stored as a value of its own would make it longer.
  EXPECT_EQ(Ok({{"command", "settings.list"}})["settings"].size(), std::size(kSettingNames));
}

// A value whose setting has a shape of its own is refused in any other, and the stored one stays.
TEST_F(CommandTest, AValueOfTheWrongShapeIsRefusedAndTheStoredOneStays) {
  // Both settings start with a valid value, so that a refusal has something to leave untouched.
  Ok({{"command", "settings.set"}, {"name", "TOUT"}, {"value", "3000"}});
  Ok({{"command", "settings.set"}, {"name", "LGD"}, {"value", "30"}});
  const struct {
    const char* name;
    const char* value;
    const char* refusal;  // empty: taken
  } cases[] = {
      {"TOUT", "abc", "\"value\": TOUT is the time-out in milliseconds, a whole number above 0, not \"abc\""},
      {"Timeout", "0", "TOUT is the time-out in milliseconds"},
      {"tout", "-5", "TOUT is the time-out"},
      {"TOUT", "1.5", "TOUT is the time-out"},
      {"TOUT", " 4000", "TOUT is the time-out"},
      {"TOUT", "99999999999", "TOUT is the time-out"},
      {"LGD", "a week", "LGD is how many days of the API log are kept, a whole number (0 keeps every day)"},
      {"LGD", "-1", "LGD is how many days"},
      {"TOUT", "4000", ""},
      {"LGD", "0", ""},
      {"LGD", "365", ""},
      {"TOUT", "", ""},  // back to the default
  };
  // What the store should hold after each row, keyed by stored name. It changes only when a row is
  // taken: the refused TOUT rows must all still read 3000, and the row with "4000" moves it on.
  std::map<std::string, std::string> stored = {{"TOUT", "3000"}, {"LGD", "30"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = \"" + c.value + "\"");
    // Rows spell the time-out as TOUT, tout or Timeout, while the model knows it only as TOUT; the
    // first letter is enough to tell it from LGD.
    const std::string name = c.name[0] == 'L' ? "LGD" : "TOUT";
    if (*c.refusal == '\0') {
      Ok({{"command", "settings.set"}, {"name", c.name}, {"value", c.value}});
      stored[name] = c.value;
    } else {
      EXPECT_THAT(Error({{"command", "settings.set"}, {"name", c.name}, {"value", c.value}}),
                  ::testing::HasSubstr(c.refusal));
    }
    // Read back after every row, taken or refused, so a value that was stored in spite of its
    // refusal shows at the row that did it.
    EXPECT_EQ(Ok({{"command", "settings.get"}, {"name", name}})["value"], stored[name]);
  }
}

// As the library starts, the API log's day files older than the kept days go: 180 days unless LGD says
// otherwise, every file with LGD 0; today's file stays whatever LGD says.
TEST_F(CommandTest, TheLibrarysStartRemovesTheDayFilesOlderThanTheKeptDays) {
  using namespace std::chrono;
  const std::filesystem::path folder = home_.Path() / "Documents" / "Tolvane_logs";
  // Gives the path of the log file for the local calendar day the given number of days back.
  // std::tm counts years from 1900 and months from 0, so 124 and 4 have to become 2024 and 5
  // before they make a date.
  const auto day_file = [&](int days_ago) {
    const std::time_t at = system_clock::to_time_t(system_clock::now() - days(days_ago));
    std::tm local{};
    localtime_r(&at, &local);
    return folder / DayLogFileName(year_month_day(year(local.tm_year + 1900), month(local.tm_mon + 1),
                                                  day(local.tm_mday)));
  };
  // The rows share one home folder and no row clears LGD, so the row without it must stay first.
  // The ages sit on both sides of the limits: with the default 180 days, 179 stays and 181 goes;
  // with LGD 1 even yesterday's file goes.
  const struct {
    const char* keep;  // LGD
    std::vector<int> gone;
  } cases[] = {
      {nullptr, {181, 400}},
      {"0", {}},
      {"30", {31, 179, 181, 400}},
      {"1", {1, 31, 179, 181, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep == nullptr ? "LGD not set" : std::string("LGD ") + c.keep);
    if (c.keep != nullptr) Ok({{"command", "settings.set"}, {"name", "LGD"}, {"value", c.keep}});
    // All five files are written again for each row, because the row before may have removed some
    // of them.
    for (const int days_ago : {1, 31, 179, 181, 400}) std::ofstream(day_file(days_ago)) << "x";
    // The removal happens as the library starts, so the files and LGD must be in place before it
    // is loaded again.
    Reload();
    for (const int days_ago : {1, 31, 179, 181, 400}) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), days_ago) != c.gone.end();
      // The two flags must differ: a file either exists or is expected to be gone. This catches a
      // file wrongly kept as well as one wrongly removed.
      EXPECT_NE(std::filesystem::exists(day_file(days_ago)), gone) << days_ago << " days ago";
    }
    // The test writes no file for day 0, so this one comes from the library itself.
    EXPECT_TRUE(std::filesystem::exists(day_file(0)));
  }
}

// The README's table of settings names exactly the values of the list, each once.
TEST(SettingNames, TheReadmeTableListsEveryNameOfTheList) {
  std::ifstream readme(QUORVEL_SOURCE_DIR "/README.md");
  ASSERT_TRUE(readme) << "README.md not found";
  std::string line;
  // Skips to the heading. If the heading is not there, the loop reads to the end, the list stays
  // empty and the final comparison fails.
  while (std::getline(readme, line) && line != "## Settings values") {
  }
  std::vector<std::string> listed;
  bool in_table = false;
  while (std::getline(readme, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this asks
    // whether the line begins with a bar. Text between the heading and the table is skipped; the
    // first such line after the table ends the reading.
    if (line.rfind("|", 0) != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    // The first cell lies between the first two bars: "| `WEB` | address |" gives " `WEB` ". Names
    // in backticks in later cells are not counted.
    const std::string first = line.substr(1, line.find('|', 1) - 1);
    // Takes every backticked name of the cell, so a row may list several. A cell without
    // backticks, as in a header or rule row, adds nothing.
    for (size_t open = first.find('`'); open != std::string::npos; open = first.find('`', open + 1)) {
      const size_t close = first.find('`', open + 1);
      if (close == std::string::npos) break;
      listed.push_back(first.substr(open + 1, close - open - 1));
      // Moving on to the closing backtick makes the next search start behind it; otherwise that
      // backtick would be taken for the opening of another name.
      open = close;
    }
  }
  std::vector<std::string> expected;
  for (const TSettingName& known : kSettingNames) expected.emplace_back(known.Stored);
  // Sorting makes the order of the rows irrelevant but keeps duplicates, so a name listed twice
  // still fails, which a set would hide.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

TEST_F(CommandTest, IntegratorKeyIsStoredScrambledAndShownOnlyWhenAsked) {
  // The whole answer is compared, so a key that is not set must be reported without any "value"
  // member.
  EXPECT_EQ(Ok({{"command", "iak.get"}}), (Json{{"ok", true}, {"set", false}}));
  Ok({{"command", "iak.set"}, {"value", "integrator-key-secret"}});

  // ReadSetting returns the text as it is stored, still scrambled; the export's own commands
  // further down give the key back in plain form.
  const std::string stored = ReadSetting(setting::IntegratorKey);
  EXPECT_EQ(stored.find("integrator-key-secret"), std::string::npos);
  EXPECT_EQ(UnscrambleHex(stored, kIntegratorPassphrase), "integrator-key-secret");

  const std::string answer = RawCall(R"({"command":"iak.get"})");
  // Without "reveal" the answer says only that a key is set: the exact comparison leaves no room
  // for a "value" member, not even a masked one.
  EXPECT_EQ(Parse(answer), (Json{{"ok", true}, {"set", true}}));
  EXPECT_EQ(RawCall(R"({"command":"settings.list"})").find("integrator-key-secret"), std::string::npos);
  EXPECT_EQ(Ok({{"command", "iak.get"}, {"reveal", true}})["value"], "integrator-key-secret");
  EXPECT_EQ(Ok({{"command", "settings.get"}, {"name", "IAK"}, {"reveal", true}})["value"],
            "integrator-key-secret");
}

// A day's log written by a writer with a clock of its own, so every time stamp is known.
class CommandLogTest : public CommandTest {
 protected:
  // Time moves only when the test sets it or something sleeps, and a sleep moves it without
  // waiting. Monotonic stays at its zero point, so the durations expected in the summary can only
  // come from the time stamps that Now gives.
  class FixedClock final : public platform::IClock {
   public:
    std::chrono::system_clock::time_point Now() const override { return now; }
    std::chrono::steady_clock::time_point Monotonic() const override { return {}; }
    void Sleep(std::chrono::milliseconds duration) override { now += duration; }
    std::chrono::system_clock::time_point now;
  };

  // Writes a fixed day of 31 records whose ids, times and outcomes the test below relies on; a
  // record added or moved here changes the ids, page contents and summary counts there.
  void WriteDay() {
    auto clock = std::make_shared<FixedClock>();
    // 2024-05-01 10:00 local time.
    std::tm local{};
    // The year counts from 1900 and the month from 0. A tm_isdst of -1 lets mktime find out
    // whether summer time applies, so the hour is 10 in any time zone.
    local.tm_year = 124, local.tm_mon = 4, local.tm_mday = 1, local.tm_hour = 10, local.tm_isdst = -1;
    clock->now = std::chrono::system_clock::from_time_t(std::mktime(&local));
    platform::SetClock(clock);
    {
      // The log lives in a block of its own so that it is destroyed, and writes its closing
      // record, while the fixed clock is still in place.
      TKassaLog log;
      log.SetTable("TQuorvel");
      // Sets the time as a distance from 10:00, not from the previous call, so each stamp can be
      // read off its own line.
      const auto at = [&](int ms) {
        clock->now =
            std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(ms);
      };
      // The start line is record 1, so exchange i has its request at id 2 + 2i and its answer at 3
      // + 2i. The last one, i = 11, asks at 10:01:50.000 with id 24 and is answered 210 ms later.
      for (int i = 0; i < 12; ++i) {
        at(i * 10000);
        log.AddLogApi("GET", "URL: http://127.0.0.1:9/api/v1/shift/get-shift-list/?from=1\r\n", "");
        at(i * 10000 + 100 + i * 10);  // 100 ms, 110 ms, ... 210 ms
        // One answer denied, one from before the log kept statuses.
        log.AddLogApi("IN", i == 3 ? "HTTP 401" : i == 5 ? "" : "HTTP 200", R"({"data":[]})");
      }
      at(200000);
      log.AddLogApi("POST", "URL: http://127.0.0.1:9/api/v1/receipt/create_new_receipt/\r\n", "{}");
      at(200050);
      // This failure carries both a transport code and a status, so the summary counts it under
      // 10006 and under 503.
      log.AddLogApi("FAIL", "10006 HTTP 503", "EHTTPServerError: 503 Service Unavailable");
      at(205000);
      log.AddLogApi("GET", "URL: http://127.0.0.1:9/api/v1/shift/get-shift-list/\r\n", "");
      at(205020);
      // With no status in its detail, this failure counts under its transport code only.
      log.AddLogApi("FAIL", "10005", "EHTTPConnectError: Could not connect to server");
      at(206000);
      // The last request gets neither an answer nor a failure; it is the one that "no_record"
      // counts.
      log.AddLogApi("GET", "URL: http://127.0.0.1:9/api/v1/shift/get-shift-list/\r\n", "");
    }
    platform::SetClock(nullptr);
  }
};

TEST_F(CommandLogTest, ReadsADaysTablesRecordsAndSummary) {
  WriteDay();
  const Json day = {{"day", "2024-05-01"}};
  Json request = day;
  request["command"] = "log.tables";
  const Json tables = Ok(request);
  EXPECT_EQ(tables["tables"], Json::array({"LogApi_TQuorvel"}));
  // The file's size, as a monitor of the log's growth reads it.
  EXPECT_GT(tables["bytes"].get<int64_t>(), 0) << tables.dump();

  // The newest records, oldest of them first; the offset skips the newest. The day holds 31 records:
  // the start line, 29 of exchanges and "Destroy library".
  struct RecordsCase {
    int limit, offset;
    std::vector<int64_t> ids;
  };
  // With 31 records, offset 29 skips ids 31 down to 3 and leaves 1 and 2. A limit larger than what
  // is left gives a shorter page, and an offset past the first record gives an empty one, not an
  // error.
  const RecordsCase cases[] = {
      {3, 0, {29, 30, 31}}, {2, 1, {29, 30}}, {2, 29, {1, 2}}, {5, 30, {1}}, {1, 31, {}}};
  for (const RecordsCase& c : cases) {
    request = day;
    request["command"] = "log.records";
    request["limit"] = c.limit;
    request["offset"] = c.offset;
    const Json page = Ok(request)["records"];
    std::vector<int64_t> ids;
    for (const Json& record : page) ids.push_back(record["id"]);
    EXPECT_EQ(ids, c.ids) << "limit " << c.limit << ", offset " << c.offset;
  }
  request = day;
  request["command"] = "log.records";
  request["limit"] = 2;
  request["offset"] = 29;
  const Json records = Ok(request)["records"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["method"], "INFO");
  EXPECT_EQ(records[1]["id"], 2);
  EXPECT_EQ(records[1]["dt"], "2024-05-01 10:00:00.000");
  EXPECT_EQ(records[1]["method"], "GET");
  EXPECT_EQ(records[1]["detail"], "URL: http://127.0.0.1:9/api/v1/shift/get-shift-list/?from=1\r\n");
  EXPECT_EQ(records[1]["message"], "");
  // One step less than before moves the page to ids 2 and 3, so its second record is the answer to
  // the first request.
  request["offset"] = 28;
  const Json answer = Ok(request)["records"];
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[1]["method"], "IN");
  EXPECT_EQ(answer[1]["detail"], "HTTP 200");
  EXPECT_EQ(answer[1]["message"], R"({"data":[]})");

  request = day;
  request["command"] = "log.summary";
  const Json summary = Ok(request);
  // The 14 are the twelve exchanges of the loop and the two later GETs. The loop's requests end in
  // "?from=1" and the later ones do not, yet both count under one path, so the query is left out.
  EXPECT_EQ(summary["requests"],
            (Json{{"/api/v1/shift/get-shift-list/", 14}, {"/api/v1/receipt/create_new_receipt/", 1}}));
  // Of the loop's twelve answers one is 401, one has no status and counts as "unknown", and ten
  // are 200; the 503 comes from the failed POST.
  EXPECT_EQ(summary["answers_per_status"], (Json{{"200", 10}, {"401", 1}, {"503", 1}, {"unknown", 1}}));
  EXPECT_EQ(summary["failures_per_transport_code"], (Json{{"10005", 1}, {"10006", 1}}));
  EXPECT_EQ(summary["no_record"], 1);
  EXPECT_FALSE(summary.contains("note"));
  // Fourteen requests have a duration: 100 to 210 ms in the loop, then 50 and 20 ms for the two
  // failures. Only the ten longest are listed.
  ASSERT_EQ(summary["slowest"].size(), 10u);
  EXPECT_EQ(summary["slowest"][0], (Json{{"id", 24},
                                         {"dt", "2024-05-01 10:01:50.000"},
                                         {"method", "GET"},
                                         {"path", "/api/v1/shift/get-shift-list/"},
                                         {"duration_ms", 210},
                                         {"status", "200"},
                                         {"transport_code", nullptr}}));
  // Ten entries in steps of 10 ms run from 210 down to 120, so the loop's two quickest exchanges
  // and both failures fall outside the list.
  EXPECT_EQ(summary["slowest"][9]["duration_ms"], 120);
}

}  // namespace
}  // namespace quorvel::testing
