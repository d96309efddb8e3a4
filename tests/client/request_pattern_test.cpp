// The client's request pattern against the emulated cash-register service, over real sockets.
#include <gtest/gtest.h>

#include "client/quorvel.hpp"
#include "emulator.hpp"
#include "manual_clock.hpp"
#include "model/state.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"

namespace quorvel {
namespace {

using emulator::Emulator;
using emulator::Fault;
using emulator::Role;

constexpr std::string_view kShiftList = "/api/v1/shift/get-shift-list/";

class RequestPatternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator::Options options;
    options.terminal_enabled = false;
    emu_ = std::make_unique<Emulator>(options);
    emu_->Start();
    dm_.SetTrustedCertificates(emu_->CertificatePem());
    LoginData.Set({});
  }

  void TearDown() override { platform::SetClock(nullptr); }

  // Logs in with Token through the password setting: the login checks it with a request of the
  // pattern, and a refused token is not renewed.
  TKassaAuthorizationResult LogInWith(const std::string& token) {
    TKassaAuthorization login;
    login.URL = emu_->ServiceHttpsUrl();
    login.Timeout = "3000";
    login.Password = token;
    client_.SetTokenRenewal([] { return false; });
    return client_.IntLoginData(login);
  }

  // One request of the request pattern to the emulated service (or to Url), carrying Token.
  TServiceReply Ask(const std::string& Token, const TRequestParameterList& Query = {},
                    const std::string& Url = {}, std::string_view Timeout = "3000") {
    const TEndpoint service = MakeEndpoint(Url.empty() ? emu_->ServiceHttpsUrl() : Url, Timeout);
    return AskService(dm_, service, Token, kShiftList, TRequestMethod::Get, nullptr, Query);
  }

  testing::TempHome home_;
  std::unique_ptr<Emulator> emu_;
  std::shared_ptr<TDM> dm_owner_ = std::make_shared<TDM>();
  // The same TDM that client_ holds, so a test can read the transport's error next to the
  // client's. It must stay below dm_owner_, which it dereferences during initialisation.
  TDM& dm_ = *dm_owner_;
  TQuorvel client_{dm_owner_};
};

TEST_F(RequestPatternTest, SendsTheTokenHeaderAndAcceptsTheAnswer) {
  const std::string token = emu_->MintKassaToken();
  const TRequestParameterList days = {{"date_start", "2024-03-08"}, {"date_end", "2024-03-09"}};
  const TServiceReply reply = Ask(token, days);
  ASSERT_TRUE(reply.Ok) << JoinErrorLines(reply.Errors.Lines);
  const auto journal = emu_->Journal(Role::kService);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().path, kShiftList);
  EXPECT_EQ(journal.back().Header("X-Kassa-Auth-Token"), token);
  EXPECT_EQ(journal.back().Query("date_end"), "2024-03-09");
  EXPECT_FALSE(reply.Errors.TokenRefused);
  // The session's login sends the same, with its own token, and keeps the path it asked for.
  const TKassaAuthorizationResult login = LogInWith(token);
  ASSERT_EQ(login.Status, "Ok") << login.ErrorMessage;
  EXPECT_EQ(emu_->Journal(Role::kService).back().Header("X-Kassa-Auth-Token"), token);
  EXPECT_EQ(client_.Session().RequestPath(), kShiftList);
  EXPECT_FALSE(client_.Session().TokenBad());
}

TEST_F(RequestPatternTest, RejectedTokenMarksItBad) {
  EXPECT_EQ(LogInWith("not-a-token").Status, "Error");
  EXPECT_TRUE(client_.Session().TokenBad());
  EXPECT_EQ(client_.UnifiedErrorCode(), "10003");
  EXPECT_EQ(client_.Errors().Transport, "");

  emu_->Script(Role::kService, Fault::Answer(403, "{}"));
  const TServiceReply forbidden = Ask(emu_->MintKassaToken());
  EXPECT_FALSE(forbidden.Ok);
  EXPECT_TRUE(forbidden.Errors.TokenRefused);
  EXPECT_EQ(UnifiedErrorCode(forbidden.Errors), "10003");
}

TEST_F(RequestPatternTest, StatusesWithoutAndWithErrorMembers) {
  const std::string token = emu_->MintKassaToken();
  struct Case {
    const char* name;
    Fault fault;
    bool ok;
    std::string text;
    std::string transport;
  };
  const Case cases[] = {
      {"404 without error members", Fault::Answer(404, "{}"), false, "Kaspi: сервис вернул код 404\r\n", ""},
      {"404 that is not JSON", Fault::NotJson(404), false, "Kaspi: сервис вернул код 404\r\n", ""},
      {"400 with the service's error", Fault::CodeMessage(400, "validation_error", "Неверный чек"), false,
       "Неверный чек\r\n", ""},
      {"200 with code OK", Fault::Answer(200, R"({"code":"OK","data":{}})"), true, "", ""},
      {"200 that is not JSON", Fault::NotJson(200), true, "", ""},
      {"200 carrying an error", Fault::Detail(200, "Что-то не так"), false, "Что-то не так\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->Script(Role::kService, c.fault);
    const TServiceReply reply = Ask(token);
    EXPECT_EQ(reply.Ok, c.ok);
    EXPECT_EQ(JoinErrorLines(reply.Errors.Lines), c.text);
    EXPECT_EQ(reply.Errors.Transport, c.transport);
  }
}

TEST_F(RequestPatternTest, RejectionWithABrokenByteIsStillARejection) {
  emu_->Script(Role::kService, Fault::Answer(200, "{\"data\":{\"status\":3,\"message\":\"bad \xff byte\"}}"));
  const TServiceReply reply = Ask(emu_->MintKassaToken());
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(JoinErrorLines(reply.Errors.Lines), "bad \xEF\xBF\xBD byte\r\n");
}

TEST_F(RequestPatternTest, ServerErrorKeepsTheTransportCode) {
  emu_->Script(Role::kService, Fault::Answer(503, R"({"detail":"busy"})"));
  const TServiceReply reply = Ask(emu_->MintKassaToken());
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Errors.Transport, "10006");
  ASSERT_EQ(reply.Errors.Lines.size(), 1u);
  EXPECT_EQ(reply.Errors.Lines[0].find("Kaspi: сервис"), std::string::npos);
  EXPECT_FALSE(reply.Errors.TokenRefused);
}

TEST_F(RequestPatternTest, TokenStateAndFactoryNumberFromTheStore) {
  // Without a service address the login stops after loading the token; a fresh one is used unchecked.
  platform::SetClock(std::make_shared<testing::ManualClock>(std::chrono::system_clock::now()));
  TKassaAuthorization login;
  login.Password = "password-token";
  client_.IntLoginData(login);
  EXPECT_EQ(client_.Session().Token(), "password-token");
  EXPECT_EQ(client_.Session().TokenExpiry(), 0);

  ASSERT_TRUE(WriteSetting(setting::KassaToken, "stored-token"));
  ASSERT_TRUE(WriteSetting(setting::KassaTokenExpiry, "2030-01-02T03:04:05Z"));
  EXPECT_EQ(client_.IntLoginData(login).Status, "Ok");
  EXPECT_EQ(client_.Session().Token(), "stored-token");
  EXPECT_NEAR(client_.Session().TokenExpiry(), EncodeDateTime(2030, 1, 2, 3, 4, 5), 1e-8);

  LoginData.Update([](TKassaAuthorization& s) { s.ZNK = "30001234"; });
  EXPECT_EQ(KassaFactoryNumber(), "30001234");
  ASSERT_TRUE(WriteSetting(setting::FactoryNumber, "QRV0001"));
  EXPECT_EQ(KassaFactoryNumber(), "QRV0001");
}

TEST_F(RequestPatternTest, UnreachableServiceNeverGotTheRequest) {
  const std::string url = emu_->ServiceUrl();
  emu_->Stop();
  const TServiceReply reply = Ask("t", {}, url, "1000");
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Errors.Transport, "10005");
  EXPECT_EQ(JoinErrorLines(reply.Errors.Lines).find("Kaspi"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
