// What of a terminal answer that issues tokens the store takes: the kassaToken decides whether the
// answer is taken at all, each companion is taken on its own.
#include "client/issued_tokens.hpp"

#include <gmock/gmock.h>

#include <map>

namespace quorvel {
namespace {

constexpr const char* kRefresh = "/data/externalTokenResponse/refreshTokenData";
constexpr const char* kAccess = "/data/externalTokenResponse/accessTokenData";

TJson IssuedAnswer() {
  return TJson::parse(R"({"statusCode":0,"data":{"kassaFactoryNumber":"F-new","externalTokenResponse":{
      "kassaTokenData":{"kassaToken":"kt-new","expirationDate":"2030-06-01T10:00:00+05:00"},
      "refreshTokenData":{"refreshToken":"rt-new","expirationDate":"2030-09-01T10:00:00Z"},
      "accessTokenData":{"accessToken":"at-new","expirationDate":"2030-09-02T10:00:00"}}}})");
}

std::map<std::string, std::string> Taken(const TIssuedTokens& Issued) {
  std::map<std::string, std::string> taken;
  for (const auto& [name, value] : Issued.Values) taken.emplace(name, value);
  return taken;
}

TEST(ReadIssuedTokens, TakesTheKassaTokenAndEachCompanionThatIsOneAndRefusesTheRest) {
  const std::map<std::string, std::string> all = Taken(ReadIssuedTokens(IssuedAnswer()));
  ASSERT_EQ(all, (std::map<std::string, std::string>{{"KTK", "kt-new"},
                                                     {"KTE", "2030-06-01T10:00:00+05:00"},
                                                     {"Pas", "kt-new"},
                                                     {"RTK", "rt-new"},
                                                     {"RTE", "2030-09-01T10:00:00Z"},
                                                     {"ATK", "at-new"},
                                                     {"ATE", "2030-09-02T10:00:00"},
                                                     {"KFN", "F-new"}}));
  const TJson absent(TJson::value_t::discarded);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, TJson>> members;  // JSON pointer and value; discarded: left out
    std::vector<std::string> not_taken;                  // of the names the whole answer gives
    std::vector<std::string_view> refused;
    std::map<std::string, std::string> taken_as = {};
  };
  const Case cases[] = {
      {"empty refresh token data",
       {{std::string(kRefresh) + "/refreshToken", ""}, {std::string(kRefresh) + "/expirationDate", ""}},
       {"RTK", "RTE"},
       {"RTK", "RTE"}},
      {"a refresh expiry that is no date",
       {{std::string(kRefresh) + "/expirationDate", "in 90 days"}},
       {"RTE"},
       {"RTE"}},
      {"a refresh expiry before 2020",
       {{std::string(kRefresh) + "/expirationDate", "2019-12-31T23:00:00Z"}},
       {"RTE"},
       {"RTE"}},
      {"a refresh token of spaces",
       {{std::string(kRefresh) + "/refreshToken", "    "}},
       {"RTK", "RTE"},
       {"RTK", "RTE"}},
      {"an access token with a line break",
       {{std::string(kAccess) + "/accessToken", "at\r\nX-Injected: 1"}},
       {"ATK", "ATE"},
       {"ATK", "ATE"}},
      {"an access token that is a number",
       {{std::string(kAccess) + "/accessToken", 42}},
       {"ATK", "ATE"},
       {"ATK", "ATE"}},
      {"an access expiry that is a number",
       {{std::string(kAccess) + "/expirationDate", 1893456000}},
       {"ATE"},
       {"ATE"}},
      {"an expiry without its token",
       {{std::string(kRefresh) + "/refreshToken", nullptr}},
       {"RTK", "RTE"},
       {"RTE"}},
      {"refresh token data left out", {{kRefresh, absent}}, {"RTK", "RTE"}, {}},
      {"access token data null",
       {{std::string(kAccess) + "/accessToken", nullptr},
        {std::string(kAccess) + "/expirationDate", nullptr}},
       {"ATK", "ATE"},
       {}},
      {"an empty factory number", {{"/data/kassaFactoryNumber", ""}}, {"KFN"}, {"KFN"}},
      {"a factory number that is an object", {{"/data/kassaFactoryNumber", {{"n", 1}}}}, {"KFN"}, {"KFN"}},
      {"a factory number written as a number",
       {{"/data/kassaFactoryNumber", 123456}},
       {},
       {},
       {{"KFN", "123456"}}},
      {"a kassaToken of spaces: nothing at all",
       {{"/data/externalTokenResponse/kassaTokenData/kassaToken", "   "}},
       {"KTK", "KTE", "Pas", "RTK", "RTE", "ATK", "ATE", "KFN"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJson answer = IssuedAnswer();
    for (const auto& [pointer, value] : c.members) {
      const TJson::json_pointer at(pointer);
      if (value.is_discarded())
        answer[at.parent_pointer()].erase(at.back());
      else
        answer[at] = value;
    }
    std::map<std::string, std::string> expected = all;
    for (const std::string& name : c.not_taken) expected.erase(name);
    for (const auto& [name, value] : c.taken_as) expected[name] = value;
    const TIssuedTokens issued = ReadIssuedTokens(answer);
    EXPECT_EQ(Taken(issued), expected);
    EXPECT_THAT(issued.Refused, ::testing::ElementsAreArray(c.refused));
    EXPECT_EQ(issued.KassaToken, expected.count("KTK") ? "kt-new" : "");
  }
}

}  // namespace
}  // namespace quorvel
