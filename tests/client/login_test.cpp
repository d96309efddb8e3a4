// The login: when the token is checked, when it is renewed, and what the operator reads when it fails.
#include <gmock/gmock.h>

#include "client_fixture.hpp"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"

namespace quorvel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono;
using namespace std::chrono_literals;

// Time counts from midnight UTC of the day and may pass 24 h: At(day, 48h) is midnight two days
// later.
TDateTime At(sys_days day, system_clock::duration time) {
  return ToDateTime(day + time);
}

// The rule the rows pin down: a token marked bad is due whatever its expiry. Otherwise a known
// expiry decides, due at 6 h or less. Without one the last check decides: due if there was none,
// if it is 110 minutes old or more, if it lies ahead of now, or if it fell in another calendar
// year.
TEST(TokenFreshness, Rule) {
  const sys_days day = year{2024} / 6 / 15;
  const TDateTime now = At(day, 12h);
  struct Case {
    const char* name;
    bool bad;
    TDateTime expiry;
    TDateTime checked;
    TDateTime now;
    bool due;
  };
  // A 0 as expiry means none is known, and a 0 as checked means no check yet. The rows sit on both
  // sides of each limit: 18:00 seen from 12:00 is exactly 6 h and due, though the token was
  // checked at 11:00, while 18:01 is not due even without a check.
  const Case cases[] = {
      {"rejected before", true, At(day, 48h), At(day, 11h), now, true},
      {"expiry 6 h 1 min away, never checked", false, At(day, 18h + 1min), 0, now, false},
      {"expiry exactly 6 h away", false, At(day, 18h), At(day, 11h), now, true},
      {"expiry 5 h 59 min away", false, At(day, 17h + 59min), At(day, 11h), now, true},
      {"never checked", false, 0, 0, now, true},
      {"checked 109 min 59 s ago", false, 0, At(day, 12h - 109min - 59s), now, false},
      {"checked 110 min ago", false, 0, At(day, 12h - 110min), now, true},
      {"checked 1 min ahead of a clock set back", false, 0, At(day, 12h + 1min), now, true},
      {"checked an hour ago, last year", false, 0, At(year{2024} / 12 / 31, 23h + 30min),
       At(year{2025} / 1 / 1, 30min), true},
      {"checked an hour ago, same year", false, 0, At(year{2025} / 1 / 1, 30min),
       At(year{2025} / 1 / 1, 90min), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TokenCheckDue(c.bad, c.expiry, c.checked, c.now), c.due);
  }
}

// Puts a counting stub in place of the token renewal. The stub stores no new token even when it
// reports success, so a login that passes after it goes on with the token it had.
class LoginTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    client_.SetTokenRenewal([this] {
      ++renewals_;
      // The text goes to the client's error list, which lets a test tell whether the renewal's own
      // error reaches the operator.
      if (!renewal_works_) client_.AddError("renewal failed");
      return renewal_works_;
    });
  }
  // A token check is seen from outside as a shift list request, so this counts checks since the
  // journal was last cleared.
  size_t Checks() const { return Requests(path::kShiftList).size(); }

  int renewals_ = 0;
  bool renewal_works_ = false;
};

TEST_F(LoginTest, ACheckedTokenIsTrustedFor110MinutesOfTheSameYear) {
  struct Step {
    const char* name;
    system_clock::time_point now;
    bool checked;
  };
  const sys_days eve = year{2024} / 12 / 31;
  // The steps share one client, so their order matters. The use at 21:49 makes no check and must
  // not extend the period: 21:50 is 110 minutes after the check at 20:00 and is due. The check at
  // 00:10 then lies ahead of the clock in the last step, 00:05.
  const Step steps[] = {
      {"first login of the process", eve + 20h, true},
      {"109 minutes later", eve + 20h + 109min, false},
      {"110 minutes after the check", eve + 21h + 50min, true},
      {"110 minutes after that", eve + 23h + 40min, true},
      {"30 minutes later, in the new year", eve + 24h + 10min, true},
      {"clock set back before the last check", eve + 24h + 5min, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    emu_->ClearJournal();
    clock_->ClearSleeps();
    clock_->Set(s.now);
    const TKassaAuthorizationResult r = client_.IntLoginData(Settings());
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
    EXPECT_EQ(r.Token, token_);
    EXPECT_EQ(Checks(), s.checked ? 1u : 0u);
    // Json is filled only when the service was asked, so an empty one marks a token used
    // unchecked.
    EXPECT_EQ(r.Json.empty(), !s.checked);
    // A token used without a check still lets the operator see the wait.
    EXPECT_EQ(clock_->Sleeps(), s.checked ? std::vector<milliseconds>{} : std::vector<milliseconds>{200ms});
  }
  EXPECT_EQ(renewals_, 0);
}

// With a refresh token stored, a due token is renewed first and then checked, hence one of each in
// the second case. In the first case the client has made no check yet, and the distant expiry
// still spares it one.
TEST_F(LoginTest, AKnownExpiryDecidesAlone) {
  ASSERT_TRUE(WriteSetting(setting::KassaToken, token_));
  ASSERT_TRUE(WriteSetting(setting::RefreshToken, "refresh"));
  renewal_works_ = true;
  const system_clock::time_point now = clock_->Now();
  const auto expiry_text = [](system_clock::time_point t) {
    // Fractions of a second are dropped, so the stored expiry can be up to a second earlier than
    // asked for. The extra 1s in the first case keeps it at least 6 h 1 min ahead.
    const sys_seconds s = floor<seconds>(t);
    const sys_days d = floor<days>(s);
    const year_month_day ymd{d};
    const hh_mm_ss hms{s - d};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), static_cast<long>(hms.hours().count()),
                  static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
    return std::string(text);
  };
  struct Case {
    const char* name;
    system_clock::duration ahead;
    int renewals;
    size_t checks;
  };
  const Case cases[] = {
      {"6 hours and 1 minute ahead", 6h + 1min + 1s, 0, 0},
      {"5 hours and 59 minutes ahead", 5h + 59min, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renewals_ = 0;
    emu_->ClearJournal();
    ASSERT_TRUE(WriteSetting(setting::KassaTokenExpiry, expiry_text(now + c.ahead)));
    const TKassaAuthorizationResult r = client_.IntLoginData(Settings());
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
    EXPECT_EQ(renewals_, c.renewals);
    EXPECT_EQ(Checks(), c.checks);
  }
}

TEST_F(LoginTest, Failures) {
  struct Case {
    const char* name;
    std::function<void(TKassaAuthorization&)> arrange;
    int renewals;
    std::string message;  // the whole message, or its start when it ends with "..."
    std::string transport;
    bool token_bad;
  };
  // The fault is captured by value because the returned function runs later, in the loop, when
  // this call's parameter is gone.
  const auto script = [this](Fault f) {
    return [this, f](TKassaAuthorization&) { emu_->Script(Role::kService, f); };
  };
  const Case cases[] = {
      {"no token anywhere, no refresh token",
       [](TKassaAuthorization& s) {
         // Token and address are both missing, and the message is about the token: it is looked
         // for before the address is. Without a refresh token the renewal is not even tried.
         s.Password.clear();
         s.URL.clear();
       },
       0, std::string(kRenewalFailedText), "", false},
      {"no token, the renewal fails",
       [](TKassaAuthorization& s) {
         // The address stays filled in and the renewal is tried once. The operator reads only the
         // fixed text; the stub's "renewal failed" shows up only in the case where the service
         // rejected a token.
         s.Password.clear();
         ASSERT_TRUE(WriteSetting(setting::RefreshToken, "refresh"));
       },
       1, std::string(kRenewalFailedText), "", false},
      {"no service address", [](TKassaAuthorization& s) { s.URL.clear(); }, 0,
       "В настройках плагина не заполнен адрес сервиса Kaspi Kassa", "", false},
      {"5xx", script(Fault::Answer(503, "{}")), 0, "EHTTPServerError: 503 ...", "10006", false},
      {"no answer within the time-out",
       [&](TKassaAuthorization& s) {
         // Far shorter than the 1500 ms hang below, so the client gives up before the service
         // answers.
         s.Timeout = "200";
         emu_->Script(Role::kService, Fault::Hang(1500ms));
       },
       0, "EHTTPTimeout: ...", "10006", false},
      {"service error", script(Fault::CodeMessage(400, "kkm_disabled", "Касса отключена")), 0,
       "Касса отключена\r\n", "", false},
      {"token rejected, renewal fails", script(Fault::Detail(401, "Authentication failed")), 1,
       "Token needs to be updated\rAuthentication failed\r\nrenewal failed\r\n", "", true},
      // Last: the service stays down.
      {"service down", [this](TKassaAuthorization&) { emu_->Stop(); }, 0, "EHTTPConnectError: ...", "10005",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renewals_ = 0;
    // The rejected token case leaves the mark set, and the case after it expects it clear.
    client_.SetTokenBadForTests(false);
    TKassaAuthorization settings = Settings();
    c.arrange(settings);
    clock_->Advance(3h);  // every login checks
    const TKassaAuthorizationResult r = client_.IntLoginData(settings);
    EXPECT_EQ(r.Status, "Error");
    if (c.message.ends_with("...")) {
      EXPECT_THAT(r.ErrorMessage, StartsWith(c.message.substr(0, c.message.size() - 3)));
    } else {
      EXPECT_EQ(r.ErrorMessage, c.message);
    }
    EXPECT_EQ(r.Token, "");
    EXPECT_EQ(renewals_, c.renewals);
    // Set only when the exchange itself failed: "10005" for no connection, "10006" for a 5xx or a
    // missing answer. A refusal the service put into words leaves it empty.
    EXPECT_EQ(client_.Errors().Transport, c.transport);
    EXPECT_EQ(client_.Session().TokenBad(), c.token_bad);
    // A refresh token left behind would add a renewal before the check in the cases that expect
    // none.
    WriteSetting(setting::RefreshToken, "");
  }
}

// The 401 is scripted once, so the second check passes. Without a refresh token: check, 401,
// renewal, check. With one: renewal, check, 401, renewal, check.
TEST_F(LoginTest, RejectedTokenIsRenewedBeforeAndAfterTheCheck) {
  struct Case {
    const char* name;
    bool refresh_token;
    int renewals;
    size_t checks;
  };
  const Case cases[] = {
      {"without a refresh token: only after the rejection", false, 1, 2},
      {"with a refresh token: before the check and after the rejection", true, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renewals_ = 0;
    renewal_works_ = true;
    emu_->ClearJournal();
    ASSERT_TRUE(WriteSetting(setting::RefreshToken, c.refresh_token ? "refresh" : ""));
    emu_->Script(Role::kService, Fault::Detail(401, "Authentication failed"));
    // Three hours is past the 110 minutes, so the check made in the previous case does not cover
    // this login.
    clock_->Advance(3h);
    const TKassaAuthorizationResult r = client_.IntLoginData(Settings());
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
    EXPECT_EQ(renewals_, c.renewals);
    EXPECT_EQ(Checks(), c.checks);
    EXPECT_FALSE(client_.Session().TokenBad());
  }
}

// The login with the terminal's real token refresh behind it.
class LoginThroughTerminalTest : public ClientTest {
 protected:
  // Static because it builds the base class's argument, before this object's own members exist.
  static emulator::Options WithTerminal() {
    emulator::Options options = DefaultOptions();
    options.terminal_enabled = true;
    options.terminal_host = OwnLoopback(9);
    return options;
  }
  LoginThroughTerminalTest() : ClientTest(WithTerminal()) {}

  void SetUp() override {
    ClientTest::SetUp();
    // The setting holds the key scrambled with kIntegratorPassphrase, so the emulator's plain key
    // has to be converted first.
    ASSERT_TRUE(WriteSetting(setting::IntegratorKey,
                             ScrambleHex(emu_->options().integrator_api_key, kIntegratorPassphrase)));
    client_.SetSystemToken("sys-1");
    // No addresses to scan: the terminal is reached at the host put into Pin below.
    client_.SetScanTargets([] { return std::vector<std::string>{}; });
    // Registered once; the kassaToken stored since then is no longer taken.
    ASSERT_TRUE(WriteSetting(setting::RefreshToken, emu_->MintTokens().refresh_token));
    ASSERT_TRUE(WriteSetting(setting::KassaToken, "revoked-token"));
    LoginData.Update([&](TKassaAuthorization& s) {
      s.Pin = emu_->options().terminal_host;
      s.ZNK = emu_->options().identity.terminal_id;
    });
  }
  // Counts refused refreshes too, since it goes by the request's path and not by its answer.
  std::vector<HttpRequest> Refreshes() const {
    std::vector<HttpRequest> found;
    for (HttpRequest& r : emu_->Journal(Role::kTerminal)) {
      if (r.path == "/v3/refresh") found.push_back(std::move(r));
    }
    return found;
  }
};

// The stored token is one the service rejects, so a login that checked before renewing would show
// two checks. One check, carrying the renewed token in its header, proves the order.
TEST_F(LoginThroughTerminalTest, DueTokenIsRenewedAndTheNewOneChecked) {
  const TKassaAuthorizationResult r = client_.IntLoginData(Settings());
  EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
  const std::string renewed = ReadSetting(setting::KassaToken);
  EXPECT_NE(renewed, "revoked-token");
  EXPECT_EQ(r.Token, renewed);
  EXPECT_EQ(Refreshes().size(), 1u);
  const auto checks = Requests(path::kShiftList);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Header("X-Kassa-Auth-Token"), renewed);
}

TEST_F(LoginThroughTerminalTest, RefusedRenewalBeforeAndAfterTheRejectedCheck) {
  // The refusal comes as HTTP 200 with the 401 inside the body, so the client has to read the body
  // to see it. It is scripted twice, for the renewal before the check and the one after the
  // rejection.
  emu_->Script(Role::kTerminal,
               Fault::Answer(200, R"({"statusCode":401,"errorText":"Refresh token is invalid"})")
                   .OnPath("/v3/refresh")
                   .Times(2));
  const TKassaAuthorizationResult r = client_.IntLoginData(Settings());
  EXPECT_EQ(r.Status, "Error");
  // The terminal's reason appears once although it refused twice.
  EXPECT_EQ(r.ErrorMessage, "Token needs to be updated\rRefresh token is invalid\r\n" +
                                std::string(kRenewalFailedText) + "\r\n");
  EXPECT_EQ(Refreshes().size(), 2u);
  // With no new token after the second refusal there is nothing to check again.
  EXPECT_EQ(Requests(path::kShiftList).size(), 1u);
  EXPECT_TRUE(client_.Session().TokenBad());
  // A refused renewal must leave the stored token as it was.
  EXPECT_EQ(ReadSetting(setting::KassaToken), "revoked-token");
}

}  // namespace
}  // namespace quorvel::testing
