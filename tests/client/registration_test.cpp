// Registering the integration against the emulated terminal and service, the service's address
// lookup and the token-validation service; every party on this process's own loopback addresses.
#include <gmock/gmock.h>

#include "client_fixture.hpp"
#include "scoped_tz.hpp"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"

namespace quorvel::testing {
namespace {

using ::testing::HasSubstr;

// The tests compare these texts whole, so a changed word or space in the client's wording fails
// them. The first three come back bare; the others, where a step has failed, come back with a line
// end added by Line.
constexpr std::string_view kSent =
    "Запрос отправлен. Руководитель должен подтвердить его в приложении Kaspi Pay";
constexpr std::string_view kNotYet =
    "Руководитель ещё не подтвердил запрос. Запросите токены ещё раз, когда он подтвердит";
constexpr std::string_view kRegistered = "Интеграция зарегистрирована";
constexpr std::string_view kFailed = "Регистрация интеграции завершилась ошибкой";
constexpr std::string_view kClosed =
    "Терминал закрыл процесс регистрации, токен получить не удалось. Отключите интеграцию в приложении Kaspi "
    "Pay и зарегистрируйте её заново";
constexpr std::string_view kActive =
    "На терминале уже активна интеграция. Чтобы выдать новый kassaToken, отключите её в приложении Kaspi Pay "
    "и "
    "зарегистрируйте заново";
constexpr std::string_view kLost =
    "На терминале есть незавершённый запрос, но его номер потерян. Дождитесь, пока запрос истечёт, либо "
    "отключите интеграцию в приложении Kaspi Pay";
constexpr std::string_view kNoAddress = "Не удалось получить IP адрес SmartPOS";

// Failure texts end in CRLF so that several can stand one after another in a single ErrorMessage,
// as when the terminal's own text is followed by the client's advice.
std::string Line(std::string_view text) {
  return std::string(text) + "\r\n";
}

// "dd.mm hh:nn" of an instant in UTC.
std::string DayAndMinute(system_clock::time_point when) {
  // gmtime_r makes the result independent of the process's TZ setting. Noon on 9 March gives
  // "09.03 12:00", 11 characters and a terminator, which fits the 16 bytes.
  const std::time_t t = system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%d.%m %H:%M", &utc);
  return text;
}

// Every value a token answer may write, in one order.
std::vector<std::string> StoredTokens() {
  // Snapshots are compared position by position, so a setting that a token answer can write must
  // be listed here, or a partial write to it would pass unnoticed.
  return ReadSettings({setting::KassaToken, setting::KassaTokenExpiry, setting::Password,
                       setting::RefreshToken, setting::RefreshTokenExpiry, setting::AccessToken,
                       setting::AccessTokenExpiry, setting::FactoryNumber});
}

// Fixture with the emulated terminal switched on at OwnLoopback(3). SetUp enters the same address
// as Pin, so tests reach the terminal directly; the address lookup test is the one that clears Pin
// first.
class RegistrationTest : public ClientTest {
 protected:
  // Static because it is called in the constructor's initializer list, before the base and the
  // members of this object exist.
  static emulator::Options Options() {
    emulator::Options options = DefaultOptions();
    options.terminal_enabled = true;
    options.terminal_host = OwnLoopback(3);
    return options;
  }
  RegistrationTest() : ClientTest(Options()) {}

  void SetUp() override {
    ClientTest::SetUp();
    dm_->SetTrustedCertificates(emu_->CertificatePem());
    // The login is changed as a copy and then handed over twice: to LoginData and to the client as
    // the login in use. Both must point at the emulator, since tests read the address from either
    // one.
    TKassaAuthorization login = LoginData.Get();
    login.URL = emu_->ServiceUrl();
    login.Timeout = "3000";
    login.Bin = emu_->options().identity.bin;
    login.Pin = OwnLoopback(3);
    LoginData.Set(login);
    client_.SetLoginDataInUse(login);
    // The integrator key is stored scrambled with kIntegratorPassphrase, not as plain text. A
    // failed write here is fatal, and gtest then skips the test body, so no test runs on half a
    // setup.
    ASSERT_TRUE(WriteSetting(setting::IntegratorKey,
                             ScrambleHex(emu_->options().integrator_api_key, kIntegratorPassphrase)));
    client_.SetSystemToken("sys-1");
  }

  // Keeps the requests whose path matches exactly, in journal order, so a test can count one kind
  // of request whatever else the same party was asked.
  std::vector<HttpRequest> Journal(Role role, std::string_view path) const {
    std::vector<HttpRequest> out;
    for (HttpRequest& r : emu_->Journal(role))
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }
  // Opens a registration request and checks that the returned Token is the process number kept in
  // settings, which a later fetch relies on. A failed ASSERT leaves only this helper; the calling
  // test carries on.
  void Start() {
    const TKassaAuthorizationResult started = client_.IntRegisterStart();
    ASSERT_EQ(started.Status, "Ok") << started.ErrorMessage;
    EXPECT_EQ(started.ErrorMessage, kSent);
    EXPECT_EQ(started.Token, ReadSetting(setting::RegistrationProcessId));
  }
};

TEST(RegistrationStamp, StoredBelowTheUnixTimeByTheOffsetAndReadBackAsTheSendTime) {
  const TDateTime sent = EncodeDateTime(2024, 3, 9, 12, 0, 0);
  // Noon on 9 March 2024 read as UTC. With a zone five hours ahead the expected stamp is
  // 1709985600 - 18000 = 1709967600, which is 07:00 UTC.
  const int64_t unix_time = 1709985600;
  struct Case {
    const char* tz;
    int64_t offset;
  } const cases[] = {{"<+05>-5", 5 * 3600}, {"CET-1CEST,M3.5.0,M10.5.0/3", 3600}, {"UTC0", 0}};
  // POSIX zone strings count the offset westwards, so "<+05>-5" lies five hours east of UTC. The
  // Central European case expects 3600 because its summer time starts on the last Sunday of March,
  // after the date tested.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    EXPECT_EQ(RegistrationStamp(sent), unix_time - c.offset);
    // TDateTime counts days, so 1e-9 is under a tenth of a millisecond and a result one second off
    // fails.
    EXPECT_NEAR(RegistrationSentTime(RegistrationStamp(sent)), sent, 1e-9);
    // A summer date reads back the same.
    const TDateTime summer = EncodeDateTime(2024, 7, 1, 23, 30, 15);
    // In the zone with summer time this date has another offset than the March one. Only the round
    // trip is checked: both directions must apply the same offset for the same date.
    EXPECT_NEAR(RegistrationSentTime(RegistrationStamp(summer)), summer, 1e-9);
  }
}

TEST_F(RegistrationTest, TheManagersDecisionsFromNotRegisteredToRegisteredAndBack) {
  // Each row gives either a decision made in the emulator or a raw regStatus body. pending_after
  // tells whether the process number must survive the fetch, tokens_stored whether the client ends
  // up registered.
  struct Case {
    const char* name;
    std::optional<emulator::Decision> decision;  // none: a scripted regStatus answer
    std::string scripted;
    std::string status;
    std::string message;
    bool pending_after;
    bool tokens_stored;
  };
  // An undecided request keeps its number, so it can be fetched again, and so does a terminal
  // error such as "Terminal busy", which settles nothing. A final or unknown status drops it. The
  // approving row must stay last: the checks after the loop need the integration it leaves active.
  const Case cases[] = {
      {"waits", emulator::Decision::kWait, "", "Error", std::string(kNotYet), true, false},
      {"WAIT in capitals", std::nullopt, R"({"statusCode":0,"data":{"status":"WAIT"}})", "Error",
       std::string(kNotYet), true, false},
      {"no status yet", std::nullopt, R"({"statusCode":0,"data":{"status":null}})", "Error",
       std::string(kNotYet), true, false},
      {"rejects", emulator::Decision::kReject, "", "Error",
       Line("Руководитель отклонил регистрацию интеграции в Kaspi Pay"), false, false},
      {"lets it expire", emulator::Decision::kExpire, "", "Error",
       Line("Время на подтверждение регистрации истекло"), false, false},
      {"the terminal closes it", emulator::Decision::kClose, "", "Error", Line(kClosed), false, false},
      {"unknown status", std::nullopt, R"({"statusCode":0,"data":{"status":"archived"}})", "Error",
       Line(kFailed), false, false},
      {"success without kassaToken", std::nullopt,
       R"({"statusCode":0,"data":{"status":"success","kassaFactoryNumber":"F9"}})", "Error",
       Line("Kaspi Kassa не подключена: kassaToken не выдан"), false, false},
      {"other terminal error", std::nullopt, R"({"statusCode":500,"errorText":"Terminal busy"})", "Error",
       Line("Terminal busy"), true, false},
      {"approves", emulator::Decision::kApprove, "", "Ok", std::string(kRegistered), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->DisableIntegration();
    emu_->Decide(emulator::Decision::kExpire);  // the terminal's request of the case before, if open
    client_.IntRegCancel();
    // An empty kassaToken makes the client unregistered, while "rtk-old" is a marker that shows
    // later whether the fetch touched the refresh token.
    WriteSettings({{setting::KassaToken, ""}, {setting::RefreshToken, "rtk-old"}});
    EXPECT_FALSE(client_.IntRegistered());
    EXPECT_EQ(client_.IntRegPending(), "");

    Start();
    // The injected clock has not moved since Start, so the age is exactly zero minutes.
    EXPECT_EQ(client_.IntRegPending(), "Запрос отправлен " + DayAndMinute(clock_->Now()) + ", 0 мин назад");
    if (c.decision) {
      // Waiting is the state the request is already in, so there is nothing to decide. For the
      // other decisions the request must still be open, hence the fatal check.
      if (*c.decision != emulator::Decision::kWait) {
        ASSERT_TRUE(emu_->Decide(*c.decision));
      }
    } else {
      emu_->Script(Role::kTerminal, Fault::Answer(200, c.scripted).OnPath("/v3/regStatus"));
    }
    const TKassaAuthorizationResult fetched = client_.IntRegisterFetch();
    EXPECT_EQ(fetched.Status, c.status);
    EXPECT_EQ(fetched.ErrorMessage, c.message);
    // A stored process number is what makes a request pending; an empty setting means there is
    // none.
    EXPECT_EQ(!ReadSetting(setting::RegistrationProcessId).empty(), c.pending_after);
    EXPECT_EQ(client_.IntRegistered(), c.tokens_stored);
    // Compares two booleans: the old refresh token must still be there when nothing was stored,
    // and must have been replaced when the tokens were.
    EXPECT_EQ(ReadSetting(setting::RefreshToken) == "rtk-old", !c.tokens_stored);  // never lost
    if (c.tokens_stored) {
      EXPECT_EQ(fetched.Token, ReadSetting(setting::KassaToken));
      // The expiry comes from the emulator, so the text is matched only up to the first two digits
      // of the year.
      EXPECT_THAT(client_.IntState(), HasSubstr("Зарегистрирована, токен действителен до 20"));
    }
    // Talking to the terminal must leave the service address of the login in use as it was.
    EXPECT_EQ(ServiceEndpoint(client_.LoginDataInUse()).BaseUrl, emu_->ServiceUrl());
  }

  // Registered: a new request finds the integration active and forgets the pending one.
  WriteSetting(setting::RegistrationProcessId, "reg-old");
  // No answer is scripted here: the emulator refuses by itself because the last case left the
  // integration active. The message is the terminal's text followed by the client's advice. The
  // stale number goes, but the registration stays.
  const TKassaAuthorizationResult again = client_.IntRegisterStart();
  EXPECT_EQ(again.Status, "Error");
  EXPECT_EQ(again.ErrorMessage, Line("Integration is already active") + Line(kActive));
  EXPECT_EQ(ReadSetting(setting::RegistrationProcessId), "");
  EXPECT_TRUE(client_.IntRegistered());
}

// A kassaToken is stored only as what a token is: a text with something besides blanks in it and no
// control character, with an expiry that reads as a date. Any other shape fails the step as a missing
// token would, from registration and from renewal alike, and nothing of the answer is stored, however
// good its companions.
TEST_F(RegistrationTest, KassaTokensOfAnyOtherShapeAreRefusedAndNothingIsStored) {
  // The arguments are pasted in as raw JSON, so a text must bring its own quotes: 12345 arrives as
  // a number, "\"ktk-new\"" as a text. The access token and factory number are good in every
  // answer, which leaves the kassaToken and its expiry as the only possible reason for refusal.
  const auto answer = [](const std::string& kassa_token, const std::string& expiry,
                         const std::string& refresh = R"("rtk-new")") {
    return R"({"statusCode":0,"data":{"status":"success","kassaFactoryNumber":"F-new","externalTokenResponse":{)"
           R"("kassaTokenData":{"kassaToken":)" +
           kassa_token + R"(,"expirationDate":)" + expiry + R"(},"refreshTokenData":{"refreshToken":)" +
           refresh +
           R"(,"expirationDate":"2031-01-01T00:00:00Z"},"accessTokenData":{"accessToken":"atk-new",)"
           R"("expirationDate":"2031-01-01T00:00:00Z"}}}})";
  };
  const std::string good_expiry = R"("2030-06-01T10:00:00+05:00")";
  struct Case {
    const char* name;
    std::string answer;
  };
  // The escapes sit in raw literals, so it is the JSON parser that turns them into a tab, a line
  // break or a NUL. The NUL row matters because code reading the value as a C string would see a
  // plain "ktk" and accept it.
  const Case cases[] = {
      {"a number", answer("12345", good_expiry)},
      {"an object", answer(R"({"token":"ktk"})", good_expiry)},
      {"true", answer("true", good_expiry)},
      {"an empty text", answer(R"("")", good_expiry)},
      {"blanks", answer(R"("   \t ")", good_expiry)},
      {"spaces", answer(R"("    ")", good_expiry)},
      {"a line break inside", answer(R"("ktk\r\nX-Injected: 1")", good_expiry)},
      {"a NUL inside", answer(R"("ktk\u0000")", good_expiry)},
      {"an expiry that is no date", answer(R"("ktk-new")", R"("next year")")},
      {"an expiry that is a number", answer(R"("ktk-new")", "1767225600")},
      {"no expiry", answer(R"("ktk-new")", "null")},
  };
  const std::string refused = Line("Kaspi Kassa не подключена: kassaToken не выдан");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->DisableIntegration();
    emu_->Decide(emulator::Decision::kExpire);  // the terminal's request of the case before
    client_.IntRegCancel();
    // The old values differ from those in the answer, so a single setting written by mistake
    // changes the snapshot.
    WriteSettings({{setting::KassaToken, ""},
                   {setting::KassaTokenExpiry, ""},
                   {setting::Password, ""},
                   {setting::RefreshToken, "rtk-old"},
                   {setting::RefreshTokenExpiry, "2029-01-01T00:00:00Z"},
                   {setting::AccessToken, "atk-old"},
                   {setting::AccessTokenExpiry, "2029-01-01T00:00:00Z"},
                   {setting::FactoryNumber, "F-old"}});
    // Taken before Start, so the comparison also covers the registration request, which must not
    // touch the tokens either.
    const std::vector<std::string> before = StoredTokens();
    Start();
    emu_->Script(Role::kTerminal, Fault::Answer(200, c.answer).OnPath("/v3/regStatus"));
    const TKassaAuthorizationResult fetched = client_.IntRegisterFetch();
    EXPECT_EQ(fetched.Status, "Error");
    EXPECT_EQ(fetched.ErrorMessage, refused);
    EXPECT_FALSE(client_.IntRegistered());
    EXPECT_EQ(StoredTokens(), before);

    // The same answer to a renewal.
    WriteSettings({{setting::KassaToken, "ktk-kept"}, {setting::Password, "ktk-kept"}});
    // A new snapshot is needed because the kassaToken and Password have just been filled in. A
    // refused renewal must leave this working registration as it is, in settings and in the
    // session.
    const std::vector<std::string> registered = StoredTokens();
    emu_->Script(Role::kTerminal, Fault::Answer(200, c.answer).OnPath("/v3/refresh"));
    const TKassaAuthorizationResult renewed = client_.IntRefresh();
    EXPECT_EQ(renewed.Status, "Error");
    // Only the beginning is compared, as a renewal may add more text after the refusal.
    EXPECT_THAT(renewed.ErrorMessage, ::testing::StartsWith(refused));
    EXPECT_EQ(StoredTokens(), registered);
    EXPECT_EQ(client_.Session().Token(), "ktk-kept");
  }
  // The same answer with a token of the right shape goes in whole.
  emu_->Decide(emulator::Decision::kExpire);
  // The loop cleans up at the start of a pass, so the last pass leaves a request open, which has
  // to be closed on both sides. The settings left by the loop still hold "ktk-kept", "rtk-old" and
  // "F-old", so the checks below show them being replaced.
  client_.IntRegCancel();
  Start();
  emu_->Script(Role::kTerminal,
               Fault::Answer(200, answer(R"("ktk-new")", good_expiry)).OnPath("/v3/regStatus"));
  const TKassaAuthorizationResult fetched = client_.IntRegisterFetch();
  EXPECT_EQ(fetched.Status, "Ok") << fetched.ErrorMessage;
  EXPECT_EQ(ReadSetting(setting::KassaToken), "ktk-new");
  EXPECT_EQ(ReadSetting(setting::RefreshToken), "rtk-new");
  EXPECT_EQ(ReadSetting(setting::FactoryNumber), "F-new");
}

TEST_F(RegistrationTest, RegisterAnswersTheTerminalMayGive) {
  // Each row pairs a scripted register answer with the process number held beforehand and gives
  // the number expected afterwards.
  struct Case {
    const char* name;
    std::string answer;
    std::string stored_id;  // "RPI" before
    std::string status;
    std::string token;
    std::string message;
    std::string id_after;
  };
  // The terminal refuses a second request while one is open. With "reg-first" in settings the
  // client takes that request up and reports it as sent; with no number stored there is nothing to
  // ask about, so the step fails. An answer that is not JSON leaves the stored number alone.
  const std::string open = R"({"statusCode":125,"errorText":"Previous process is Not Completed"})";
  const Case cases[] = {
      {"open request taken up again", open, "reg-first", "Ok", "reg-first", std::string(kSent), "reg-first"},
      {"open request whose number is lost", open, "", "Error", "", Line(kLost), ""},
      {"no processId", R"({"statusCode":0,"data":{}})", "", "Error", "", Line(kFailed), ""},
      {"processId null", R"({"statusCode":0,"data":{"processId":null}})", "", "Error", "", Line(kFailed), ""},
      {"not JSON", "<html>busy</html>", "reg-kept", "Error", "", Line("Ошибка подключения к службе"),
       "reg-kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(
        {{setting::RegistrationProcessId, c.stored_id}, {setting::RegistrationSentAt, "1700000000"}});
    emu_->Script(Role::kTerminal, Fault::Answer(200, c.answer).OnPath("/v3/register"));
    const TKassaAuthorizationResult result = client_.IntRegisterStart();
    EXPECT_EQ(result.Status, c.status);
    EXPECT_EQ(result.Token, c.token);
    EXPECT_EQ(result.ErrorMessage, c.message);
    EXPECT_EQ(ReadSetting(setting::RegistrationProcessId), c.id_after);
    EXPECT_EQ(ReadSetting(setting::RegistrationSentAt), "1700000000");  // the first send time stays
  }
}

TEST_F(RegistrationTest, PendingTextFollowsTheClockAndStateShowsAnUnreadableExpiry) {
  Start();
  // 479 seconds are 7 whole minutes and 59 seconds: the age is cut down, not rounded to 8.
  clock_->Advance(std::chrono::seconds(7 * 60 + 59));
  EXPECT_THAT(client_.IntRegPending(), ::testing::EndsWith(", 7 мин назад"));
  // The process number is still stored, so the request stays pending; only the time drops out of
  // the text.
  WriteSetting(setting::RegistrationSentAt, "soon");
  EXPECT_EQ(client_.IntRegPending(), "Есть незавершённый запрос на подтверждение");
  client_.IntRegCancel();
  EXPECT_EQ(client_.IntRegPending(), "");

  WriteSettings(
      {{setting::KassaToken, "ktk"}, {setting::KassaTokenExpiry, "soon"}, {setting::FactoryNumber, "F1"}});
  // An expiry that cannot be read as a date is shown as a question mark, and the state still
  // counts as registered.
  EXPECT_EQ(client_.IntState(), "Зарегистрирована, токен действителен до ?. ЗН кассы: F1");
  WriteSetting(setting::KassaTokenExpiry, "2030-01-02T03:04:00Z");
  EXPECT_EQ(client_.IntState(), "Зарегистрирована, токен действителен до 2030-01-02 03:04. ЗН кассы: F1");
}

// No address set, nothing on the network: the service is asked where the terminal is.
TEST_F(RegistrationTest, AddressLookupAfterAScanThatFoundNothing) {
  const std::string status = "/api/v1/terminal/ip/status";
  // polls is how many status requests the emulator answers as unfinished before the outcome, so
  // three polls make four requests. A failed poll does not end the lookup: the faulted one, one
  // unfinished and one final make three. An outcome that never comes is given up after 30, while a
  // 401 ends the lookup at the first request.
  struct Case {
    const char* name;
    emulator::LookupOutcome outcome;
    int polls;
    std::vector<Fault> faults;
    std::string message;  // "" when the registration request must follow
    size_t status_requests;
  };
  const Case cases[] = {
      {"received after three polls", emulator::LookupOutcome::kReceived, 3, {}, "", 4},
      {"one poll without an answer",
       emulator::LookupOutcome::kReceived,
       1,
       {Fault::Close().OnPath(status)},
       "",
       3},
      {"one poll answered 502",
       emulator::LookupOutcome::kReceived,
       1,
       {Fault::NotJson(502).OnPath(status)},
       "",
       3},
      {"expired", emulator::LookupOutcome::kExpired, 2, {}, Line(kNoAddress), 3},
      {"never answered", emulator::LookupOutcome::kNever, 0, {}, Line(kNoAddress), 30},
      {"no process_id",
       emulator::LookupOutcome::kReceived,
       0,
       {Fault::Answer(200, R"({"polling_interval":1})").OnPath("/api/v1/terminal/ip/make_request")},
       Line(kNoAddress),
       0},
      {"401 on a poll",
       emulator::LookupOutcome::kReceived,
       5,
       {Fault::Detail(401, "Неверный токен").OnPath(status)},
       Line("Неверный токен"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful case writes the found address back to both places, so both must be emptied on
    // each pass or the next case would skip the lookup.
    LoginData.Update([](TKassaAuthorization& s) { s.Pin = ""; });
    WriteSetting(setting::Pin, "");
    // The scan gets one address, and the terminal does not listen there, so it finds nothing and
    // the client has to ask the service.
    client_.SetScanTargets([] { return std::vector<std::string>{OwnLoopback(9)}; });
    emu_->SetLookup(c.outcome, c.polls);
    // Faults, requests and sleeps left from the case before would spoil the exact counts below.
    emu_->ClearScripts();
    for (const Fault& f : c.faults) emu_->Script(Role::kService, f);
    emu_->ClearJournal();
    clock_->ClearSleeps();

    const TKassaAuthorizationResult result = client_.IntRegisterStart();
    EXPECT_EQ(Journal(Role::kService, status).size(), c.status_requests);
    if (c.message.empty()) {
      EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
      // The found address is kept in settings and in LoginData, and the registration request then
      // goes to it within the same call.
      EXPECT_EQ(ReadSetting(setting::Pin), OwnLoopback(3));
      EXPECT_EQ(LoginData.Get().Pin, OwnLoopback(3));
      EXPECT_EQ(Journal(Role::kTerminal, "/v3/register").size(), 1u);
      const auto opened = Journal(Role::kService, "/api/v1/terminal/ip/make_request");
      ASSERT_EQ(opened.size(), 1u);
      // The lookup is opened without the kassa authorization header; the system token travels in
      // the body instead.
      EXPECT_EQ(opened[0].Header(kKassaAuthHeader), std::nullopt);
      EXPECT_THAT(opened[0].body, HasSubstr(R"("system_token":"sys-1")"));
    } else {
      EXPECT_EQ(result.Status, "Error");
      EXPECT_EQ(result.ErrorMessage, c.message);
      EXPECT_EQ(ReadSetting(setting::Pin), "");
      EXPECT_TRUE(Journal(Role::kTerminal, "/v3/register").empty());
    }
    // Every status request waits the service's interval first, on the injected clock.
    EXPECT_EQ(clock_->Sleeps(),
              std::vector<std::chrono::milliseconds>(
                  c.status_requests, std::chrono::seconds(emu_->options().lookup_interval_seconds)));
  }
}

TEST_F(RegistrationTest, ValidationServiceAnswers) {
  // status is what the emulator answers by itself; a fault, where given, takes its place. The HTML
  // row therefore sets 200 yet expects the service error. It also leaves 200 in force for the
  // later check that expects "Ok".
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    int status;
    std::string result;
    std::string message;
  };
  const Case cases[] = {
      {"200", std::nullopt, 200, "Ok", "Токен учётной системы действителен"},
      {"400", std::nullopt, 400, "Error", "Ошибка запроса валидации токена"},
      {"401", std::nullopt, 401, "Error", "Токен учётной системы недействителен или истёк"},
      {"403", std::nullopt, 403, "Error", "Нет прав доступа с данным токеном"},
      {"500", std::nullopt, 500, "Error", "Ошибка сервиса валидации токена"},
      {"HTML page", Fault::NotJson(502), 200, "Error", "Ошибка сервиса валидации токена"},
  };
  WriteSetting(setting::ValidationUrl, emu_->ValidationUrl());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->SetValidationStatus(c.status);
    if (c.fault) emu_->Script(Role::kValidation, *c.fault);
    const TKassaAuthorizationResult result = client_.IntValidateSystemToken();
    EXPECT_EQ(result.Status, c.result);
    EXPECT_EQ(result.ErrorMessage, c.message);
    // Validation has an address of its own and must not replace the service address in use.
    EXPECT_EQ(ServiceEndpoint(client_.LoginDataInUse()).BaseUrl, emu_->ServiceUrl());
  }

  // Nothing answers: the transport says why.
  // (A GET on a reused connection that drops is tried once more on a new one.)
  emu_->Script(Role::kValidation, Fault::Close().Times(2));
  // The transport's wording is not fixed, so only the line break in it is checked.
  EXPECT_THAT(client_.IntValidateSystemToken().ErrorMessage, HasSubstr("\r\n"));

  // A token that holds the query's own characters arrives as it is.
  emu_->ClearJournal();
  // Unescaped, this token would fall apart: "systemToken=a", a second parameter "b=c", and the
  // rest lost after "#". The single query parameter checked below shows that it was sent as one
  // value.
  client_.SetSystemToken("a&b=c#d?e f");
  // Drops the second Close if the call above did not use it up; otherwise it would hit this
  // request.
  emu_->ClearScripts();
  EXPECT_EQ(client_.IntValidateSystemToken().Status, "Ok");
  const auto asked = emu_->Journal(Role::kValidation);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Query("systemToken"), "a&b=c#d?e f");
  EXPECT_EQ(asked[0].query.size(), 1u);

  // No address, or no token: nothing is asked.
  emu_->ClearJournal();
  // The system token is still set, so the empty address alone stops the call, before any request
  // is made.
  WriteSetting(setting::ValidationUrl, "");
  EXPECT_EQ(client_.IntValidateSystemToken().ErrorMessage,
            "Не настроен сервис валидации токена учётной системы");
  EXPECT_TRUE(emu_->Journal(Role::kValidation).empty());
}

// The test does not call validation itself: IntRegisterStart runs it when an address is set.
// Comparing the whole list of warnings shows that the refusal is logged exactly once, and Start
// checks that the registration still succeeds.
TEST_F(RegistrationTest, FailedValidationIsOneWarningAndTheRegisterRequestStillGoesOut) {
  WriteSetting(setting::ValidationUrl, emu_->ValidationUrl());
  emu_->SetValidationStatus(401);
  Start();
  EXPECT_EQ(LogMessages("WARN"), std::vector<std::string>{"Токен учётной системы недействителен или истёк"});
  EXPECT_EQ(Journal(Role::kTerminal, "/v3/register").size(), 1u);
}

}  // namespace
}  // namespace quorvel::testing
