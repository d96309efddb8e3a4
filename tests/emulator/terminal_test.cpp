// The Smart POS terminal role: registration with the manager's decision, token renewal, device info.
#include <gmock/gmock.h>

#include "emulator_fixture.hpp"

namespace quorvel::emulator::testing {
namespace {

// The terminal reports its result in the body's statusCode, where 0 is success, apart from the
// HTTP status. Registration runs from StartRegistration through a decision made on the emulator to
// Status, which hands out the tokens; Refresh and ServiceStatusWith then try those tokens.
class TerminalTest : public EmulatorTest {
 protected:
  httplib::Headers Keys() const {
    return {{"integrationApiKey", emulator_.options().integrator_api_key},
            {"integratorSystemToken", "sys-1"}};
  }
  std::string RegisterPath() const {
    // "ТОО Ромашка", encoded as the plug-in encodes the organisation name.
    return "/v3/register?organizationName=%D0%A2%D0%9E%D0%9E%20%D0%A0%D0%BE%D0%BC%D0%B0%D1%88%D0%BA%D0%B0"
           "&organizationIdn=" +
           emulator_.options().identity.bin + "&integrationWithKassa=true";
  }
  // Drops the HTTP status; tests that need it call terminal_ directly.
  Json Get(const std::string& path, const httplib::Headers& headers) {
    return terminal_->Get(path, headers).json();
  }
  // Succeeds only when no earlier request is still open and no integration is in force, so a test
  // that registers repeatedly must clear the previous request first.
  std::string StartRegistration() {
    const Json answer = Get(RegisterPath(), Keys());
    EXPECT_EQ(answer["statusCode"], 0) << answer.dump();
    return answer["data"]["processId"];
  }
  // Not a plain read: once a final result has been answered, the process is closed and a second
  // call gets an error.
  Json Status(const std::string& process) { return Get("/v3/regStatus?processId=" + process, Keys()); }
  Json Refresh(const std::string& refresh_token, const std::string& terminal_id) {
    httplib::Headers headers = Keys();
    headers.emplace("terminalId", terminal_id);
    return Get("/v3/refresh?refreshToken=" + refresh_token, headers);
  }
  // Tries the token on the service role, which shows whether the two roles agree on it. The dates
  // are merely a valid period.
  int ServiceStatusWith(const std::string& kassa_token) {
    return service_
        ->Get("/api/v1/shift/get-shift-list/?date_start=2024-01-01&date_end=2024-01-02",
              {{"X-Kassa-Auth-Token", kassa_token}})
        .status;
  }
};

TEST_F(TerminalTest, ApprovedRegistrationIssuesTokensThatTheServiceAccepts) {
  const std::string process = StartRegistration();
  // Looks at the last request in the journal, so it must come before the next call to the
  // terminal. The name compares equal in plain text, so Query undoes the percent-encoding.
  EXPECT_EQ(emulator_.Journal(Role::kTerminal).back().Query("organizationName"), "ТОО Ромашка");
  EXPECT_EQ(Status(process)["data"]["status"], "wait");

  // Decide returns whether a request was waiting for a decision.
  ASSERT_TRUE(emulator_.Decide(Decision::kApprove));
  const Json answer = Status(process);
  ASSERT_EQ(answer["statusCode"], 0) << answer.dump();
  EXPECT_EQ(answer["data"]["status"], "success");
  EXPECT_EQ(answer["data"]["kassaFactoryNumber"], emulator_.options().identity.factory_number);
  // A reference into `answer`, which has to outlive it.
  const Json& tokens = answer["data"]["externalTokenResponse"];
  for (const char* block : {"kassaTokenData", "refreshTokenData", "accessTokenData"}) {
    EXPECT_THAT(tokens[block]["expirationDate"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+]05:00"))
        << block;
  }
  EXPECT_EQ(ServiceStatusWith(tokens["kassaTokenData"]["kassaToken"]), 200);

  const Json device = Get("/v2/deviceinfo", {{"accessToken", tokens["accessTokenData"]["accessToken"]}});
  EXPECT_EQ(device["statusCode"], 0);
  EXPECT_EQ(device["data"]["terminalId"], emulator_.options().identity.terminal_id);

  EXPECT_EQ(Status(process)["statusCode"], 101);  // answered once, then closed
  // 126 is the answer to a registration while an integration is already in force.
  EXPECT_EQ(Get(RegisterPath(), Keys())["statusCode"], 126);
}

TEST_F(TerminalTest, EachDecisionShowsInTheStatusAndEndsTheRequest) {
  struct Case {
    std::function<void(Emulator&)> decide;
    // The rows share one emulator and depend on their order. Eleven minutes outlast a waiting
    // request. Setting the automatic decision leaves the request already open at "wait", but it
    // stays set, so the last row needs no action of its own to reach "success". That row must come
    // last, since its success leaves an integration that would block another registration.
    const char* status;
  } cases[] = {{[](Emulator& e) { e.Decide(Decision::kReject); }, "rejectedByExecutive"},
               {[](Emulator& e) { e.Decide(Decision::kExpire); }, "processExpired"},
               {[](Emulator& e) { e.AdvanceClock(std::chrono::minutes(11)); }, "processExpired"},
               {[](Emulator& e) { e.SetAutoDecision(Decision::kApprove); }, "wait"},  // only new requests
               {[](Emulator&) {}, "success"}};
  for (const Case& c : cases) {
    const std::string process = StartRegistration();
    c.decide(emulator_);
    const Json answer = Status(process);
    EXPECT_EQ(answer["data"]["status"], c.status) << answer.dump();
    if (answer["data"]["status"] == "wait") {  // clear it, so that the next registration may start
      emulator_.Decide(Decision::kReject);
      // Rejecting is not enough: the result has to be read once before the process is closed.
      Status(process);
    }
  }
  EXPECT_FALSE(emulator_.Decide(Decision::kApprove));  // nothing is waiting
}

TEST_F(TerminalTest, OpenRequestMakesASecondRegistrationNotCompleted) {
  const std::string first = StartRegistration();
  const Json second = Get(RegisterPath(), Keys());
  EXPECT_NE(second["statusCode"], 0);
  std::string text = second["errorText"];
  // Lowercased so that the check does not depend on capitals. The lambda takes unsigned char
  // because std::tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_THAT(text, ::testing::HasSubstr("not completed"));
  // The refused second attempt leaves the first request waiting.
  EXPECT_EQ(Status(first)["data"]["status"], "wait");
}

TEST_F(TerminalTest, RefreshReplacesTheTokensOnce) {
  const IssuedTokens issued = emulator_.MintTokens();
  const std::string terminal_id = emulator_.options().identity.terminal_id;
  // A foreign terminal id is refused without spending the token: the same refresh token works in
  // the next call.
  EXPECT_NE(Refresh(issued.refresh_token, "00000000")["statusCode"], 0);

  const Json renewed = Refresh(issued.refresh_token, terminal_id);
  ASSERT_EQ(renewed["statusCode"], 0) << renewed.dump();
  const Json& tokens = renewed["data"]["externalTokenResponse"];
  EXPECT_NE(tokens["refreshTokenData"]["refreshToken"], issued.refresh_token);
  EXPECT_EQ(ServiceStatusWith(tokens["kassaTokenData"]["kassaToken"]), 200);
  EXPECT_EQ(renewed["data"]["kassaFactoryNumber"], emulator_.options().identity.factory_number);

  EXPECT_NE(Refresh(issued.refresh_token, terminal_id)["statusCode"], 0);  // spent
  const std::string next = tokens["refreshTokenData"]["refreshToken"];
  // Moving the clock by exactly the lifetime is enough to expire the token just issued, which has
  // not been used yet.
  emulator_.AdvanceClock(emulator_.options().refresh_token_lifetime);
  EXPECT_NE(Refresh(next, terminal_id)["statusCode"], 0);  // expired
}

TEST_F(TerminalTest, DisablingTheIntegrationRevokesItsTokens) {
  const IssuedTokens issued = emulator_.MintTokens();
  // Minted tokens count as an integration in force, just like those from an approved registration.
  EXPECT_EQ(Get(RegisterPath(), Keys())["statusCode"], 126);
  emulator_.DisableIntegration();
  EXPECT_EQ(ServiceStatusWith(issued.kassa_token), 401);
  EXPECT_NE(Refresh(issued.refresh_token, emulator_.options().identity.terminal_id)["statusCode"], 0);
  // The check is inside the helper: it expects statusCode 0, so registering is possible again
  // after the integration is disabled.
  StartRegistration();
}

TEST_F(TerminalTest, RequestsWithoutWhatTheTerminalNeedsAreRefused) {
  const httplib::Headers no_token = {{"integrationApiKey", emulator_.options().integrator_api_key}};
  const httplib::Headers wrong_key = {{"integrationApiKey", "other"}, {"integratorSystemToken", "sys-1"}};
  const std::string bin = emulator_.options().identity.bin;
  struct Case {
    std::string path;
    httplib::Headers headers;
    // Each row lacks or spoils one thing: the system token, the API key, the organisation name,
    // its number, the integrationWithKassa flag, the process id, the terminal id or the path. An
    // unknown process is well formed, so it gets HTTP 200 and the error shows only in statusCode.
    int status;
  } cases[] = {{RegisterPath(), no_token, 400},
               {RegisterPath(), wrong_key, 401},
               {"/v3/register?organizationIdn=" + bin + "&integrationWithKassa=true", Keys(), 400},
               {"/v3/register?organizationName=A&organizationIdn=12&integrationWithKassa=true", Keys(), 400},
               {"/v3/register?organizationName=A&organizationIdn=" + bin, Keys(), 400},
               {"/v3/regStatus", Keys(), 400},
               {"/v3/regStatus?processId=unknown", Keys(), 200},
               {"/v3/refresh?refreshToken=x", Keys(), 400},  // no terminalId header
               {"/v3/unknown", Keys(), 404}};
  for (const Case& c : cases) {
    const Answer answer = terminal_->Get(c.path, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_NE(answer.json()["statusCode"], 0) << c.path;
    EXPECT_TRUE(answer.json()["errorText"].is_string()) << c.path;
  }
  EXPECT_EQ(terminal_->Post("/v3/register", "{}").status, 405);
}

TEST_F(TerminalTest, DeviceInfoAnswersAsASmartPosEvenWithoutAUsableToken) {
  // No token and an unusable one are treated alike: HTTP 200 with a nonzero statusCode and no
  // data, so a caller can recognise a terminal before it holds a token.
  for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"accessToken", "stale"}}}) {
    const Answer answer = terminal_->Get("/v2/deviceinfo", headers);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.json()["statusCode"], 0);
    EXPECT_FALSE(answer.json().contains("data"));
  }
}

class HttpsTerminalTest : public EmulatorTest {
 protected:
  // Static because it runs in the initialiser of the base class, before the fixture's own part
  // exists. It changes the host and turns on TLS; the port stays as TestOptions gives it.
  static Options HttpsOptions() {
    Options options = TestOptions();
    options.terminal_host = UniqueLoopback(2);
    options.terminal_https = true;
    return options;
  }
  HttpsTerminalTest() : EmulatorTest(HttpsOptions()) {}
};

TEST_F(HttpsTerminalTest, ServesOnPort8080OverTlsWithTheSelfSignedCertificate) {
  EXPECT_EQ(emulator_.TerminalUrl(), "https://" + UniqueLoopback(2) + ":8080");
  const IssuedTokens issued = emulator_.MintTokens();
  // This client is given the emulator's certificate, since a self-signed one has no authority
  // behind it that a client would already know.
  Client secure(emulator_.TerminalUrl(), emulator_.CertificatePem());
  const Answer answer = secure.Get("/v2/deviceinfo", {{"accessToken", issued.access_token}});
  ASSERT_EQ(answer.status, 200) << httplib::to_string(answer.error);
  EXPECT_EQ(answer.json()["data"]["terminalId"], emulator_.options().identity.terminal_id);
  EXPECT_EQ(terminal_->Get("/v2/deviceinfo").status, 0);  // plain HTTP gets no answer there
}

}  // namespace
}  // namespace quorvel::emulator::testing
