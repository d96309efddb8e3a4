// The terminal side of the client against the emulated Smart POS, over HTTP and HTTPS, on loopback
// only: the scan's targets are this process's own 127.x addresses, never the computer's subnets.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "client_fixture.hpp"
#include "scoped_env.hpp"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"
#include "test_server.hpp"

namespace quorvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kRefreshFailed = kRenewalFailedText;
// This text and the next one separate two outcomes of a scan: something accepted the connection
// but failed the device check, or no address accepted at all.
constexpr std::string_view kNotASmartPos =
    "В сети есть устройства на этом порту, но ни одно не отвечает как Smart POS. Укажите адрес вручную";
constexpr std::string_view kNothingFound =
    "Терминал в сети не найден. Проверьте, что Smart POS включён и подключён к той же сети, либо укажите "
    "адрес вручную";
constexpr std::string_view kNoTerminalId = "Не задан ID терминала SmartPOS в настройках плагина";

// The values a token answer may write.
const std::string_view kTokenValues[] = {setting::KassaToken,         setting::KassaTokenExpiry,
                                         setting::Password,           setting::RefreshToken,
                                         setting::RefreshTokenExpiry, setting::AccessToken,
                                         setting::AccessTokenExpiry,  setting::FactoryNumber};

// A snapshot of the store, taken before and after an operation. Comparing two whole maps proves
// that a failed exchange wrote none of these values.
std::map<std::string_view, std::string> StoredTokens() {
  std::map<std::string_view, std::string> out;
  for (const std::string_view name : kTokenValues) out[name] = ReadSetting(name);
  return out;
}

class TerminalTest : public ClientTest {
 protected:
  static constexpr int kTerminalAt = 3;  // the emulator's place among the targets

  static emulator::Options TerminalOptions(bool https, std::uint16_t port) {
    emulator::Options options = DefaultOptions();
    options.terminal_enabled = true;
    options.terminal_host = Host();
    options.terminal_https = https;
    options.terminal_port = port;
    return options;
  }
  // A shift-list request to the service in the settings in use, with the session's token.
  TServiceReply AskWithSessionToken(const TRequestParameterList& Query = {}) {
    return AskService(client_.Transport(), ServiceEndpoint(client_.LoginDataInUse()),
                      client_.Session().Token(), path::kShiftList, TRequestMethod::Get, nullptr, Query);
  }

  explicit TerminalTest(bool https = false, bool trust_service = true, std::uint16_t port = 8080)
      : ClientTest(TerminalOptions(https, port)), trust_service_(trust_service) {}

  void SetUp() override {
    ClientTest::SetUp();
    if (trust_service_) dm_->SetTrustedCertificates(emu_->CertificatePem());
    TKassaAuthorization login;
    login.URL = emu_->ServiceHttpsUrl();
    login.Timeout = "3000";
    LoginData.Set(login);
    client_.SetLoginDataInUse(login);
    ASSERT_TRUE(WriteSetting(setting::IntegratorKey,
                             ScrambleHex(emu_->options().integrator_api_key, kIntegratorPassphrase)));
    client_.SetSystemToken("sys-1");
    targets_ = {OwnLoopback(1), OwnLoopback(2), Host(), OwnLoopback(4)};
    client_.SetScanTargets([this] {
      ++scans_;
      return targets_;
    });
  }

  // The requests the terminal got for path.
  std::vector<HttpRequest> TerminalRequests(std::string_view path) const {
    std::vector<HttpRequest> out;
    for (HttpRequest& r : emu_->Journal(Role::kTerminal)) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }
  static std::string Host() { return OwnLoopback(kTerminalAt); }
  const std::string& TerminalId() const { return emu_->options().identity.terminal_id; }

  // Changes only the settings in memory, not the store. That is why tests compare LoginData and
  // ReadSetting separately: the store shows what the client itself saved.
  void SetPin(const std::string& pin) {
    LoginData.Update([&](TKassaAuthorization& s) { s.Pin = pin; });
  }
  void SetZnk(const std::string& znk) {
    LoginData.Update([&](TKassaAuthorization& s) { s.ZNK = znk; });
  }

  // The state after a registration: every token stored, the terminal's address and ID set.
  emulator::IssuedTokens Register() {
    // Minted by the emulator, so both the service and the terminal accept them. They are returned
    // for comparison with what a refresh puts in their place.
    const emulator::IssuedTokens t = emu_->MintTokens();
    const std::pair<std::string_view, std::string> values[] = {
        {setting::KassaToken, t.kassa_token},
        {setting::KassaTokenExpiry, t.kassa_expires},
        {setting::Password, t.kassa_token},
        {setting::RefreshToken, t.refresh_token},
        {setting::RefreshTokenExpiry, t.refresh_expires},
        {setting::AccessToken, t.access_token},
        {setting::AccessTokenExpiry, t.access_expires},
        {setting::FactoryNumber, "KFN-OLD"}};
    // The password holds the same value as the kassa token, as it does after a refresh. "KFN-OLD"
    // differs from the emulator's factory number, so a test can tell whether an answer replaced
    // it.
    for (const auto& [name, value] : values) EXPECT_TRUE(WriteSetting(name, value));
    SetPin(Host());
    SetZnk(TerminalId());
    emu_->ClearJournal();
    return t;
  }

  bool trust_service_;
  std::vector<std::string> targets_;
  // Atomic because a search may run on a thread of its own, as in the test that stops one half
  // way.
  std::atomic<int> scans_{0};
};

// --- Discovery ---

TEST_F(TerminalTest, ScanFindsTheTerminalAndAsksForItsIdOnlyOnceItAnsweredAsOne) {
  const emulator::IssuedTokens tokens = Register();
  // With tokens kept but address and ID emptied, the client has to scan and has an access token to
  // ask for the ID with.
  SetPin("");
  SetZnk("");

  const TKassaAuthorizationResult result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  // For a search, Token carries the address found, not a token.
  EXPECT_EQ(result.Token, Host());
  EXPECT_EQ(result.ErrorMessage, "Терминал найден: " + Host() + " (ID терминала " + TerminalId() + ")");
  EXPECT_EQ(scans_, 1);
  EXPECT_EQ(ReadSetting(setting::Pin), Host());
  EXPECT_EQ(ReadSetting(setting::ZNK), TerminalId());
  EXPECT_EQ(LoginData.Get().Pin, Host());
  EXPECT_EQ(LoginData.Get().ZNK, TerminalId());

  // Two checks at the same terminal: the first without a token, to learn whether this is a Smart
  // POS, the second with the access token, to get the ID. Swapping them would hand the token to
  // whatever device listens on the port.
  const auto checks = TerminalRequests("/v2/deviceinfo");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].Header("accessToken"), std::nullopt);
  EXPECT_EQ(checks[1].Header("accessToken"), tokens.access_token);
}

TEST_F(TerminalTest, ScanKeepsAnIdAlreadySet) {
  Register();
  SetPin("");
  SetZnk("ZNK-OWN");
  const TKassaAuthorizationResult result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(LoginData.Get().ZNK, "ZNK-OWN");
  // The ID in use is neither replaced by the terminal's nor written to the store.
  EXPECT_EQ(ReadSetting(setting::ZNK), "");
  EXPECT_EQ(client_.LoginDataInUse().ZNK, "ZNK-OWN");
}

// Without Register there is no access token, so the second check is left out. The search still
// succeeds, with the address alone.
TEST_F(TerminalTest, WithoutAccessTokenTheTerminalIsFoundWithoutId) {
  const TKassaAuthorizationResult result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(result.ErrorMessage, "Терминал найден: " + Host());
  EXPECT_EQ(ReadSetting(setting::ZNK), "");
  for (const HttpRequest& r : TerminalRequests("/v2/deviceinfo"))
    EXPECT_EQ(r.Header("accessToken"), std::nullopt);
}

TEST_F(TerminalTest, TerminalIdNullIsNoId) {
  // A null ID must count as missing. Taken as text it would be stored as "null" and later sent as
  // the terminal's ID.
  emu_->Script(Role::kTerminal,
               Fault::Answer(200, R"({"statusCode":0,"data":{"terminalId":null}})").OnPath("/v2/deviceinfo"));
  const TKassaAuthorizationResult result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(result.ErrorMessage, "Терминал найден: " + Host());
  EXPECT_EQ(ReadSetting(setting::ZNK), "");
  EXPECT_EQ(LoginData.Get().ZNK, "");
}

// The configured address gets a check of its own, with the port it names, and a scan starts only
// if that fails. The running count of 0, 1 and 2 scans shows which way each search went.
TEST_F(TerminalTest, ConfiguredAddressIsCheckedBeforeAnyScan) {
  SetPin(Host());
  TKassaAuthorizationResult result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(result.Token, Host());
  EXPECT_EQ(scans_, 0);

  SetPin("http://" + Host() + ":9999/path");  // nothing at that port: the scan, on 8080, finds it
  result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(result.Token, Host());
  EXPECT_EQ(scans_, 1);
  // The address found by the scan takes the place of the one that failed.
  EXPECT_EQ(ReadSetting(setting::Pin), Host());

  SetPin(OwnLoopback(7));  // nothing there: the scan follows
  result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(result.Token, Host());
  EXPECT_EQ(scans_, 2);
}

TEST_F(TerminalTest, ScanThatFindsNothingSaysWhy) {
  // The terminal's own address is left out, so every target refuses the connection.
  targets_ = {OwnLoopback(1), OwnLoopback(2), OwnLoopback(4)};
  TKassaAuthorizationResult result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Error");
  EXPECT_EQ(result.ErrorMessage, std::string(kNothingFound) + "\r\n");

  // An empty target list has a message of its own: no network could be determined, which is not
  // the same as a network without a terminal.
  targets_.clear();
  result = client_.IntDiscoverPos();
  EXPECT_EQ(result.ErrorMessage, "Не удалось определить локальную сеть. Укажите адрес Smart POS вручную\r\n");
  EXPECT_EQ(ReadSetting(setting::Pin), "");
}

// Waits a little for the sockets to come back to Count: the emulator closes its side of a device
// check's connection on a thread of its own, shortly after the client closed its side.
bool SocketsComeBackTo(size_t Count) {
  // A steady clock, so that a change of the computer's time can neither stretch nor cut the two
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (OpenSockets() != Count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Most addresses of a real network are empty: a probe to one waits out its whole time-out.
TEST_F(TerminalTest, ScanAmidSilentAddressesIsAsQuickAsOneTimeOutAndLeavesNothingOpen) {
  std::vector<std::string> silent;
  // Thirty addresses. Probed one after another they would take thirty time-outs, so the limit of
  // three below holds only if the probes run side by side.
  for (int n = 10; n < 40; ++n) silent.push_back(OwnLoopback(n));
  LoopbackHosts quiet(silent, kPosPort, LoopbackHosts::Kind::Silent);
  std::vector<std::string> mixed = silent;
  // Put in after the first five silent addresses, so the terminal sits in the middle of pending
  // probes and is not found merely by being first.
  mixed.insert(mixed.begin() + 5, {OwnLoopback(1), Host(), OwnLoopback(2)});

  struct Case {
    const char* name;
    std::vector<std::string> targets;
    std::string message;
    // The bounds carry the point of each case. With the terminal present the search must end
    // before a single time-out has passed; with silent addresses only it has to wait one out, but
    // must stay under three.
    std::chrono::milliseconds at_least, below;
  };
  const Case cases[] = {
      // The terminal is checked as soon as it accepted: the search ends before the silent probes do.
      {"silent, refusing and the terminal", mixed, "Терминал найден: " + Host(), std::chrono::milliseconds(0),
       kPortProbeTimeout},
      {"silent only", silent, std::string(kNothingFound) + "\r\n", kPortProbeTimeout, 3 * kPortProbeTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    targets_ = c.targets;
    SetPin("");
    // Counted while the silent listeners are already open, so they don't look like sockets the
    // search left behind.
    const size_t before = OpenSockets();
    const auto start = std::chrono::steady_clock::now();
    const TKassaAuthorizationResult result = client_.IntDiscoverPos();
    // Measured before the wait for the sockets, which would otherwise count towards the search's
    // time.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.ErrorMessage, c.message);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_TRUE(SocketsComeBackTo(before)) << OpenSockets() << " open, " << before << " before";
  }
}

// What the library's unload does to a search that a given-up wait left running.
TEST_F(TerminalTest, ScanStoppedHalfWayEndsAtOnceAndLeavesNothingOpen) {
  std::vector<std::string> silent;
  for (int n = 10; n < 40; ++n) silent.push_back(OwnLoopback(n));
  LoopbackHosts quiet(silent, kPosPort, LoopbackHosts::Kind::Silent);
  targets_ = silent;
  const size_t before = OpenSockets();
  TKassaAuthorizationResult result;
  const auto start = std::chrono::steady_clock::now();
  // The search blocks its caller, so it needs a thread of its own for StopScans to reach it from
  // here.
  std::thread search([&] { result = client_.IntDiscoverPos(); });
  // Stopped once the sweep's connections are out, long before their time-outs.
  while (OpenSockets() < before + silent.size() &&
         std::chrono::steady_clock::now() - start < kPortProbeTimeout)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  client_.StopScans();
  // The thread writes result, so it may be read only after the join.
  search.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPortProbeTimeout);
  EXPECT_EQ(result.Status, "Error");
  // Compared at once, without SocketsComeBackTo: no terminal was among the targets, so the
  // emulator has no connection left to close.
  EXPECT_EQ(OpenSockets(), before);
  // No later scan starts either: the library is going away.
  targets_ = {Host()};
  // The terminal is now a target and would be found, yet the answer is that of an empty network: a
  // stop holds for every later search of this client.
  EXPECT_EQ(client_.IntDiscoverPos().ErrorMessage, std::string(kNothingFound) + "\r\n");
}

TEST_F(TerminalTest, DevicesThatDoNotAnswerAsASmartPosAreNotTakenAndSeeNoToken) {
  Register();
  SetPin("");
  // A proper answer in all but its size: only the 70 KB of padding can be the reason to turn it
  // down.
  const std::string big =
      R"({"statusCode":0,"data":{"terminalId":"1"},"pad":")" + std::string(70 * 1024, 'x') + "\"}";
  const std::pair<const char*, Fault> cases[] = {
      {"not JSON", Fault::Answer(200, "statusCode: 0", "text/plain")},
      {"JSON without statusCode", Fault::Answer(200, R"({"data":{"terminalId":"1"}})")},
      {"HTML error page", Fault::NotJson(404)},
      {"cut-off JSON", Fault::MalformedJson()},
      {"larger than a device check", Fault::Answer(200, big)},
      {"closed connection", Fault::Close()},
  };
  for (const auto& [name, fault] : cases) {
    SCOPED_TRACE(name);
    // A search may use only one of the two scripted faults, and a leftover would spoil the next
    // case.
    emu_->ClearScripts();
    emu_->ClearJournal();
    // Scripted twice, so that a second attempt within the same search meets the same fault. The
    // copy is needed because the table's entry is const.
    emu_->Script(Role::kTerminal, Fault(fault).OnPath("/v2/deviceinfo").Times(2));
    const TKassaAuthorizationResult result = client_.IntDiscoverPos();
    EXPECT_EQ(result.Status, "Error");
    EXPECT_EQ(result.ErrorMessage, std::string(kNotASmartPos) + "\r\n");
    EXPECT_FALSE(TerminalRequests("/v2/deviceinfo").empty());
    // Register stored an access token, so it could have been sent. None may appear, because no
    // device here passed the check without one.
    for (const HttpRequest& r : emu_->Journal(Role::kTerminal))
      EXPECT_EQ(r.Header("accessToken"), std::nullopt);
  }
  EXPECT_EQ(ReadSetting(setting::Pin), "");
}

TEST_F(TerminalTest, ScanSwitchedOffChecksOnlyTheConfiguredAddress) {
  // The text "0" turns scanning off. A configured address is still checked, and the error depends
  // on whether there was one that failed or none at all.
  ASSERT_TRUE(WriteSetting(setting::Scan, "0"));
  TKassaAuthorizationResult result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Error");
  EXPECT_EQ(
      result.ErrorMessage,
      "Поиск терминала в сети отключён в настройках плагина (SCN = 0). Укажите адрес Smart POS вручную\r\n");

  SetPin(OwnLoopback(7));
  result = client_.IntDiscoverPos();
  EXPECT_EQ(
      result.ErrorMessage,
      "Smart POS по адресу из настроек плагина не отвечает, а поиск терминала в сети отключён (SCN = 0). "
      "Проверьте адрес Smart POS и что терминал включён\r\n");
  EXPECT_EQ(scans_, 0);
  EXPECT_TRUE(emu_->Journal(Role::kTerminal).empty());

  // With the scan still off, a good address is enough.
  SetPin(Host());
  result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(scans_, 0);
}

// --- Token refresh ---

TEST_F(TerminalTest, RefreshStoresEveryTokenAndTheServiceTakesTheNewOne) {
  const emulator::IssuedTokens old = Register();
  const TKassaAuthorizationResult result = client_.IntRefresh();
  ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(result.ErrorMessage, "Токены обновлены");

  const auto refresh = TerminalRequests("/v3/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].Header("integrationApiKey"), emu_->options().integrator_api_key);
  EXPECT_EQ(refresh[0].Header("integratorSystemToken"), "sys-1");
  EXPECT_EQ(refresh[0].Header("terminalId"), TerminalId());
  EXPECT_EQ(refresh[0].Query("refreshToken"), old.refresh_token);

  const auto stored = StoredTokens();
  EXPECT_EQ(stored.at(setting::KassaToken), result.Token);
  EXPECT_EQ(stored.at(setting::Password), result.Token);
  EXPECT_EQ(LoginData.Get().Password, result.Token);
  EXPECT_NE(result.Token, old.kassa_token);
  EXPECT_NE(stored.at(setting::RefreshToken), old.refresh_token);
  EXPECT_NE(stored.at(setting::AccessToken), old.access_token);
  EXPECT_EQ(stored.at(setting::FactoryNumber), emu_->options().identity.factory_number);
  EXPECT_NEAR(client_.Session().TokenExpiry(), ParseIsoDateTime(stored.at(setting::KassaTokenExpiry)), 1e-9);
  EXPECT_GT(client_.Session().TokenExpiry(), 0);

  // Back at the service, with the new token.
  EXPECT_EQ(ServiceEndpoint(client_.LoginDataInUse()).BaseUrl, emu_->ServiceHttpsUrl());
  const TServiceReply reply = AskWithSessionToken({{"date_start", "2024-03-08"}, {"date_end", "2024-03-09"}});
  EXPECT_TRUE(reply.Ok) << JoinErrorLines(reply.Errors.Lines);
}

TEST_F(TerminalTest, AnswerWithoutRefreshTokenKeepsTheStoredOne) {
  const std::pair<const char*, std::string> answers[] = {
      {"left out", R"({"statusCode":0,"data":{"externalTokenResponse":{
      "kassaTokenData":{"kassaToken":"kassa-new","expirationDate":"2030-01-02T03:04:05+05:00"}}}})"},
      {"null", R"({"statusCode":0,"data":{"kassaFactoryNumber":null,"externalTokenResponse":{
      "kassaTokenData":{"kassaToken":"kassa-new","expirationDate":"2030-01-02T03:04:05+05:00"},
      "refreshTokenData":{"refreshToken":null,"expirationDate":null},
      "accessTokenData":{"accessToken":null,"expirationDate":null}}}})"},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    Register();
    const auto before = StoredTokens();
    emu_->Script(Role::kTerminal, Fault::Answer(200, answer).OnPath("/v3/refresh"));
    const TKassaAuthorizationResult result = client_.IntRefresh();
    ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;
    const auto after = StoredTokens();
    EXPECT_EQ(after.at(setting::KassaToken), "kassa-new");
    EXPECT_EQ(after.at(setting::KassaTokenExpiry), "2030-01-02T03:04:05+05:00");
    EXPECT_EQ(after.at(setting::Password), "kassa-new");
    for (const std::string_view kept :
         {setting::RefreshToken, setting::RefreshTokenExpiry, setting::AccessToken,
          setting::AccessTokenExpiry, setting::FactoryNumber}) {
      EXPECT_EQ(after.at(kept), before.at(kept)) << kept;
    }
    EXPECT_NEAR(client_.Session().TokenExpiry(), EncodeDateTime(2030, 1, 1, 22, 4, 5), 1e-8);
  }
}

// A terminal that renews the kassaToken but sends its companions as empty texts, or their expiries as
// no date: the new kassaToken is stored and serves the next operation, each companion that is no token
// keeps the stored one, and the refresh token so kept is the one the next renewal goes with.
TEST_F(TerminalTest, ARenewalWhoseCompanionsAreNoTokensStillStoresTheNewKassaToken) {
  struct Case {
    const char* name;
    emulator::Companions shape;
    std::vector<std::string_view> kept;  // the other token values are all new
  };
  const Case cases[] = {
      {"empty companions",
       emulator::Companions::kEmpty,
       {setting::RefreshToken, setting::RefreshTokenExpiry, setting::AccessToken, setting::AccessTokenExpiry,
        setting::FactoryNumber}},
      {"companion expiries that are no date",
       emulator::Companions::kNoDate,
       {setting::RefreshTokenExpiry, setting::AccessTokenExpiry}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->SetCompanions(emulator::Companions::kIssued);
    Register();
    const auto before = StoredTokens();
    emu_->AdvanceClock(std::chrono::hours(1));  // so that a new expiry differs from the stored one
    emu_->SetCompanions(c.shape);
    const TKassaAuthorizationResult result = client_.IntRefresh();
    ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;
    EXPECT_EQ(result.ErrorMessage, "Токены обновлены");

    const auto after = StoredTokens();
    for (const std::string_view name : kTokenValues) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
      EXPECT_EQ(after.at(name) == before.at(name), kept) << name << ": " << after.at(name);
    }
    EXPECT_EQ(after.at(setting::KassaToken), result.Token);
    EXPECT_EQ(after.at(setting::Password), result.Token);

    // The next operation goes with the new kassaToken, and the service takes it.
    emu_->ClearJournal();
    const TServiceReply reply =
        AskWithSessionToken({{"date_start", "2024-03-08"}, {"date_end", "2024-03-09"}});
    EXPECT_TRUE(reply.Ok) << JoinErrorLines(reply.Errors.Lines);
    ASSERT_EQ(emu_->Journal(Role::kService).size(), 1u);
    EXPECT_EQ(emu_->Journal(Role::kService)[0].Header("X-Kassa-Auth-Token"), result.Token);

    // The terminal still takes the refresh token that was kept.
    emu_->SetCompanions(emulator::Companions::kIssued);
    emu_->ClearJournal();
    const TKassaAuthorizationResult next = client_.IntRefresh();
    EXPECT_EQ(next.Status, "Ok") << next.ErrorMessage;
    const auto sent = TerminalRequests("/v3/refresh");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Query("refreshToken"), after.at(setting::RefreshToken));
  }
}

TEST_F(TerminalTest, FailedRefreshStoresNothing) {
  const std::string refresh(kRefreshFailed);
  struct Case {
    const char* name;
    Fault fault;
    std::string text;  // the whole error text
    std::string error_code;
  };
  const Case cases[] = {
      {"terminal refuses", Fault::Answer(200, R"({"statusCode":401,"errorText":"Refresh token is invalid"})"),
       "Refresh token is invalid\r\n" + refresh + "\r\n", "401,"},
      {"success without kassaToken", Fault::Answer(200, R"({"statusCode":0,"data":{}})"),
       "Kaspi Kassa не подключена: kassaToken не выдан\r\n" + refresh + "\r\n", ""},
      {"kassaToken null",
       Fault::Answer(200, R"({"statusCode":0,"data":{"externalTokenResponse":{"kassaTokenData":{
           "kassaToken":null,"expirationDate":"2999-12-31T00:00:00Z"},"refreshTokenData":{"refreshToken":"r2"}}}})"),
       "Kaspi Kassa не подключена: kassaToken не выдан\r\n" + refresh + "\r\n", ""},
      {"tokens without statusCode",
       Fault::Answer(200, R"({"data":{"externalTokenResponse":{"kassaTokenData":{"kassaToken":"forged"}}}})"),
       "Ошибка подключения к службе\r\n" + refresh + "\r\n", ""},
      {"not JSON", Fault::Answer(200, "kassaToken=forged", "text/plain"),
       "Ошибка подключения к службе\r\n" + refresh + "\r\n", ""},
      {"HTML error page", Fault::NotJson(404), "Ошибка подключения к службе\r\n" + refresh + "\r\n", ""},
      {"answer too deep", Fault::Answer(200, std::string(100, '[') + std::string(100, ']')),
       "Ошибка подключения к службе\r\n" + refresh + "\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Register();
    client_.IntRefresh();  // the client now holds tokens of its own
    const auto before = StoredTokens();
    const std::string token = client_.Session().Token();
    emu_->Script(Role::kTerminal, Fault(c.fault).OnPath("/v3/refresh"));
    const TKassaAuthorizationResult result = client_.IntRefresh();
    EXPECT_EQ(result.Status, "Error");
    EXPECT_EQ(result.ErrorMessage, c.text);
    EXPECT_EQ(client_.Errors().Codes, c.error_code);
    EXPECT_EQ(StoredTokens(), before);
    EXPECT_EQ(client_.Session().Token(), token);
    // Built from the settings alone: no state of the terminal reaches the service's endpoint.
    EXPECT_EQ(ServiceEndpoint(client_.LoginDataInUse()).BaseUrl, emu_->ServiceHttpsUrl());
    EXPECT_TRUE(ServiceEndpoint(client_.LoginDataInUse()).Verify);
  }
}

TEST_F(TerminalTest, TerminalThatDropsHttpAndFailsTheTlsHandshakeLeavesTheTransportMessage) {
  Register();
  const auto before = StoredTokens();
  emu_->Script(Role::kTerminal, Fault::Close().OnPath("/v3/refresh").Times(2));
  const TKassaAuthorizationResult result = client_.IntRefresh();
  EXPECT_EQ(result.Status, "Error");
  EXPECT_THAT(result.ErrorMessage, StartsWith("EHTTPReceiveError: "));  // the first attempt's
  EXPECT_THAT(result.ErrorMessage, ::testing::Not(HasSubstr(std::string(kRefreshFailed))));
  EXPECT_EQ(client_.Terminal().PosScheme(), "http://");
  EXPECT_EQ(StoredTokens(), before);
  EXPECT_EQ(ServiceEndpoint(client_.LoginDataInUse()).BaseUrl, emu_->ServiceHttpsUrl());
}

// The missing token is noticed before any connection to the terminal is made, so not even a device
// check is sent.
TEST_F(TerminalTest, RefreshWithoutRefreshTokenSendsNothing) {
  Register();
  ASSERT_TRUE(WriteSetting(setting::RefreshToken, ""));
  const TKassaAuthorizationResult result = client_.IntRefresh();
  EXPECT_EQ(result.ErrorMessage, std::string(kRefreshFailed) + "\r\n");
  EXPECT_TRUE(emu_->Journal(Role::kTerminal).empty());
}

TEST_F(TerminalTest, RefreshWithoutIntegrationKeysSendsNothing) {
  Register();
  // Without the key the refresh ends before it contacts the terminal. The message names the
  // missing key alone, without the usual line about the failed renewal.
  ASSERT_TRUE(WriteSetting(setting::IntegratorKey, ""));
  const TKassaAuthorizationResult result = client_.IntRefresh();
  EXPECT_EQ(result.ErrorMessage, "В плагин не вшит ключ интегратора Kaspi\r\n");
  EXPECT_TRUE(emu_->Journal(Role::kTerminal).empty());
}

TEST_F(TerminalTest, RefreshFindsALostTerminalByScanAndLogsIt) {
  Register();
  SetPin("");
  SetZnk("");
  const TKassaAuthorizationResult result = client_.IntRefresh();
  ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(scans_, 1);
  EXPECT_EQ(ReadSetting(setting::Pin), Host());
  EXPECT_EQ(ReadSetting(setting::ZNK), TerminalId());
  EXPECT_GT(client_.Terminal().LastScan(), 0);
  EXPECT_THAT(LogMessages("SPOS"), ::testing::ElementsAre("host=" + Host()));
}

TEST_F(TerminalTest, AutomaticRescanWaitsFiveMinutes) {
  Register();
  SetPin("");
  SetZnk("");
  targets_ = {OwnLoopback(1), OwnLoopback(2)};
  const std::string refresh = std::string(kRefreshFailed) + "\r\n";

  EXPECT_EQ(client_.IntRefresh().ErrorMessage, std::string(kNothingFound) + "\r\n" + refresh);
  EXPECT_EQ(scans_, 1);
  clock_->Advance(std::chrono::minutes(5) - std::chrono::seconds(1));
  EXPECT_EQ(client_.IntRefresh().ErrorMessage, std::string(kNoTerminalId) + "\r\n" + refresh);
  EXPECT_EQ(scans_, 1);
  clock_->Advance(std::chrono::seconds(1));
  EXPECT_EQ(client_.IntRefresh().ErrorMessage, std::string(kNothingFound) + "\r\n" + refresh);
  EXPECT_EQ(scans_, 2);

  // An operator's search is never throttled.
  EXPECT_EQ(client_.IntDiscoverPos().Status, "Error");
  EXPECT_EQ(scans_, 3);
  EXPECT_NEAR(client_.Terminal().LastScan(), ToDateTime(clock_->Now()), 1e-9);
}

// A refresh without an address would normally scan. With scanning off it has to fail with the
// setting named as the reason, so the operator knows where to look.
TEST_F(TerminalTest, RefreshWithScanSwitchedOffDoesNotSweep) {
  Register();
  SetPin("");
  ASSERT_TRUE(WriteSetting(setting::Scan, "0"));
  const TKassaAuthorizationResult result = client_.IntRefresh();
  EXPECT_EQ(result.Status, "Error");
  EXPECT_THAT(result.ErrorMessage, HasSubstr("SCN = 0"));
  EXPECT_EQ(scans_, 0);
  EXPECT_TRUE(emu_->Journal(Role::kTerminal).empty());
}

TEST_F(TerminalTest, LoginRenewsADueTokenThroughTheTerminal) {
  const emulator::IssuedTokens old = Register();
  ASSERT_TRUE(WriteSetting(setting::KassaTokenExpiry, "2020-01-02T00:00:00Z"));  // long past
  TKassaAuthorization login = LoginData.Get();
  const TKassaAuthorizationResult result = client_.IntLoginData(login);
  ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_NE(result.Token, old.kassa_token);
  EXPECT_EQ(ReadSetting(setting::KassaToken), result.Token);
  EXPECT_EQ(TerminalRequests("/v3/refresh").size(), 1u);
  EXPECT_EQ(ServiceEndpoint(client_.LoginDataInUse()).BaseUrl, emu_->ServiceHttpsUrl());
}

// --- Proxies ---

TEST_F(TerminalTest, TerminalIsReachedDirectlyWhateverProxyTheEnvironmentNames) {
  // Answers everything with 502, so an operation that went through it would fail, and its own list
  // of requests would show that.
  TestServer proxy;
  proxy.Answer(R"(.*)", 502, "{}");
  proxy.Start();
  // Kept in a variable so that the setting lasts for both operations.
  const auto env = ScopedEnv::HttpProxy(proxy.BaseUrl());
  const std::pair<const char*, std::function<TKassaAuthorizationResult()>> operations[] = {
      {"/v3/refresh", [this] { return client_.IntRefresh(); }},
      {"/v2/deviceinfo",
       [this] {
         // Register has just set the address; emptying it makes this operation scan, so the probes
         // and checks of a scan are covered too.
         SetPin("");
         return client_.IntDiscoverPos();
       }},
  };
  for (const auto& [path, operation] : operations) {
    SCOPED_TRACE(path);
    Register();
    const TKassaAuthorizationResult result = operation();
    EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
    EXPECT_FALSE(TerminalRequests(path).empty());
  }
  EXPECT_TRUE(proxy.Requests().empty());
}

// --- Scheme fallback and certificates ---

TEST_F(TerminalTest, SchemeNamedInTheAddressIsNeverSwapped) {
  Register();
  SetPin("https://" + Host());
  const TKassaAuthorizationResult result = client_.IntRefresh();
  EXPECT_EQ(result.Status, "Error");
  EXPECT_EQ(client_.Terminal().PosScheme(), "https://");
  EXPECT_TRUE(TerminalRequests("/v3/refresh").empty());
}

TEST_F(TerminalTest, HttpThatWorksIsKeptAfterHttpsFailed) {
  Register();
  SetPin("https://" + Host());
  client_.IntRefresh();  // the scheme named once stays in use
  SetPin(Host());
  const TKassaAuthorizationResult result = client_.IntRefresh();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(client_.Terminal().PosScheme(), "http://");
}

class HttpsTerminalTest : public TerminalTest {
 protected:
  HttpsTerminalTest() : TerminalTest(true) {}
};

// The port accepts a connection either way, so only the device check can tell the schemes apart:
// over plain HTTP it fails, and the search must repeat it over HTTPS before giving the address up.
TEST_F(HttpsTerminalTest, ScanFindsATerminalThatOnlySpeaksHttps) {
  Register();
  SetPin("");
  SetZnk("");
  const TKassaAuthorizationResult result = client_.IntDiscoverPos();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(result.Token, Host());
  EXPECT_EQ(ReadSetting(setting::ZNK), TerminalId());
}

TEST_F(HttpsTerminalTest, HttpsThatWorkedIsTriedFirstNextTime) {
  Register();
  EXPECT_EQ(client_.Terminal().PosScheme(), "");
  TKassaAuthorizationResult result = client_.IntRefresh();
  ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(client_.Terminal().PosScheme(), "https://");
  const size_t device_checks = TerminalRequests("/v2/deviceinfo").size();

  // Had the refresh gone over http first, the https-only terminal would not have answered it, and
  // a device check would have confirmed the scheme anew.
  result = client_.IntRefresh();
  EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(TerminalRequests("/v3/refresh").size(), 2u);
  EXPECT_EQ(TerminalRequests("/v2/deviceinfo").size(), device_checks);
  EXPECT_EQ(client_.Terminal().PosScheme(), "https://");
}

// A terminal that listens on a port of its own, named in the address setting.
class OtherPortTerminalTest : public TerminalTest {
 protected:
  // Differs from the 8080 that a scan probes, so the terminal can be reached only through the
  // configured address.
  static constexpr std::uint16_t kPort = 18080;
  OtherPortTerminalTest() : TerminalTest(false, true, kPort) {}
  static std::string Address() { return Host() + ":" + std::to_string(kPort); }
};

TEST_F(OtherPortTerminalTest, ConfiguredAddressIsCheckedAtItsOwnPortAndKeptAsTyped) {
  Register();
  // Both spellings lead to the same terminal, and the search must not rewrite either of them.
  // Later rounds use the tokens the earlier refresh stored.
  for (const std::string& pin : {Address(), "http://" + Address() + "/path"}) {
    SCOPED_TRACE(pin);
    SetPin(pin);
    // SetPin changes only the memory, so the store gets the same text. Both are then compared to
    // catch a change in either.
    ASSERT_TRUE(WriteSetting(setting::Pin, pin));
    const TKassaAuthorizationResult result = client_.IntDiscoverPos();
    EXPECT_EQ(result.Status, "Ok") << result.ErrorMessage;
    EXPECT_EQ(result.Token, pin);
    EXPECT_EQ(ReadSetting(setting::Pin), pin);
    EXPECT_EQ(LoginData.Get().Pin, pin);
    EXPECT_EQ(scans_, 0);

    const TKassaAuthorizationResult refreshed = client_.IntRefresh();
    EXPECT_EQ(refreshed.Status, "Ok") << refreshed.ErrorMessage;
    EXPECT_EQ(scans_, 0);
  }
  // One refresh for each spelling.
  EXPECT_EQ(TerminalRequests("/v3/refresh").size(), 2u);

  // The scan probes 8080 only, so a terminal elsewhere is not found by it.
  SetPin("");
  const TKassaAuthorizationResult result = client_.IntDiscoverPos();
  EXPECT_EQ(result.ErrorMessage, std::string(kNothingFound) + "\r\n");
  EXPECT_EQ(scans_, 1);
}

// A terminal that speaks HTTPS only, in front of the emulated one: TLS connections are passed on to it,
// and whatever comes in plain text is kept, showing what an http attempt gave away, and then closed.
class HttpsOnlyFront {
 public:
  HttpsOnlyFront(const std::string& host, int port, std::string upstream_host, int upstream_port)
      : upstream_host_(std::move(upstream_host)), upstream_port_(upstream_port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // Allows binding again while connections of an earlier listener on this port are still in
    // their closing wait.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = Address(host, port);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
      // An ASSERT returns from its function and can't be used in a constructor, so the failure is
      // only recorded.
      ADD_FAILURE() << "cannot listen on " << host << ":" << port;
    }
    // Started last, once the socket listens and every member the thread touches exists.
    acceptor_ = std::thread([this] { Accept(); });
  }
  // The order matters: the acceptor is joined first, because it adds to connections_ while it
  // runs. Only then can the list be walked, and the listener is closed when no thread polls it any
  // more.
  ~HttpsOnlyFront() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    close(listener_);
  }
  std::string Plain() const {
    // Returns a copy under the lock, as connection threads may still be adding text.
    std::lock_guard lock(mutex_);
    return plain_;
  }

 private:
  static sockaddr_in Address(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
  }
  // Waits at most 50 ms, so each loop built on it soon looks at stop_ again and the destructor
  // does not hang.
  bool Readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 50) > 0;
  }
  void Accept() {
    while (!stop_) {
      if (!Readable(listener_)) continue;
      const int client = accept(listener_, nullptr, nullptr);
      if (client >= 0) connections_.emplace_back([this, client] { Serve(client); });
    }
  }
  void Serve(int client) {
    // A client that has connected but sent nothing yet gives no hint of its protocol, so wait for
    // its first byte or the stop.
    while (!stop_ && !Readable(client)) {
    }
    char first = 0;
    // Peeking leaves the byte in the socket. Relay must pass on the complete handshake, and a byte
    // taken here would break it.
    if (!stop_ && recv(client, &first, 1, MSG_PEEK) == 1 && first == 0x16) {  // a TLS handshake
      Relay(client);
    } else {
      KeepPlain(client);
    }
    close(client);
  }
  void KeepPlain(int client) {
    std::string got;
    char buffer[4096];
    // Reads until the blank line that ends the request's headers, or gives up after 40 idle waits
    // of 50 ms, two seconds in all. What came before that is kept.
    for (int idle = 0; !stop_ && idle < 40 && got.find("\r\n\r\n") == std::string::npos;) {
      if (!Readable(client)) {
        ++idle;
        continue;
      }
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    // Locked only for the append, so a slow client does not block Plain or the other connections.
    std::lock_guard lock(mutex_);
    plain_ += got;
  }
  // Copies bytes both ways without looking into them, so the TLS session runs between the client
  // and the emulated terminal, with the terminal's own certificate.
  void Relay(int client) {
    const int upstream = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Address(upstream_host_, upstream_port_);
    if (connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      char buffer[16384];
      for (bool open = true; open && !stop_;) {
        if (poll(ends, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          // Also non-zero when an end hangs up; recv then returns 0 or an error, which ends the
          // loop.
          if (ends[i].revents == 0) continue;
          const ssize_t n = recv(ends[i].fd, buffer, sizeof buffer, 0);
          // Whatever came from one end goes to the other, index 1 - i. The relay stops at a closed
          // end or a partial send. MSG_NOSIGNAL turns a write to a closed socket into an error
          // instead of a signal that would kill the test process.
          open = n > 0 && send(ends[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    close(upstream);
  }

  std::string upstream_host_;
  int upstream_port_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
  // Mutable so that Plain, a const method, can lock it.
  mutable std::mutex mutex_;
  std::string plain_;
};

TEST_F(HttpsTerminalTest, SecretsGoOnlyOverTheSchemeATokenlessCheckConfirmed) {
  const emulator::IssuedTokens tokens = Register();
  const std::string front_host = OwnLoopback(5);
  // The front listens on an address of its own at the usual port and passes TLS on to the emulated
  // terminal, so the journal shows what arrived while the front shows what was sent in plain text.
  HttpsOnlyFront front(front_host, 8080, Host(), 8080);
  // No scheme is named, so the client has to find out by itself that only HTTPS works here.
  SetPin(front_host);

  TKassaAuthorizationResult result = client_.IntRefresh();
  ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;
  result = client_.IntRefresh();  // the confirmed scheme serves the rest of the process
  ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;
  EXPECT_EQ(TerminalRequests("/v3/refresh").size(), 2u);

  // Read after both refreshes, so the second one is covered too: it must not start over with plain
  // HTTP.
  const std::string plain = front.Plain();
  EXPECT_THAT(plain, HasSubstr("GET /v2/deviceinfo"));  // the http attempt came, without a secret
  // The refresh token is listed twice, as first issued and as stored now, because the second
  // refresh sent a newer one than the first.
  for (const std::string& secret :
       {emu_->options().integrator_api_key, std::string("sys-1"), tokens.refresh_token,
        ReadSetting(setting::RefreshToken), tokens.access_token}) {
    EXPECT_THAT(plain, ::testing::Not(HasSubstr(secret)));
  }
  // Not even the path of a token request may show up in plain text, only the device check.
  EXPECT_THAT(plain, ::testing::Not(HasSubstr("/v3/")));
}

// The service's certificate is not trusted here: a request that reaches it proves that its certificate
// was checked.
class UntrustedServiceTest : public TerminalTest {
 protected:
  // The terminal speaks HTTPS, so an exchange with it works only while the client accepts a
  // certificate it does not know.
  UntrustedServiceTest() : TerminalTest(true, false) {}

  void ExpectServiceCertificateChecked() {
    // Built from the settings alone: no state of the terminal reaches the service's endpoint.
    EXPECT_EQ(ServiceEndpoint(client_.LoginDataInUse()).BaseUrl, emu_->ServiceHttpsUrl());
    EXPECT_TRUE(ServiceEndpoint(client_.LoginDataInUse()).Verify);
    const TServiceReply reply = AskWithSessionToken();
    EXPECT_FALSE(reply.Ok);
    EXPECT_THAT(JoinErrorLines(reply.Errors.Lines), StartsWith("ECertificateError: "));
  }
};

TEST_F(UntrustedServiceTest, TerminalCertificateIsTakenUnseenButTheServicesNever) {
  Register();
  const TKassaAuthorizationResult result = client_.IntRefresh();
  ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;  // over the terminal's self-signed certificate
  // The terminal's address is let go, and with it the certificates taken unchecked.
  EXPECT_EQ(client_.Terminal().PosHost(), "");
  EXPECT_EQ(client_.Terminal().PosBase(), "");
  ExpectServiceCertificateChecked();
}

TEST_F(UntrustedServiceTest, ServiceCertificateIsCheckedAfterATerminalExchangeFailedHalfWay) {
  Register();
  emu_->Script(Role::kTerminal, Fault::Close().OnPath("/v3/refresh").Times(2));
  EXPECT_EQ(client_.IntRefresh().Status, "Error");
  EXPECT_EQ(client_.Terminal().PosHost(), "");
  ExpectServiceCertificateChecked();
}

}  // namespace
}  // namespace quorvel::testing
