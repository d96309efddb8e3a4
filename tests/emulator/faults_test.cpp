// Scripted faults, the request journal, the validation service, the control endpoint, and
// emulators side by side.
#include <gmock/gmock.h>

#include <future>

#include "emulator_fixture.hpp"

namespace quorvel::emulator::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The usual probe request: with a valid token a healthy service answers it 200, so any other
// result comes from the script or the token under test.
constexpr const char* kShiftList = "/api/v1/shift/get-shift-list/?date_start=2024-01-01&date_end=2024-01-02";

class FaultTest : public EmulatorTest {};

TEST_F(FaultTest, ScriptedAnswersComeOnceInTheShapeAskedThenNormalServiceResumes) {
  // One row per shape of scripted answer. `shape` receives the body as parsed without exceptions,
  // so a body that is not JSON reaches it as a discarded value instead of throwing.
  struct Case {
    const char* name;
    Fault fault;
    int status;
    std::string content_type;
    std::function<bool(const Json&)> shape;
  } cases[] = {
      {"detail", Fault::Detail(403, "Authentication failed"), 403, "application/json",
       [](const Json& j) {
         // Compares the whole object, so one extra key beside `detail` would fail.
         return j == Json{{"detail", "Authentication failed"}};
       }},
      {"code", Fault::CodeMessage(400, "kkm_disabled", ""), 400, "application/json",
       [](const Json& j) { return j["code"] == "kkm_disabled" && j["message"] == ""; }},
      {"status3",
       Fault::ReceiptFailed("shift_duration_exceeds", "Длительность смены не должна превышать 24 часа"), 200,
       "application/json",
       [](const Json& j) {
         // A failed receipt is an HTTP success: the status line says 200 and the failure shows
         // only as `data.status` 3 with its error code.
         return j["data"]["status"] == 3 && j["data"]["error"]["code"] == "shift_duration_exceeds";
       }},
      {"server_error", Fault::CodeMessage(503, "unavailable", "later"), 503, "application/json",
       [](const Json& j) { return j["code"] == "unavailable"; }},
      {"malformed", Fault::MalformedJson(), 200, "application/json",
       [](const Json& j) { return j.is_discarded(); }},
      {"not_json", Fault::NotJson(502), 502, "text/html", [](const Json& j) { return j.is_discarded(); }},
  };
  for (const Case& c : cases) {
    emulator_.Script(Role::kService, c.fault);
    // Goes through the raw client because `Answer` keeps status, body and error but drops the
    // headers, and Content-Type is checked below. ASSERT stops the test before the empty result
    // would be dereferenced.
    const httplib::Result scripted = service_->raw().Get(kShiftList, Auth());
    ASSERT_TRUE(scripted) << c.name;
    EXPECT_EQ(scripted->status, c.status) << c.name;
    EXPECT_EQ(scripted->get_header_value("Content-Type"), c.content_type) << c.name;
    EXPECT_TRUE(c.shape(Json::parse(scripted->body, nullptr, false))) << c.name << ": " << scripted->body;
    // The same request again shows that the fault was used up by one answer, which also leaves no
    // script behind for the next row.
    EXPECT_EQ(ServiceGet(kShiftList).status, 200) << c.name;
  }
}

TEST_F(FaultTest, ScriptTakesOnlyItsRoleAndPathForTheGivenNumberOfTimes) {
  // The path is a prefix and the count covers matching requests alone: the shift list below uses
  // up neither of the two, status A and B take them, and C reaches the real service.
  emulator_.Script(Role::kService,
                   Fault::CodeMessage(500, "busy", "").OnPath("/api/v1/receipt/status/").Times(2));
  emulator_.Script(Role::kTerminal, Fault::Detail(418, "terminal only"));
  EXPECT_EQ(ServiceGet(kShiftList).status, 200);
  EXPECT_EQ(ServiceGet("/api/v1/receipt/status/A/").status, 500);
  EXPECT_EQ(ServiceGet("/api/v1/receipt/status/B/").status, 500);
  EXPECT_EQ(ServiceGet("/api/v1/receipt/status/C/").status, 404);  // the service's own answer again
  // Scripted before the service requests above and still pending after them, so requests to
  // another role do not consume it.
  EXPECT_EQ(terminal_->Get("/v2/deviceinfo").status, 418);
}

TEST_F(FaultTest, ClosedConnectionGivesNoAnswerAndTheServerLivesOn) {
  emulator_.Script(Role::kService, Fault::Close());
  const Answer dropped = ServiceGet(kShiftList);
  // Status 0 is how `ToAnswer` marks a request that ended without a response; the client's own
  // error then says that the connection failed.
  EXPECT_EQ(dropped.status, 0);
  EXPECT_NE(dropped.error, httplib::Error::Success);
  EXPECT_EQ(ServiceGet(kShiftList).status, 200);

  // The same over TLS. A failed handshake would give status 0 as well, so it is the 200 on the
  // following request that shows the certificate was accepted and the fault was the cause.
  Client secure(emulator_.ServiceHttpsUrl(), emulator_.CertificatePem());
  emulator_.Script(Role::kService, Fault::Close());
  EXPECT_EQ(secure.Get(kShiftList, Auth()).status, 0);
  EXPECT_EQ(secure.Get(kShiftList, Auth()).status, 200);
}

TEST_F(FaultTest, HangOutlastsTheClientTimeOutAndIsBounded) {
  emulator_.Script(Role::kService, Fault::Hang(milliseconds(600)));
  // 150 ms of patience against a 600 ms hang: the client gives up first, which it reports as a
  // read error.
  service_->raw().set_read_timeout(std::chrono::milliseconds(150));
  EXPECT_EQ(ServiceGet(kShiftList).error, httplib::Error::Read);

  // With a patient client the hang ends by itself, without an answer.
  emulator_.Script(Role::kService, Fault::Hang(milliseconds(200)));
  // Back to 5 s, far longer than the 200 ms hang, so this time the server has to end the exchange.
  // The 2 s bound below lies well under the client's time-out and so rules that out as the cause.
  service_->raw().set_read_timeout(std::chrono::seconds(5));
  const auto start = steady_clock::now();
  EXPECT_EQ(ServiceGet(kShiftList).status, 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
}

TEST_F(FaultTest, StopCutsAHangShort) {
  emulator_.Script(Role::kService, Fault::Hang(std::chrono::minutes(5)));
  // `std::launch::async` is required: a deferred call would not run before `get()`, and the wait
  // below for its journal entry would never end. That wait makes sure `Stop` meets a request
  // already received.
  auto pending = std::async(std::launch::async, [this] { return ServiceGet(kShiftList); });
  while (emulator_.Journal(Role::kService).empty()) std::this_thread::sleep_for(milliseconds(5));
  const auto start = steady_clock::now();
  emulator_.Stop();
  // The bound is below the client's 5 s read time-out and far below the scripted five minutes, so
  // neither of them can be what ended the wait.
  EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
  // `get()` also joins the request's thread, which uses the fixture's client and token.
  EXPECT_EQ(pending.get().status, 0);
}

TEST_F(FaultTest, SlowAnswerArrivesLateButWhole) {
  emulator_.Script(Role::kService, Fault::Slow(milliseconds(300)));
  // Taken before the request is sent, so the measured time includes the whole delay and the lower
  // bound holds however fast the rest is.
  const auto start = steady_clock::now();
  const Answer answer = ServiceGet(kShiftList);
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json()["code"], "ok");
}

TEST_F(FaultTest, JournalRecordsEveryRequestAsSentEvenWhenFaulted) {
  // The prefix matches the cash transaction posted next, so that request is dropped unanswered.
  // Its result is ignored; what counts is that the journal still has it.
  emulator_.Script(Role::kService, Fault::Close().OnPath("/api/v1/cash"));
  ServicePost("/api/v1/cash-transaction/create-new/", {{"amount", "1.00"}, {"operation_type", 0}});
  terminal_->Get("/v3/regStatus?processId=p-1", {{"integrationApiKey", "k"}});

  const auto service = emulator_.Journal(Role::kService);
  ASSERT_EQ(service.size(), 1u);
  EXPECT_EQ(service[0].method, "POST");
  EXPECT_EQ(service[0].path, "/api/v1/cash-transaction/create-new/");
  // Looked up in lower case although `Auth` sends it capitalised: header names match regardless of
  // case.
  EXPECT_EQ(service[0].Header("x-kassa-auth-token"), token_);
  EXPECT_EQ(service[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(service[0].body), (Json{{"amount", "1.00"}, {"operation_type", 0}}));
  EXPECT_EQ(service[0].Header("REMOTE_ADDR"), std::nullopt);  // only what the client sent

  const auto all = emulator_.Journal();
  // Without a role the journal covers all roles in order of arrival: the faulted POST first, the
  // terminal's GET second. ASSERT guards the indexing that follows.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].role, Role::kTerminal);
  EXPECT_EQ(all[1].Query("processId"), "p-1");
  EXPECT_EQ(all[1].Header("integrationApiKey"), "k");
  emulator_.ClearJournal();
  EXPECT_TRUE(emulator_.Journal().empty());
}

TEST_F(FaultTest, ValidationServiceAnswersTheConfiguredStatusOverBothSchemes) {
  // Cuts the URL before `/dev7`, leaving scheme, host and port, because `Client` takes a base and
  // each request below brings its full path.
  Client plain(emulator_.ValidationHttpUrl().substr(0, emulator_.ValidationHttpUrl().find("/dev7")));
  const std::string url = emulator_.ValidationUrl();
  Client secure(url.substr(0, url.find("/dev7")), emulator_.CertificatePem());
  for (int status : {200, 400, 401, 403, 500}) {
    // Unlike a scripted fault, this status stays until it is set again, so the plain and the HTTPS
    // request both get it.
    emulator_.SetValidationStatus(status);
    EXPECT_EQ(plain.Get("/dev7/api/kaspi/kassa?systemToken=abc").status, status);
    EXPECT_EQ(secure.Get("/dev7/api/kaspi/kassa?systemToken=abc").status, status);
  }
  emulator_.SetValidationStatus(200);
  // The configured status applies only to a well-formed request: a missing `systemToken` gives 400
  // and an unknown path 404 even while 200 is set.
  EXPECT_EQ(plain.Get("/dev7/api/kaspi/kassa").status, 400);
  EXPECT_EQ(plain.Get("/dev7/api/other?systemToken=abc").status, 404);
  // The last entry is the request that got 404, so the journal keeps requests to unknown paths
  // too.
  EXPECT_EQ(emulator_.Journal(Role::kValidation).back().Query("systemToken"), "abc");
}

TEST(EmulatorStart, RefusesAnyAddressOutsideLoopback) {
  // `localhost` is refused although it normally resolves to loopback, so a name is not enough. The
  // last entry lies just past the end of the loopback block, and the first would listen on every
  // interface.
  for (const char* host : {"0.0.0.0", "10.0.0.1", "192.168.1.5", "localhost", "128.0.0.1"}) {
    Options options;
    // A valid terminal address, so that the exception can only be due to `service_host`.
    options.terminal_host = UniqueLoopback(5);
    options.service_host = host;
    Emulator emulator(options);
    EXPECT_THROW(emulator.Start(), std::runtime_error) << host;
  }
}

TEST(EmulatorStart, TwoEmulatorsRunSideBySideWithTheirOwnState) {
  Options first_options, second_options;
  // The addresses differ only in the last octet. For process 4660 (0x1234) the second octet is 1 +
  // 0x12 = 19 and the third 0x34 = 52, followed by 3 for one emulator and 4 for the other.
  first_options.terminal_host = UniqueLoopback(3);
  second_options.terminal_host = UniqueLoopback(4);
  Emulator first(first_options), second(second_options);
  first.Start();
  second.Start();
  EXPECT_NE(first.TerminalUrl(), second.TerminalUrl());
  const IssuedTokens tokens = first.MintTokens();

  Client first_terminal(first.TerminalUrl()), second_terminal(second.TerminalUrl());
  EXPECT_EQ(first_terminal.Get("/v2/deviceinfo", {{"accessToken", tokens.access_token}}).json()["statusCode"],
            0);
  // The terminal refuses a foreign token through `statusCode` in the body, whereas the service
  // below does it with HTTP 401.
  EXPECT_NE(
      second_terminal.Get("/v2/deviceinfo", {{"accessToken", tokens.access_token}}).json()["statusCode"], 0);
  Client first_service(first.ServiceUrl()), second_service(second.ServiceUrl());
  const httplib::Headers auth = {{"X-Kassa-Auth-Token", tokens.kassa_token}};
  EXPECT_EQ(first_service.Get(kShiftList, auth).status, 200);
  EXPECT_EQ(second_service.Get(kShiftList, auth).status, 401);
  // One terminal and one service request each. The second emulator refused both of its own and
  // still recorded them; minting tokens by a direct call leaves no entry.
  EXPECT_EQ(first.Journal().size(), 2u);
  EXPECT_EQ(second.Journal().size(), 2u);
}

class ControlEndpointTest : public EmulatorTest {
 protected:
  ControlEndpointTest() : EmulatorTest(TestOptions([](Options& o) { o.control_enabled = true; })) {}
  void SetUp() override {
    // The base must run first: it starts the emulator whose control address is asked for next.
    EmulatorTest::SetUp();
    control_ = std::make_unique<Client>(emulator_.ControlUrl());
  }
  std::unique_ptr<Client> control_;
};

TEST_F(ControlEndpointTest, ScriptsMintsAndShowsTheJournalOverHttp) {
  const Answer minted = control_->Post("/control/tokens/kassa", "{}");
  ASSERT_EQ(minted.status, 200);
  const httplib::Headers auth = {{"X-Kassa-Auth-Token", minted.json()["kassaToken"]}};
  EXPECT_EQ(service_->Get(kShiftList, auth).status, 200);

  // The JSON form of a `CodeMessage` fault. No `times` is given, and the later cash request is
  // answered by the service itself, so it applies once.
  const Json script = {{"role", "service"}, {"kind", "code"}, {"status", 403}, {"code", "token_invalid"}};
  ASSERT_EQ(control_->Post("/control/script", script.dump()).status, 200);
  const Answer refused = service_->Get(kShiftList, auth);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["code"], "token_invalid");

  // 90000 s is 25 hours, one more than the 24 a shift may last, so the cash transaction below is
  // refused.
  ASSERT_EQ(control_->Post("/control/shift", R"({"age_seconds": 90000})").status, 200);
  EXPECT_EQ(ServicePost("/api/v1/cash-transaction/create-new/", {{"amount", "1.00"}, {"operation_type", 0}})
                .json()["code"],
            "shift_duration_exceeds");

  const Json journal = control_->Get("/control/journal?role=service").json();
  // Two shift lists, one of them refused, and the cash transaction; the control requests do not
  // appear under the service role.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0]["path"], "/api/v1/shift/get-shift-list/");
  // Arrays compare in order: `date_end` comes first although `kShiftList` sends `date_start`
  // first.
  EXPECT_EQ(journal[0]["query"],
            Json::parse(R"([["date_end", "2024-01-02"], ["date_start", "2024-01-01"]])"));
}

TEST_F(ControlEndpointTest, CompanionShapeSetOverHttpShapesEveryLaterRenewal) {
  const IssuedTokens issued = emulator_.MintTokens();
  // Renews with the given refresh token and returns the parsed body, so callers judge success by
  // `statusCode`, not by the HTTP status.
  const auto refresh = [&](const std::string& refresh_token) {
    return terminal_
        ->Get("/v3/refresh?refreshToken=" + refresh_token,
              {{"integrationApiKey", emulator_.options().integrator_api_key},
               {"integratorSystemToken", "sys-1"},
               {"terminalId", emulator_.options().identity.terminal_id}})
        .json();
  };
  ASSERT_EQ(control_->Post("/control/tokens/companions", R"({"shape": "empty"})").status, 200);
  for (int renewal = 0; renewal < 2; ++renewal) {  // the refresh token it was asked with stays in force
    const Json answer = refresh(issued.refresh_token);
    ASSERT_EQ(answer["statusCode"], 0) << answer.dump();
    const Json& tokens = answer["data"]["externalTokenResponse"];
    EXPECT_EQ(tokens["refreshTokenData"], (Json{{"refreshToken", ""}, {"expirationDate", ""}}));
    EXPECT_EQ(tokens["accessTokenData"], (Json{{"accessToken", ""}, {"expirationDate", ""}}));
    EXPECT_EQ(answer["data"]["kassaFactoryNumber"], "");
    // Only the companion tokens are blank; the kassa token in the same answer is real and works at
    // the service.
    const httplib::Headers auth = {{"X-Kassa-Auth-Token", tokens["kassaTokenData"]["kassaToken"]}};
    EXPECT_EQ(service_->Get(kShiftList, auth).status, 200);
  }

  ASSERT_EQ(control_->Post("/control/tokens/companions", R"({"shape": "no_date"})").status, 200);
  // The original refresh token still works because the empty renewals issued no successor. This
  // one does, with an unreadable date, and that successor is used for the next renewal.
  const Json undated = refresh(issued.refresh_token);
  ASSERT_EQ(undated["statusCode"], 0) << undated.dump();
  const Json& tokens = undated["data"]["externalTokenResponse"];
  EXPECT_EQ(tokens["refreshTokenData"]["expirationDate"], "unknown");
  EXPECT_EQ(tokens["accessTokenData"]["expirationDate"], "unknown");
  ASSERT_EQ(control_->Post("/control/tokens/companions", R"({"shape": "issued"})").status, 200);
  const Json renewed = refresh(tokens["refreshTokenData"]["refreshToken"]);
  ASSERT_EQ(renewed["statusCode"], 0) << renewed.dump();
  EXPECT_EQ(renewed["data"]["kassaFactoryNumber"], emulator_.options().identity.factory_number);
  EXPECT_NE(refresh(issued.refresh_token)["statusCode"], 0);  // spent by the renewal that replaced it
}

TEST_F(ControlEndpointTest, RefusesCommandsItCannotCarryOutAndChangesNothing) {
  // Besides malformed commands, the rows hold values at the edge of their range. 4294967496 is
  // 2^32 + 200, which would pass for a valid 200 if it were cut to 32 bits before the check.
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* names;  // what the refusal must name
  } cases[] = {
      {"/control/script", R"({"role": "printer", "kind": "close"})", 400, "role"},
      {"/control/script", R"({"role": "service", "kind": "explode"})", 400, "kind"},
      {"/control/script", R"({"role": "service"})", 400, "kind"},
      {"/control/manager", R"({"decision": "approve"})", 409, "registration"},  // nothing waits
      {"/control/manager", R"({"decision": "maybe"})", 400, "decision"},
      {"/control/tokens/companions", R"({"shape": "half"})", 400, "shape"},
      {"/control/tokens/companions", "{}", 400, "shape"},
      {"/control/clock", R"({"advance_seconds": "soon"})", 400, "advance_seconds"},
      {"/control/receipts", "not json", 400, "JSON"},
      {"/control/unknown", "{}", 404, "/control/unknown"},
      // Values an HTTP answer or a clock cannot carry.
      {"/control/script", R"({"role": "service", "kind": "answer", "status": 99})", 400, "status"},
      {"/control/script", R"({"role": "service", "kind": "code", "code": "x", "status": 600})", 400,
       "status"},
      {"/control/script", R"({"role": "service", "kind": "answer", "status": 4294967496})", 400, "status"},
      {"/control/script", R"({"role": "service", "kind": "slow", "delay_ms": -1})", 400, "delay"},
      {"/control/script", R"({"role": "service", "kind": "hang", "delay_ms": -500})", 400, "delay"},
      {"/control/script", R"({"role": "service", "kind": "close", "times": 0})", 400, "times"},
      {"/control/shift", R"({"age_seconds": -60})", 400, "age"},
      {"/control/validation", R"({"status": 99})", 400, "status"},
      {"/control/validation", R"({"status": -200})", 400, "status"},
      {"/control/validation", R"({"status": 600})", 400, "status"},
  };
  for (const Case& c : cases) {
    const Answer answer = control_->Post(c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body;
    // ASSERT, because reading anything but a string with `get<std::string>` on the next line would
    // throw.
    ASSERT_TRUE(answer.json()["error"].is_string()) << answer.body;
    EXPECT_THAT(answer.json()["error"].get<std::string>(), ::testing::HasSubstr(c.names)) << c.body;
  }
  // No refused command left a script, a shift or a validation status behind.
  EXPECT_EQ(ServiceGet(kShiftList).status, 200);
  // The negative shift age must not have opened a shift. The probe above would likewise have met
  // any leftover service script that answers or drops requests.
  EXPECT_EQ(emulator_.OpenShiftNumber(), std::nullopt);
  Client validation(emulator_.ValidationHttpUrl().substr(0, emulator_.ValidationHttpUrl().find("/dev7")));
  EXPECT_EQ(validation.Get("/dev7/api/kaspi/kassa?systemToken=abc").status, 200);
}

}  // namespace
}  // namespace quorvel::emulator::testing
