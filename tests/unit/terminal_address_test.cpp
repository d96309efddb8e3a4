// The terminal's address and the scan targets, computed without any traffic.
#include <gmock/gmock.h>

#include <algorithm>

#include "client/quorvel.hpp"
#include "model/state.hpp"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"

namespace quorvel {
namespace {

using ::testing::ElementsAre;

TEST(ParseIPv4, ReadsFourOctetsFirstInTheHighByte) {
  // 192 is 0xC0, 168 is 0xA8, 1 is 0x01 and 20 is 0x14.
  EXPECT_EQ(ParseIPv4("192.168.1.20"), 0xC0A80114u);
  EXPECT_EQ(ParseIPv4("255.255.252.0"), 0xFFFFFC00u);
  EXPECT_EQ(ParseIPv4("0.0.0.1"), 1u);
  for (const char* invalid :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.256", "1..2.3", "1.2.3.", ".1.2.3", "a.b.c.d",
        "1.2.3.4 ", " 1.2.3.4", "-1.2.3.4", "+1.2.3.4", "1.2.3.0x4", "1,2,3,4"}) {
    EXPECT_EQ(ParseIPv4(invalid), 0u) << '"' << invalid << '"';
  }
}

TEST(FormatIPv4, WritesDottedDecimal) {
  EXPECT_EQ(FormatIPv4(0xC0A80114u), "192.168.1.20");
  EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
  EXPECT_EQ(FormatIPv4(0xFFFFFFFFu), "255.255.255.255");
}

// Addresses from prefix+from to prefix+to, both ends included, in number order and without the one
// numbered except. An except outside the range, such as -1, leaves nothing out.
std::vector<std::string> Range(const std::string& prefix, int from, int to, int except) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) {
    if (i != except) out.push_back(prefix + std::to_string(i));
  }
  return out;
}

TEST(ListLocalHosts, SlashTwentyFourGivesEveryOtherHostInTextOrder) {
  const std::vector<std::string> targets = ListLocalHosts({{"192.168.1.20", "255.255.255.0"}});
  // A /24 has the hosts 1 to 254; without the own address, 20, that makes 253.
  ASSERT_EQ(targets.size(), 253u);
  // Text order compares character by character, so .10 and .100 come before .2, and .99 is the
  // last.
  EXPECT_THAT(std::vector(targets.begin(), targets.begin() + 4),
              ElementsAre("192.168.1.1", "192.168.1.10", "192.168.1.100", "192.168.1.101"));
  EXPECT_EQ(targets.back(), "192.168.1.99");
  std::vector<std::string> expected = Range("192.168.1.", 1, 254, 20);
  // Range counts upwards in numbers, so its result has to be sorted as text before it can equal
  // the targets.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(targets, expected);
}

TEST(ListLocalHosts, WideSubnetIsCutToTheOwnSlashTwentyFour) {
  std::vector<std::string> expected = Range("10.1.2.", 1, 254, 3);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListLocalHosts({{"10.1.2.3", "255.255.0.0"}}), expected);
  EXPECT_EQ(ListLocalHosts({{"10.1.2.3", "255.255.248.0"}}), expected);  // a /21 as well
}

TEST(ListLocalHosts, SlashTwentyTwoIsScannedWhole) {
  std::vector<std::string> expected;
  for (int third = 0; third <= 3; ++third) {
    const auto part = Range("10.1." + std::to_string(third) + ".", third == 0 ? 1 : 0, third == 3 ? 254 : 255,
                            third == 2 ? 3 : -1);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  std::sort(expected.begin(), expected.end());
  const std::vector<std::string> targets = ListLocalHosts({{"10.1.2.3", "255.255.252.0"}});
  EXPECT_EQ(targets.size(), 1021u);
  EXPECT_EQ(targets, expected);
}

TEST(ListLocalHosts, SameSubnetTwiceGivesEachAddressOnce) {
  const auto targets = ListLocalHosts({{"192.168.1.20", "255.255.255.0"}, {"192.168.1.30", "255.255.255.0"}});
  EXPECT_EQ(targets.size(), 254u);  // every host of the /24; each adapter's own address is the other's target
  // Comparing neighbours finds every duplicate only because the targets are sorted.
  EXPECT_TRUE(std::adjacent_find(targets.begin(), targets.end()) == targets.end());
}

TEST(ListLocalHosts, EntriesWithoutAUsableSubnetGiveNoTarget) {
  EXPECT_THAT(ListLocalHosts({}), ElementsAre());
  // Loopback and link-local addresses are passed over, and a /31 or /32 mask leaves no host
  // between the network and broadcast addresses. A zero mask, a zero address or a text that is no
  // address gives nothing either.
  EXPECT_THAT(ListLocalHosts({{"127.0.0.1", "255.0.0.0"},
                              {"169.254.3.4", "255.255.0.0"},
                              {"192.168.1.20", "255.255.255.254"},
                              {"192.168.1.20", "255.255.255.255"},
                              {"192.168.1.20", "0.0.0.0"},
                              {"0.0.0.0", "255.255.255.0"},
                              {"not an address", "255.255.255.0"},
                              {"192.168.1.20", "garbage"}}),
              ElementsAre());
  EXPECT_THAT(ListLocalHosts({{"192.168.1.1", "255.255.255.252"}}), ElementsAre("192.168.1.2"));  // a /30
}

// The client works on the same dm_ that the tests look at, so its effects on the base URL and the
// error list can be read there. Members are built in the order declared: dm_ has to stand before
// client_, which takes it on construction.
class TerminalAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LoginData lives outside the fixture, so what an earlier test left in it is cleared first.
    // The empty target list gives the client no addresses to scan.
    LoginData.Set({});
    client_.SetScanTargets([] { return std::vector<std::string>(); });
  }
  testing::TempHome home_;
  std::shared_ptr<TDM> dm_ = std::make_shared<TDM>();
  TQuorvel client_{dm_};
};

TEST_F(TerminalAddressTest, ParsesSchemeHostAndPort) {
  struct Case {
    const char* address;
    const char* scheme;  // after parsing, starting from an empty scheme
    bool fixed;
    const char* host;
    const char* port;
  } cases[] = {
      {"https://10.0.0.5:8443/x", "https://", true, "10.0.0.5", "8443"},
      {"10.0.0.5", "", false, "10.0.0.5", "8080"},
      {"10.0.0.5:", "", false, "10.0.0.5", "8080"},
      {"  HTTP://pos.local/v2/deviceinfo  ", "http://", true, "pos.local", "8080"},
      {"hTtPs://10.0.0.5", "https://", true, "10.0.0.5", "8080"},
      {"10.0.0.5:abc", "", false, "10.0.0.5", "abc"},  // refused when connecting
      {"http://", "http://", true, "", "8080"},
      {":::", "", false, "::", "8080"},
      {"", "", false, "", "8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const TPosAddress parsed = ParsePosAddress(c.address);
    EXPECT_EQ(parsed.Scheme, c.scheme);
    EXPECT_EQ(parsed.Fixed, c.fixed);
    EXPECT_EQ(parsed.Host, c.host);
    EXPECT_EQ(parsed.Port, c.port);
  }
}

TEST_F(TerminalAddressTest, AnAddressWithoutSchemeKeepsTheOneInUse) {
  const TPosAddress first = ParsePosAddress("https://10.0.0.5");
  const TPosAddress second = ParsePosAddress("10.0.0.6:9000", first.Scheme);
  EXPECT_EQ(second.Scheme, "https://");
  EXPECT_FALSE(second.Fixed);
  EXPECT_EQ(second.Port, "9000");
}

TEST_F(TerminalAddressTest, TheTerminalsOperationsRefuseAddressesTheyCannotUse) {
  // A pending request with both keys: the fetch goes as far as the terminal's address, and no further.
  ASSERT_TRUE(WriteSetting(setting::IntegratorKey, ScrambleHex("k", kIntegratorPassphrase)));
  ASSERT_TRUE(WriteSetting(setting::RegistrationProcessId, "process-1"));
  client_.SetSystemToken("sys-1");
  const std::string empty = "Не задан адрес SmartPOS в настройках плагина";
  auto invalid = [](const std::string& pin) {
    return "Адрес SmartPOS в настройках плагина задан неверно: \"" + pin +
           "\". Укажите IP-адрес или имя терминала, например 192.168.1.50 или https://192.168.1.50:8080";
  };
  const std::pair<std::string, std::string> cases[] = {
      {"", empty},
      {"   ", empty},
      {"http://", empty},
      {"https:///x", empty},
      {":8080", empty},
      {":::", invalid(":::")},
      {"10.0.0 .5", invalid("10.0.0 .5")},
      {"pos terminal", invalid("pos terminal")},
      {"10.0.0.5:abc", invalid("10.0.0.5:abc")},
      {"10.0.0.5:99999", invalid("10.0.0.5:99999")},
  };
  for (const auto& [pin, message] : cases) {
    SCOPED_TRACE(pin);
    TKassaAuthorization login;
    login.Pin = pin;
    login.URL = "https://service.invalid";
    LoginData.Set(login);
    const TKassaAuthorizationResult result = client_.IntRegisterFetch();
    EXPECT_EQ(result.Status, "Error");
    EXPECT_EQ(result.ErrorMessage, message + "\r\n");
    EXPECT_EQ(client_.ErrorText(), message + "\r\n");
    // No terminal address is held, so no certificate is taken unchecked.
    EXPECT_EQ(client_.Terminal().PosHost(), "");
    EXPECT_EQ(client_.Terminal().PosBase(), "");
  }
}

TEST_F(TerminalAddressTest, IntegratorKeyComesUnscrambledFromTheStore) {
  EXPECT_EQ(IntegratorKey(ReadSetting(setting::IntegratorKey)), "");
  ASSERT_TRUE(WriteSetting(setting::IntegratorKey, ScrambleHex("integrator-key-1", kIntegratorPassphrase)));
  EXPECT_EQ(IntegratorKey(ReadSetting(setting::IntegratorKey)), "integrator-key-1");
  ASSERT_TRUE(WriteSetting(setting::IntegratorKey, "not hex"));
  EXPECT_EQ(IntegratorKey(ReadSetting(setting::IntegratorKey)), "");
}

TEST_F(TerminalAddressTest, IntegrationKeysAreCheckedKeyFirst) {
  // Through the operation that needs them: the key read from the store, then the host's token.
  EXPECT_EQ(client_.IntRegisterStart().ErrorMessage, "В плагин не вшит ключ интегратора Kaspi\r\n");
  ASSERT_TRUE(WriteSetting(setting::IntegratorKey, ScrambleHex("k", kIntegratorPassphrase)));
  EXPECT_EQ(client_.IntRegisterStart().ErrorMessage, "Учётная система не передала токен интеграции\r\n");

  client_.SetSystemToken("sys-1");
  client_.SetSystemToken("");  // keeps the one set before
  EXPECT_EQ(client_.SystemToken(), "sys-1");
  TErrorState errors;
  EXPECT_FALSE(IntegrationKeysPresent("", client_.SystemToken(), errors));
  EXPECT_EQ(JoinErrorLines(errors.Lines), "В плагин не вшит ключ интегратора Kaspi\r\n");
  errors.Clear();
  EXPECT_TRUE(IntegrationKeysPresent("k", client_.SystemToken(), errors));
  EXPECT_EQ(JoinErrorLines(errors.Lines), "");
}

TEST_F(TerminalAddressTest, TerminalAnswersAreDecoded) {
  struct Case {
    const char* answer;  // "" for an answer that is not JSON
    bool failed;
    const char* code;
    const char* text;
    const char* error_code;
  } cases[] = {
      {R"({"statusCode":0,"data":{}})", false, "0", "", ""},
      {R"({"statusCode":"0"})", false, "0", "", ""},
      {R"({"statusCode":126,"errorText":"Integration is already active"})", true, "126",
       "Integration is already active\r\n", "126,"},
      {R"({"statusCode":5,"data":{"message":"from data"},"message":"outer"})", true, "5", "from data\r\n",
       "5,"},
      {R"({"statusCode":5,"message":"outer"})", true, "5", "outer\r\n", "5,"},
      {R"({"statusCode":5})", true, "5", "Ошибка подключения к службе\r\n", "5,"},
      {R"({"errorText":"no code"})", true, "", "no code\r\n", ""},
      {R"({"data":{}})", true, "", "Ошибка подключения к службе\r\n", ""},
      {R"([1,2])", true, "", "Ошибка подключения к службе\r\n", ""},
      {"", true, "", "Ошибка подключения к службе\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::string code = "stale";
    TErrorState errors;
    EXPECT_EQ(PosAnswerFailed(*ParseJsonAnswer(c.answer), code, errors), c.failed);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(JoinErrorLines(errors.Lines), c.text);
    EXPECT_EQ(errors.Codes, c.error_code);
  }
}

}  // namespace
}  // namespace quorvel
