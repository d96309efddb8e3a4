// The operations through the command export, against the emulated service and terminal: what a host
// in another language sees of a till's day.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "client/receipt_journal.hpp"
#include "client_fixture.hpp"
#include "command_fixture.hpp"
#include "counting_vfs.hpp"
#include "emulator.hpp"
#include "scoped_env.hpp"
#include "settings/settings_store.hpp"

namespace quorvel::testing {
namespace {

class CommandOperationsTest : public CommandTest {
 protected:
  static emulator::Options Options() {
    emulator::Options options;
    options.terminal_host = OwnLoopback(3);
    options.polls_before_final = 0;  // no real pause between status polls
    return options;
  }
  void SetUp() override {
    emu_.Start();
    CommandTest::SetUp();
  }

  // The settings of a till on the emulated service, stored as a host would through the export.
  void Provision(const std::string& url) {
    const std::pair<const char*, std::string> values[] = {{"URL", url},
                                                          {"Password", token_},
                                                          {"ZNK", emu_.options().identity.terminal_id},
                                                          {"TOUT", "3000"},
                                                          {"SCN", "0"}};
    for (const auto& [name, value] : values)
      Ok({{"command", "settings.set"}, {"name", name}, {"value", value}});
  }

  // What a registration needs besides the till's settings.
  void ProvisionRegistration() {
    const std::pair<const char*, std::string> values[] = {
        {"PIN", OwnLoopback(3)}, {"NAM", "ТОО «Тест»"}, {"BIN", emu_.options().identity.bin}};
    for (const auto& [name, value] : values)
      Ok({{"command", "settings.set"}, {"name", name}, {"value", value}});
    Ok({{"command", "iak.set"}, {"value", emu_.options().integrator_api_key}});
    Ok({{"command", "token"}, {"token", "system-token-1"}});
  }
  std::size_t Requests(Role role, std::string_view prefix) const {
    std::size_t n = 0;
    for (const emulator::HttpRequest& r : emu_.Journal(role)) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }

  static Json Sale() {
    return {{"OperationType", 2},
            {"Product", {{{"Name", "Хлеб"}, {"Quantity", 2}, {"Price", 150.5}}}},
            {"Payment", {{{"PaymentType", 0}, {"Summ", 301}}}}};
  }
  Json Result(const Json& request) {
    Json answer = Ok(request);
    return answer.contains("result") ? answer["result"] : Json();
  }

  emulator::Emulator emu_{Options()};
  std::string token_ = emu_.MintKassaToken();
};

TEST_F(CommandOperationsTest, ATillsDayThroughTheCommandExport) {
  Provision(emu_.ServiceUrl());
  const Json check = Result({{"command", "check"}, {"request", Sale()}});
  ASSERT_EQ(check["Status"], "Ok") << check.dump();
  EXPECT_FALSE(check["Check_number"].get<std::string>().empty());
  EXPECT_EQ(check["Sale_items"][0]["Name"], "Хлеб");
  const Json older = Result({{"command", "check"}, {"request", Sale()}, {"declaration", "older"}});
  EXPECT_EQ(older["Status"], "Ok") << older.dump();

  const Json copy = Result(
      {{"command", "copy"},
       {"request", {{"FiscalNumber", check["TransactionId"]}, {"ShirtNumber", check["Kassa"]["Shift"]}}}});
  EXPECT_EQ(copy["Status"], "Ok") << copy.dump();
  EXPECT_FALSE(copy["Qr_data"].get<std::string>().empty());

  const Json cash = Result({{"command", "cash"}, {"operation", 1}, {"sum", 500}, {"ext", "drawer"}});
  EXPECT_EQ(cash["Status"], "Ok") << cash.dump();
  EXPECT_EQ(cash["DocumentTypeStr"], "Deposit");
  const Json x = Result({{"command", "report"}, {"report", "X"}});
  EXPECT_EQ(x["Status"], "Ok") << x.dump();

  // The login's result carries the kassaToken: shown only when asked for.
  const std::string connect = RawCall(R"({"command":"connect"})");
  EXPECT_EQ(connect.find(token_), std::string::npos) << connect;
  EXPECT_EQ(Parse(connect)["result"]["Status"], "Ok") << connect;
  EXPECT_EQ(Parse(connect)["result"]["Token"], "***");
  EXPECT_EQ(Result({{"command", "connect"}, {"reveal", true}})["Token"], token_);

  // Every exchange is in the day's log, and the summary counts what the service received.
  const Json summary = Ok({{"command", "log.summary"}});
  std::map<std::string, int64_t> received;
  for (const emulator::HttpRequest& r : emu_.Journal(Role::kService)) {
    // The log names a resource as the client does, its receipt id still a placeholder.
    std::string path = r.path;
    for (const std::string prefix : {"/api/v1/receipt/status/", "/api/v1/receipt/print/"}) {
      if (path.rfind(prefix, 0) == 0) path = prefix + "{id}/";
    }
    ++received[path];
  }
  std::map<std::string, int64_t> counted;
  for (const auto& [path, count] : summary["requests"].items()) counted[path] = count;
  EXPECT_EQ(counted, received);
  // Every one of them answered 200: the day went without a refusal or a failure.
  EXPECT_EQ(summary["answers_per_status"], (Json{{"200", emu_.Journal(Role::kService).size()}}));
  EXPECT_EQ(summary["failures_per_transport_code"], Json::object());
  EXPECT_EQ(summary["no_record"], 0);
  ASSERT_EQ(summary["slowest"].size(), 10u);
  EXPECT_GE(summary["slowest"][0]["duration_ms"], summary["slowest"][9]["duration_ms"]);

  // The whole day starts with the start line; a limit gives its newest records.
  const Json all = Ok({{"command", "log.records"}, {"limit", 1000}})["records"];
  ASSERT_GT(all.size(), 3u);
  EXPECT_EQ(all[0]["method"], "INFO");
  EXPECT_EQ(all[0]["message"].get<std::string>().rfind("Start library; plugin=TQuorvel; ", 0), 0u);
  const Json newest = Ok({{"command", "log.records"}, {"limit", 3}})["records"];
  EXPECT_EQ(newest, Json(std::vector<Json>(all.end() - 3, all.end())));
}

// The result's payment sum is the host's total less its change, rounded to the kopeck as every money sum
// of the result is: a total a host computed below a kopeck reads as the receipt's own, whole kopecks.
TEST_F(CommandOperationsTest, TheResultsPaymentSumIsRoundedToTheKopeck) {
  Provision(emu_.ServiceUrl());
  struct Case {
    double total, change;  // as the host's JSON gives them
    const char* summ;
  };
  const Case cases[] = {
      {10.005, 0, "10.01"},
      {1.005, 0, "1.01"},        // the double below 1.005: times 100 in binary it is 100.49999999999999
      {20.01, 10.005, "10.01"},  // rounded as one sum, not each on its own (20.01 - 10.01)
      {0.004, 0, "0"},
      {301, 0, "301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.total << " - " << c.change);
    Json sale = Sale();
    sale["TotalSumm"] = c.total;
    sale["Change"] = c.change;
    const Json check = Result({{"command", "check"}, {"request", sale}});
    ASSERT_EQ(check["Status"], "Ok") << check.dump();
    EXPECT_EQ(check["Payments"]["Summ"], c.summ);
  }
}

// A host without a display (a service, a till on a terminal) runs its receipts without Qt: the
// windows module and Qt never enter its process.
TEST_F(CommandOperationsTest, AHeadlessHostNeverMapsQt) {
  ScopedEnv headless({{"QUORVEL_UI", std::nullopt},
                      {"DISPLAY", std::nullopt},
                      {"WAYLAND_DISPLAY", std::nullopt},
                      {"QT_QPA_PLATFORM", std::nullopt}});
  // Run alone (as CTest runs each test) the process holds no Qt before. Run after a test that showed
  // windows, Qt stays from that one, and a process holding Qt may be a host that runs Qt widgets: the
  // plug-in then asks its windows module, but still adds no Qt library.
  const std::set<std::string> qt_before = MappedFiles("libQt");
  Reload();
  Provision(emu_.ServiceUrl());
  const Json check = Result({{"command", "check"}, {"request", Sale()}});
  EXPECT_EQ(check["Status"], "Ok") << check.dump();
  EXPECT_TRUE(Mapped("libquorvel.so"));
  if (qt_before.empty()) {
    EXPECT_FALSE(Mapped("libquorvel-qt.so"));
  }
  EXPECT_EQ(MappedFiles("libQt"), qt_before);
}

TEST_F(CommandOperationsTest, AServiceThatCannotBeReachedFailsTheReceiptWith10005AndShowsInTheSummary) {
  Provision("http://127.0.0.1:1");
  const Json check = Result({{"command", "check"}, {"request", Sale()}});
  EXPECT_EQ(check["Status"], "Error");
  EXPECT_EQ(check["ErrorCode"], "10005");
  // Each attempt logged its failure: nothing reached the service.
  const Json summary = Ok({{"command", "log.summary"}});
  const Json attempts = summary["requests"]["/api/v1/shift/get-shift-list/"];
  ASSERT_TRUE(attempts.is_number()) << summary.dump();
  EXPECT_GE(attempts, 1);
  EXPECT_EQ(summary["requests"].size(), 1u) << summary.dump();
  EXPECT_EQ(summary["answers_per_status"], Json::object());
  EXPECT_EQ(summary["failures_per_transport_code"], (Json{{"10005", attempts}}));
  EXPECT_EQ(summary["no_record"], 0);
  EXPECT_EQ(summary["slowest"][0]["transport_code"], "10005");
}

TEST_F(CommandOperationsTest, TheTerminalsTokensRenewedAndTheTerminalFound) {
  Provision(emu_.ServiceUrl());
  const emulator::IssuedTokens issued = emu_.MintTokens();
  Ok({{"command", "settings.set"}, {"name", "RTK"}, {"value", issued.refresh_token}});
  Ok({{"command", "settings.set"}, {"name", "PIN"}, {"value", OwnLoopback(3)}});
  Ok({{"command", "iak.set"}, {"value", emu_.options().integrator_api_key}});
  EXPECT_EQ(Ok({{"command", "token"}, {"token", "system-token-1"}})["result"], 1);

  const std::string refresh = RawCall(R"({"command":"token.refresh"})");
  const std::string renewed = ReadSetting(setting::KassaToken);
  ASSERT_FALSE(renewed.empty());
  EXPECT_EQ(refresh.find(renewed), std::string::npos) << refresh;
  const Json result = Parse(refresh)["result"];
  EXPECT_EQ(result["Status"], "Ok") << refresh;
  EXPECT_EQ(result["ErrorMessage"], "Токены обновлены");
  EXPECT_EQ(result["Token"], "***");
  // The scheme is confirmed by a device check that carries nothing secret, then the refresh goes.
  const auto terminal = emu_.Journal(Role::kTerminal);
  ASSERT_EQ(terminal.size(), 2u);
  EXPECT_EQ(terminal[0].path, "/v2/deviceinfo");
  EXPECT_FALSE(terminal[0].Header("integratorSystemToken").has_value());
  EXPECT_EQ(terminal[1].Header("integratorSystemToken"), "system-token-1");

  const Json found = Result({{"command", "terminal.discover"}});
  EXPECT_EQ(found["Status"], "Ok") << found.dump();
  EXPECT_EQ(found["Token"], OwnLoopback(3));
}

TEST_F(CommandOperationsTest, RegistrationThroughTheCommandExport) {
  Provision(emu_.ServiceUrl());
  ProvisionRegistration();
  Ok({{"command", "settings.set"}, {"name", "Password"}, {"value", ""}});

  struct Step {
    const char* command;
    std::function<void()> before;
    std::string status;
    std::string message;  // a prefix of ErrorMessage
  };
  const Step steps[] = {
      {"register.state", nullptr, "Ok", "Интеграция не зарегистрирована"},
      {"register.fetch", nullptr, "Error", "Запрос на подтверждение ещё не отправлен"},
      {"register.start", nullptr, "Ok", "Запрос отправлен. Руководитель должен подтвердить"},
      {"register.pending", nullptr, "Ok", "Запрос отправлен "},
      {"register.fetch", nullptr, "Error", "Руководитель ещё не подтвердил запрос"},
      {"register.fetch", [this] { emu_.Decide(emulator::Decision::kApprove); }, "Ok",
       "Интеграция зарегистрирована"},
      {"register.pending", nullptr, "Ok", ""},
      {"register.state", nullptr, "Ok", "Зарегистрирована, токен действителен до 20"},
      {"register.cancel", nullptr, "Ok", ""},
      {"token.validate", nullptr, "Error", "Не настроен сервис валидации токена учётной системы"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    if (step.before) step.before();
    const Json answer = Ok({{"command", step.command}});
    const Json& result = answer["result"];
    EXPECT_EQ(result["Status"], step.status) << answer.dump();
    EXPECT_EQ(result["ErrorMessage"].get<std::string>().rfind(step.message, 0), 0u) << answer.dump();
  }
  EXPECT_EQ(Ok({{"command", "register.state"}})["registered"], true);
  // The tokens it brought serve the till.
  const Json check = Result({{"command", "check"}, {"request", Sale()}});
  EXPECT_EQ(check["Status"], "Ok") << check.dump();
}

// The terminal issues the kassaToken once, on the registration: an answer that brings it with empty
// companions still registers the till, keeps the companions stored before and says in the log which
// values it kept.
TEST_F(CommandOperationsTest, ARegistrationWhoseCompanionsComeEmptyStillStoresTheKassaToken) {
  Provision(emu_.ServiceUrl());
  ProvisionRegistration();
  const std::pair<const char*, const char*> before[] = {
      {"Password", ""}, {"RTK", "rt-before"}, {"ATK", "at-before"}, {"KFN", "KFN-before"}};
  for (const auto& [name, value] : before)
    Ok({{"command", "settings.set"}, {"name", name}, {"value", value}});
  emu_.SetCompanions(emulator::Companions::kEmpty);

  EXPECT_EQ(Result({{"command", "register.start"}})["Status"], "Ok");
  ASSERT_TRUE(emu_.Decide(emulator::Decision::kApprove));
  const Json fetched = Result({{"command", "register.fetch"}});
  EXPECT_EQ(fetched["Status"], "Ok") << fetched.dump();
  EXPECT_EQ(fetched["ErrorMessage"], "Интеграция зарегистрирована");
  EXPECT_EQ(Ok({{"command", "register.state"}})["registered"], true);
  const std::string kassa_token = ReadSetting(setting::KassaToken);
  EXPECT_FALSE(kassa_token.empty());
  EXPECT_EQ(ReadSetting(setting::RefreshToken), "rt-before");
  EXPECT_EQ(ReadSetting(setting::AccessToken), "at-before");
  EXPECT_EQ(ReadSetting(setting::FactoryNumber), "KFN-before");
  const Json records = Ok({{"command", "log.records"}, {"limit", 1000}})["records"];
  const auto warned = std::find_if(records.begin(), records.end(), [](const Json& r) {
    return r["method"] == "WARN" && r["message"] == "RTK, RTE, ATK, ATE, KFN";
  });
  EXPECT_NE(warned, records.end()) << records.dump();

  // The till's next receipt goes with that kassaToken.
  emu_.ClearJournal();
  const Json check = Result({{"command", "check"}, {"request", Sale()}});
  EXPECT_EQ(check["Status"], "Ok") << check.dump();
  const auto service = emu_.Journal(Role::kService);
  ASSERT_FALSE(service.empty());
  EXPECT_EQ(service.back().Header("X-Kassa-Auth-Token"), kassa_token);
}

// A registration, search, validation or token renewal step asked for while another operation runs or
// waits is refused at once, and its body never runs later: once the first operation is over and the
// plug-in unloaded (which waits for every body), the terminal and the validation service have seen
// nothing from it.
// The state of the registration, read from the store, is answered meanwhile.
TEST_F(CommandOperationsTest, ARegistrationStepWhileAnotherOperationRunsIsRefusedAndNeverRuns) {
  constexpr auto kBusy = std::chrono::milliseconds(1500);
  constexpr const char* kReceipt = "/api/v1/receipt/create_new_receipt/";
  constexpr const char* kRegister = "/v3/register";
  struct Case {
    const char* name;
    Role role;           // the party that keeps the first operation busy
    const char* path;    // with its answer to this request
    const char* first;   // the first operation's command
    bool give_up_wait;   // its wait given up: only its body still holds the client
    const char* result;  // its status once over
  };
  const Case cases[] = {
      {"a receipt in its wait", Role::kService, kReceipt, "check", false, "Ok"},
      {"a receipt whose wait was given up", Role::kService, kReceipt, "check", true, "Error"},
      {"another registration step", Role::kTerminal, kRegister, "register.start", false, "Ok"},
  };
  Provision(emu_.ServiceUrl());
  Ok({{"command", "settings.set"}, {"name", "KTK"}, {"value", token_}});  // a registered till
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (library_ == nullptr) CommandTest::SetUp();
    ProvisionRegistration();  // the system token lives only as long as the loaded plug-in
    Ok({{"command", "settings.set"}, {"name", "VSU"}, {"value", emu_.ValidationUrl()}});
    emu_.ClearJournal();
    emu_.Script(c.role, emulator::Fault::Slow(kBusy).OnPath(c.path));

    Json first;
    std::thread other([&] {
      first = Ok(c.first == std::string("check") ? Json{{"command", "check"}, {"request", Sale()}}
                                                 : Json{{"command", c.first}});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Requests(c.role, c.path) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (Requests(c.role, c.path) != 1u) {
      other.join();
      FAIL() << "the first operation never reached " << c.path << ": " << first.dump();
    }
    if (c.give_up_wait) {
      while (Call(Json{{"command", "wait.interrupt"}})["interrupted"] != true) std::this_thread::yield();
      other.join();
    }

    const auto asked = std::chrono::steady_clock::now();
    // Every step that would reach the terminal or the validation service is refused at once.
    for (const char* step :
         {"register.start", "register.fetch", "terminal.discover", "token.validate", "token.refresh"}) {
      SCOPED_TRACE(step);
      const Json refused = Ok({{"command", step}});
      const Json result = refused.value("result", Json::object());
      EXPECT_EQ(result.value("Status", ""), "Error") << refused.dump();
      EXPECT_EQ(result.value("ErrorMessage", ""),
                "Выполняется другая операция. Повторите, когда она завершится");
    }
    // The steps that only read the store answer from it meanwhile.
    const Json state = Ok({{"command", "register.state"}});
    const Json result = state.value("result", Json::object());
    EXPECT_EQ(result.value("Status", ""), "Ok") << state.dump();
    EXPECT_EQ(state.value("registered", false), true) << state.dump();
    EXPECT_EQ(result.value("ErrorMessage", "").rfind("Зарегистрирована", 0), 0u) << state.dump();
    const Json pending = Ok({{"command", "register.pending"}});
    EXPECT_EQ(pending.value("result", Json::object()).value("Status", ""), "Ok") << pending.dump();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_LT(took.count(), kBusy.count() / 2) << "answered only after the first";
    const std::size_t terminal = emu_.Journal(Role::kTerminal).size();

    if (other.joinable()) other.join();
    EXPECT_EQ(first["result"]["Status"], c.result) << first.dump();
    dlclose(library_);
    library_ = nullptr;
    EXPECT_EQ(emu_.Journal(Role::kTerminal).size(), terminal) << "the refused step reached the terminal";
    EXPECT_TRUE(emu_.Journal(Role::kValidation).empty()) << "the refused validation went out";
  }
}

// Registration asks the validation service only when an address is configured: without one the API
// log gets no warning about it, and a refusal there is one warning. The terminal decides either way.
TEST_F(CommandOperationsTest, ARegistrationStartWarnsOfTheValidationOnlyWhenAnAddressIsConfigured) {
  struct Case {
    const char* name;
    bool configured;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"no validation address", false, {}},
      {"the validation service refuses", true, {"Токен учётной системы недействителен или истёк"}},
  };
  Provision(emu_.ServiceUrl());
  emu_.SetValidationStatus(401);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvisionRegistration();
    Ok({{"command", "settings.set"},
        {"name", "VSU"},
        {"value", c.configured ? emu_.ValidationHttpUrl() : ""}});
    emu_.ClearJournal();
    const Json earlier = Call({{"command", "log.records"}, {"limit", 1000}});  // no table before the first
    const std::size_t before = earlier.value("ok", false) ? earlier["records"].size() : 0;

    const Json started = Result({{"command", "register.start"}});
    EXPECT_EQ(started["Status"], "Ok") << started.dump();
    EXPECT_EQ(Requests(Role::kTerminal, "/v3/register"), 1u);
    EXPECT_EQ(emu_.Journal(Role::kValidation).size(), c.configured ? 1u : 0u);
    const Json records = Ok({{"command", "log.records"}, {"limit", 1000}})["records"];
    std::vector<std::string> warnings;
    for (std::size_t i = before; i < records.size(); ++i) {
      if (records[i].value("method", "") == "WARN") warnings.push_back(records[i].value("message", ""));
    }
    EXPECT_EQ(warnings, c.warnings) << records.dump();
    // The terminal forgets the request, so the next case starts afresh.
    emu_.Decide(emulator::Decision::kReject);
    Result({{"command", "register.fetch"}});
  }
}

// A journal that cannot be used: the receipt still goes, and the host is told that a reissue of it
// will not be recognised; the journal's listing says why it is unavailable.
TEST_F(CommandOperationsTest, AnUnusableJournalIsSaidInTheCheckAnswerAndTheListing) {
  Provision(emu_.ServiceUrl());
  const std::filesystem::path file = TReceiptJournal::DefaultPath();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(4096, '\x5a');

  const Json sold = Ok({{"command", "check"}, {"request", Sale()}});
  EXPECT_EQ(sold["result"]["Status"], "Ok") << sold.dump();
  ASSERT_TRUE(sold.contains("journal")) << sold.dump();
  EXPECT_THAT(sold["journal"].get<std::string>(), ::testing::StartsWith("unavailable: EJournalError: "));

  emu_.Script(Role::kService, emulator::Fault::LoseAnswer().OnPath("/api/v1/receipt/create_new_receipt/"));
  const Json lost = Ok({{"command", "check"}, {"request", Sale()}});
  EXPECT_EQ(lost["result"]["ErrorCode"], "10006") << lost.dump();
  EXPECT_THAT(lost["result"]["ErrorMessage"].get<std::string>(),
              ::testing::HasSubstr("\r\nЖурнал чеков недоступен, защита от повторной отправки этого чека "
                                   "отключена: EJournalError: "));
  EXPECT_TRUE(lost.contains("journal"));

  EXPECT_THAT(Error({{"command", "journal.list"}}),
              ::testing::HasSubstr("the receipt journal is unavailable: EJournalError: "));

  // Repaired: the next receipt is journaled again, and its answer says nothing of the journal.
  std::filesystem::remove(file);
  const Json again = Ok({{"command", "check"}, {"request", Sale()}});
  EXPECT_FALSE(again.contains("journal")) << again.dump();
}

// The journal as a host reads it: one row per receipt in the state its fate left it, filtered by state
// and day, and a receipt of open fate asked about now.
TEST_F(CommandOperationsTest, TheReceiptJournalListedAndAReceiptVerifiedThroughTheCommandExport) {
  Provision(emu_.ServiceUrl());
  const auto sale = [](int quantity) {
    Json request = Sale();
    request["Product"][0]["Quantity"] = quantity;
    request["Payment"][0]["Summ"] = 150.5 * quantity;
    return request;
  };
  ASSERT_EQ(Result({{"command", "check"}, {"request", sale(1)}})["Status"], "Ok");
  emu_.FailNextReceipt("receipt_failed", "Чек отклонён");
  EXPECT_EQ(Result({{"command", "check"}, {"request", sale(2)}})["Status"], "Error");
  emu_.Script(Role::kService, emulator::Fault::LoseAnswer().OnPath("/api/v1/receipt/create_new_receipt/"));
  const Json lost = Result({{"command", "check"}, {"request", sale(3)}});
  EXPECT_EQ(lost["ErrorCode"], "10006") << lost.dump();
  const std::string lost_id = lost["TransactionId"];
  ASSERT_FALSE(lost_id.empty()) << lost.dump();

  const auto states = [&](Json request) {
    request["command"] = "journal.list";
    const Json answer = Ok(request);
    std::vector<std::string> found;
    for (const Json& row : answer["rows"]) found.push_back(row["state"]);
    return found;
  };
  EXPECT_EQ(states(Json::object()), (std::vector<std::string>{"uncertain", "failed", "registered"}));
  const Json uncertain = Ok({{"command", "journal.list"}, {"state", "uncertain"}})["rows"];
  ASSERT_EQ(uncertain.size(), 1u);
  EXPECT_EQ(uncertain[0]["operation_id"], lost_id);
  EXPECT_EQ(states({{"state", "sending"}}), std::vector<std::string>());
  EXPECT_EQ(states({{"limit", 1}}), std::vector<std::string>{"uncertain"});

  // One row by its id, as it stands: nothing is sent, and an id never journaled has no row.
  const std::size_t before_get = Requests(Role::kService, "/api/v1/receipt/status/");
  const Json got = Ok({{"command", "journal.get"}, {"operation_id", lost_id}});
  EXPECT_EQ(got["row"]["state"], "uncertain") << got.dump();
  EXPECT_EQ(got["row"]["operation_id"], lost_id);
  EXPECT_TRUE(Ok({{"command", "journal.get"}, {"operation_id", "NEVERSENT"}})["row"].is_null());
  EXPECT_EQ(Requests(Role::kService, "/api/v1/receipt/status/"), before_get);
  EXPECT_THAT(Error({{"command", "journal.get"}, {"operation_id", ""}}),
              ::testing::HasSubstr("operation_id"));

  const auto day = [](std::chrono::system_clock::duration from_now) {
    const std::chrono::year_month_day d{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + from_now)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return std::string(text);
  };
  EXPECT_EQ(states({{"since", day(std::chrono::hours(0))}}).size(), 3u);
  EXPECT_EQ(states({{"since", "2000-01-01"}}).size(), 3u);
  EXPECT_EQ(states({{"since", day(std::chrono::hours(24))}}), std::vector<std::string>());
  EXPECT_EQ(states({{"since", day(std::chrono::hours(24))}, {"state", "uncertain"}}),
            std::vector<std::string>());

  // What a host may get wrong is refused with the member it got wrong, and nothing is listed.
  const struct {
    Json request;
    const char* error;
  } refused[] = {
      {{{"state", "done"}}, "\"state\""},
      {{{"state", "Registered"}}, "\"state\""},
      {{{"state", 3}}, "state"},
      {{{"since", "2026-02-30"}}, "\"since\""},
      {{{"since", "14.12.2026"}}, "\"since\""},
      {{{"since", "yesterday"}}, "\"since\""},
      {{{"since", ""}}, "\"since\""},
      {{{"since", "2026-12-14T00:00"}}, "\"since\""},
      {{{"limit", 0}}, "limit"},
      {{{"limit", 1001}}, "limit"},
  };
  for (const auto& c : refused) {
    Json request = c.request;
    request["command"] = "journal.list";
    SCOPED_TRACE(request.dump());
    EXPECT_THAT(Error(request), ::testing::HasSubstr(c.error));
  }
  EXPECT_THAT(Error({{"command", "journal.verify"}}), ::testing::HasSubstr("operation_id"));
  EXPECT_THAT(Error({{"command", "journal.verify"}, {"operation_id", ""}}),
              ::testing::HasSubstr("operation_id"));

  // An id the journal does not hold, even one made to climb out of the status path, is refused and
  // nothing is asked: the service's "unknown" would read as a receipt safe to send again.
  for (const std::string id : {"NOSUCHRECEIPT", "../../shift/get-shift-list", "a b?c#d"}) {
    SCOPED_TRACE(id);
    const std::size_t requests = Requests(Role::kService, "");
    EXPECT_THAT(Error({{"command", "journal.verify"}, {"operation_id", id}}),
                ::testing::HasSubstr("the receipt journal holds no receipt " + id));
    EXPECT_EQ(Requests(Role::kService, ""), requests);
  }
  EXPECT_EQ(states(Json::object()).size(), 3u);

  // Each row with the receipt's amount and, once registered, its number; times as the till's clock
  // shows them, with their offset.
  const Json rows = Ok({{"command", "journal.list"}})["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["amount"], "451.50");
  EXPECT_EQ(rows[1]["amount"], "301.00");
  EXPECT_EQ(rows[2]["amount"], "150.50");
  EXPECT_EQ(rows[0]["receipt_number"], "");
  EXPECT_NE(rows[2]["receipt_number"], "");
  for (const Json& row : rows) {
    EXPECT_THAT(row["started_at"].get<std::string>(),
                ::testing::MatchesRegex(
                    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}"));
    EXPECT_FALSE(row.contains("in_flight")) << row.dump();
  }

  // The lost answer: the service registered it, and the row says so from now on.
  const std::size_t created = Requests(Role::kService, "/api/v1/receipt/create_new_receipt/");
  const Json verified = Ok({{"command", "journal.verify"}, {"operation_id", lost_id}});
  EXPECT_EQ(verified["verdict"], "registered") << verified.dump();
  EXPECT_EQ(verified["state"], "registered");
  EXPECT_FALSE(verified["ticket"].is_null()) << verified.dump();
  EXPECT_EQ(states({{"state", "uncertain"}}), std::vector<std::string>());
  EXPECT_EQ(states(Json::object()), (std::vector<std::string>{"registered", "failed", "registered"}));
  EXPECT_EQ(Requests(Role::kService, "/api/v1/receipt/create_new_receipt/"), created)
      << "verify sent a receipt";
}

constexpr const char* kCreatePath = "/api/v1/receipt/create_new_receipt/";
constexpr const char* kStatusPath = "/api/v1/receipt/status/";

// The fiscal numbers of the results, which must all differ: one receipt per sale.
std::set<std::string> Numbers(const std::vector<Json>& results) {
  std::set<std::string> numbers;
  for (const Json& r : results) numbers.insert(r.value("Check_number", ""));
  return numbers;
}

// A sale whose answer was lost under the host's own id is that id's receipt alone: a sale of the same
// goods without an id of its own is a new receipt, and the first one sent again is asked about.
TEST_F(CommandOperationsTest, ASaleWithoutAnIdIsNeverAnsweredWithTheReceiptOfASaleThatHadOne) {
  Provision(emu_.ServiceUrl());
  Json keyed = Sale();
  keyed["ExternalGuid"] = "{5C1E0A4E-9A2B-4C3D-8E7F-0A1B2C3D4E5F}";
  emu_.Script(Role::kService, emulator::Fault::LoseAnswer().OnPath(kCreatePath));
  const Json lost = Result({{"command", "check"}, {"request", keyed}});
  ASSERT_EQ(lost["ErrorCode"], "10006") << lost.dump();

  const Json other = Result({{"command", "check"}, {"request", Sale()}});
  EXPECT_EQ(other["Status"], "Ok") << other.dump();
  EXPECT_NE(other["TransactionId"], lost["TransactionId"]);
  EXPECT_EQ(Requests(Role::kService, kCreatePath), 2u) << "the second sale was answered from the journal";

  const Json again = Result({{"command", "check"}, {"request", keyed}});
  EXPECT_EQ(again["Status"], "Ok") << again.dump();
  EXPECT_EQ(again["TransactionId"], lost["TransactionId"]);
  EXPECT_EQ(Requests(Role::kService, kCreatePath), 2u) << "the lost receipt was sent twice";
  EXPECT_EQ(Numbers({other, again}).size(), 2u);
}

// A receipt the service took whose status request it refuses without saying that the receipt failed
// may still be registered: "10006" with its id, and the same receipt sent again is asked about.
TEST_F(CommandOperationsTest, AStatusRequestRefusedAfterAcceptanceLeavesTheReceiptOpen) {
  Provision(emu_.ServiceUrl());
  int price = 100;
  for (const int status : {400, 404, 409, 414, 429}) {
    SCOPED_TRACE(status);
    Json sale = Sale();
    sale["ExternalGuid"] = "till1sale" + std::to_string(status);
    sale["Product"][0]["Price"] = ++price;
    sale["Payment"][0]["Summ"] = 2 * price;
    const std::size_t created = Requests(Role::kService, kCreatePath);
    emu_.Script(Role::kService,
                emulator::Fault::Answer(status, R"({"detail":"Refused"})").OnPath(kStatusPath));
    const Json refused = Result({{"command", "check"}, {"request", sale}});
    EXPECT_EQ(refused["Status"], "Error");
    EXPECT_EQ(refused["ErrorCode"], "10006") << refused.dump();
    EXPECT_EQ(refused["TransactionId"], "till1sale" + std::to_string(status));
    EXPECT_THAT(refused["ErrorMessage"].get<std::string>(), ::testing::HasSubstr("Refused"));

    const Json again = Result({{"command", "check"}, {"request", sale}});
    EXPECT_EQ(again["Status"], "Ok") << again.dump();
    EXPECT_EQ(Requests(Role::kService, kCreatePath), created + 1);
  }
}

// The journal held by another program while a receipt is on its way: the receipt's settled state is
// written once the journal is free, within the receipt's own time, so the next sale of the same goods
// is a receipt of its own.
TEST_F(CommandOperationsTest, AJournalHeldWhileTheReceiptIsOnItsWayIsWrittenWhenFree) {
  Provision(emu_.ServiceUrl());
  ASSERT_EQ(Result({{"command", "check"}, {"request", Sale()}})["Status"], "Ok");  // the journal exists
  emu_.Script(Role::kService, emulator::Fault::Slow(std::chrono::milliseconds(300)).OnPath(kCreatePath));
  const std::size_t created = Requests(Role::kService, kCreatePath);
  std::thread holder([&] {
    while (Requests(Role::kService, kCreatePath) == created)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(TReceiptJournal::DefaultPath().string().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // past one write's wait of 2 s
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  });
  const Json sold = Result({{"command", "check"}, {"request", Sale()}});
  holder.join();
  EXPECT_EQ(sold["Status"], "Ok") << sold.dump();
  EXPECT_EQ(sold["ErrorMessage"], "");
  const Json rows = Ok({{"command", "journal.list"}, {"limit", 1}})["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["state"], "registered");

  const Json next = Result({{"command", "check"}, {"request", Sale()}});
  EXPECT_EQ(next["Status"], "Ok") << next.dump();
  EXPECT_EQ(Requests(Role::kService, kCreatePath), created + 2);
  EXPECT_EQ(Numbers({sold, next}).size(), 2u);
}

// The disk fills while a receipt is on its way: the host gets its "Ok" with the word that reissue
// protection is off, and the receipt's row never answers a later sale, whether the disk is still full
// then, freed, or freed only after the plug-in was loaded again.
TEST_F(CommandOperationsTest, ARowWhoseSettleCouldNotBeWrittenNeverAnswersALaterSale) {
  Provision(emu_.ServiceUrl());
  CountingVfs(true);
  TDiskCounts& disk = DiskCounts();
  const auto fill_disk_during_the_post = [&] {
    emu_.Script(Role::kService, emulator::Fault::Slow(std::chrono::milliseconds(200)).OnPath(kCreatePath));
    const std::size_t created = Requests(Role::kService, kCreatePath);
    return std::thread([&, created] {
      while (Requests(Role::kService, kCreatePath) == created)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      disk.fail_log_writes = true;
    });
  };
  struct Case {
    const char* name;
    bool free_before_next;
    bool reload;
  };
  const Case cases[] = {
      {"the disk still full", false, false},
      {"the disk freed", true, false},
      {"freed, the plug-in loaded again", true, true},
  };
  int price = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json sale = Sale();
    sale["Product"][0]["Price"] = ++price;
    sale["Payment"][0]["Summ"] = 2 * price;
    const std::size_t created = Requests(Role::kService, kCreatePath);
    std::thread filler = fill_disk_during_the_post();
    const Json sold = Result({{"command", "check"}, {"request", sale}});
    filler.join();
    EXPECT_EQ(sold["Status"], "Ok") << sold.dump();
    EXPECT_THAT(sold["ErrorMessage"].get<std::string>(),
                ::testing::StartsWith(
                    "Журнал чеков недоступен, защита от повторной отправки этого чека отключена: "));
    if (c.free_before_next) disk.fail_log_writes = false;
    if (c.reload) Reload();

    const Json next = Result({{"command", "check"}, {"request", sale}});
    EXPECT_EQ(next["Status"], "Ok") << next.dump();
    EXPECT_EQ(Requests(Role::kService, kCreatePath), created + 2)
        << "the next sale was answered from the journal";
    EXPECT_EQ(Numbers({sold, next}).size(), 2u);
    disk.fail_log_writes = false;
  }
  RestoreDefaultVfs();
}

}  // namespace
}  // namespace quorvel::testing
