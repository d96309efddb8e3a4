#include "transport/masking.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quorvel {
namespace {

// Every name whose value must never reach the log, written out here rather than taken from the
// code's own list, so that a name dropped or misspelt there shows.
constexpr const char* kEverySecretName[] = {
    "integrationApiKey",
    "integratorSystemToken",
    "api_key",
    "system_token",
    "systemToken",
    "refreshToken",
    "accessToken",
    "kassaToken",
    "X-Kassa-Auth-Token",
    "Authorization",
    "password",
    "pass",
    "pwd",
    "secret",
    "client_secret",
    "token",
    "apiKey",
    "X-API-KEY",
    "access_token",
    "refresh_token",
    "auth_token",
    "api_token",
    "auth",
    "cash-register-password",
};

TEST(SecretNames, EachIsMaskedInJsonAndInQueries) {
  ASSERT_EQ(std::size(kEverySecretName), 24u);
  for (const std::string name : kEverySecretName) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MaskJsonSecrets(R"({"n":1,")" + name + R"(":"v4lue"})"), R"({"n":1,")" + name + R"(":"***"})");
    EXPECT_EQ(MaskQuerySecrets("https://h/v?page=2&" + name + "=v4lue&x=1"),
              "https://h/v?page=2&" + name + "=***&x=1");
  }
}

TEST(MaskParameter, MasksSecretValuesOnly) {
  struct Case {
    TRequestParameter parameter;
    std::string line;
  };
  const Case cases[] = {
      {{"X-Kassa-Auth-Token", "abc123", TParameterKind::Header, false}, "[HEADER] X-Kassa-Auth-Token=***"},
      {{"x-kassa-auth-token", "abc123", TParameterKind::Header, false}, "[HEADER] x-kassa-auth-token=***"},
      {{"X-Kassa-Auth-Token", "", TParameterKind::Header, false}, "[HEADER] X-Kassa-Auth-Token="},
      {{"systemToken", "s1", TParameterKind::GetOrPost, true}, "[GET/POST / E] systemToken=***"},
      {{"terminalId", "T-77", TParameterKind::Header, false}, "[HEADER] terminalId=T-77"},
      {{"id", "42", TParameterKind::UrlSegment, false}, "[URL-SEGMENT] id=42"},
      // The value is masked wherever it shows in the line, even inside the name.
      {{"pass", "a", TParameterKind::Cookie, false}, "[COOKIE] p***ss=***"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskParameter(c.parameter), c.line) << c.line;
}

TEST(MaskQuerySecrets, MasksSecretQueryValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/v?systemToken=abc&page=2", "https://h/v?systemToken=***&page=2"},
      {"https://h/v?SYSTEMTOKEN=abc", "https://h/v?SYSTEMTOKEN=***"},
      {"https://h/v?systemToken=", "https://h/v?systemToken="},  // nothing after "=": left alone
      {"https://h/v?=abc&&token=x", "https://h/v?=abc&&token=***"},
      {"https://h/v?tokens=x&token=y=z", "https://h/v?tokens=x&token=***"},
      {"https://h/token=x", "https://h/token=x"},  // no query at all
      {"https://h/v?a=1&", "https://h/v?a=1&"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(MaskQuerySecrets(url), masked) << url;
}

TEST(MaskJsonSecrets, MasksValuesOfSecretMembers) {
  const std::pair<std::string, std::string> cases[] = {
      // Only the exact name counts: the quotes are part of the key.
      {R"({"kassaToken":"t1","kassaTokenExpires":"2025"})",
       R"({"kassaToken":"***","kassaTokenExpires":"2025"})"},
      {R"({"KassaToken" : "t1"})", R"({"KassaToken" : "***"})"},
      {R"({"password":"a\"b\\","x":1})", R"({"password":"***","x":1})"},
      {R"({"pwd": 12345, "n": 2})", R"({"pwd": ***, "n": 2})"},
      {R"({"pwd":-1.5e3})", R"({"pwd":***})"},
      {R"({"token":null,"auth":NULL})", R"({"token":null,"auth":NULL})"},
      {R"({"token":"","auth":true})", R"({"token":"","auth":***})"},
      {R"({"data":{"access_token":"A","refresh_token":"R"},"list":[{"apiKey":"K"}]})",
       R"({"data":{"access_token":"***","refresh_token":"***"},"list":[{"apiKey":"***"}]})"},
      {R"({"name":"token","token":"v"})", R"({"name":"token","token":"***"})"},
      {R"({"token":"unterminated)", R"({"token":"unterminated)"},
      {"{\"secret\"\r\n:\t\"s\"}", "{\"secret\"\r\n:\t\"***\"}"},
      {R"(not json "pass": word, more)", R"(not json "pass": ***, more)"},
      {"", ""},
      // A secret's object value is hidden up to its first separator, and the secrets inside it too.
      {R"({"auth": {"pass": "real", "n": 1}})", R"({"auth": *** "***", "n": 1}})"},
      {R"({"pass": {"auth": "x y"}})", R"({"pass": *** "***"}})"},
      {R"({"auth":{"pass":"real"}})", R"({"auth":***}})"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(MaskJsonSecrets(text), masked) << text;
}

TEST(Masking, TheBuyersIdentificationNumberIsMaskedLikeASecret) {
  EXPECT_EQ(
      MaskJsonSecrets(R"({"buyer_iin_bin":"990140000123","buyer_iin_bin_kind":"iin","BUYER_IIN_BIN":1})"),
      R"({"buyer_iin_bin":"***","buyer_iin_bin_kind":"iin","BUYER_IIN_BIN":***})");
  EXPECT_EQ(MaskQuerySecrets("https://h/v?buyer_iin_bin=990140000123&n=1"),
            "https://h/v?buyer_iin_bin=***&n=1");
  EXPECT_EQ(MaskParameter({"buyer_iin_bin", "990140000123", TParameterKind::Query, true}),
            "[QUERY / E] buyer_iin_bin=***");
  // Personal data, not a secret: the settings' own secrets do not grow by it.
  EXPECT_FALSE(IsSecretName("buyer_iin_bin"));
}

// The masking rules one name after another, straight from their description; slow but obviously
// right, so the one-pass version is checked against it on JSON whose secrets hold plain values.
std::string ReferenceMask(std::string text) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto skip = [&](size_t p) {
    while (p < text.size() && blank(text[p])) ++p;
    return p;
  };
  for (std::string_view name : SecretNames) {
    std::string key(1, '"');
    key.append(lower(std::string(name))).push_back('"');
    size_t from = 0;
    while (true) {
      const size_t at = lower(text).find(key, from);
      if (at == std::string::npos) break;
      const size_t p = skip(at + key.size());
      if (p >= text.size() || text[p] != ':') {
        from = at + key.size();
        continue;
      }
      const size_t v = skip(p + 1);
      if (v >= text.size()) break;
      if (text[v] == '"') {
        size_t e = v + 1;
        while (e < text.size() && text[e] != '"') e += text[e] == '\\' ? 2 : 1;
        if (e >= text.size()) break;
        if (e > v + 1) text.replace(v + 1, e - v - 1, "***");
      } else {
        size_t e = v;
        while (e < text.size() && !blank(text[e]) && text[e] != ',' && text[e] != ']' && text[e] != '}') ++e;
        if (e > v && lower(text.substr(v, e - v)) != "null") text.replace(v, e - v, "***");
      }
      from = v + 1;
    }
  }
  return text;
}

std::string RandomJson(std::mt19937& rng, int depth) {
  static const char* const kKeys[] = {"token",  "Token",  "tokens", "kassaToken", "kassaTokenX", "pwd",
                                      "name",   "auth",   "AUTH",   "x-api-key",  "data",        "pass",
                                      "passes", "secret", "id",     "api_key"};
  static const char* const kScalars[] = {"\"v\"", "\"a\\\"b\"", "\"\"",     "12.50", "-3",    "null",
                                         "true",  "\"token\"",  "\"\\\\\"", "1e5",   "false", "\"x y\""};
  static const char* const kBlanks[] = {"", " ", "\r\n", "\t"};
  auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
  const int kind = depth > 3 ? 2 : static_cast<int>(rng() % 3);
  if (kind == 2) return pick(kScalars);
  std::string out = kind == 0 ? "{" : "[";
  const int n = static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += pick(kBlanks);
    if (kind == 0) {
      const std::string key = pick(kKeys);
      out += "\"" + key + "\"" + pick(kBlanks) + ":" + pick(kBlanks);
      // Secrets carry plain values here; objects below a secret are covered by the cases above.
      out += IsSecretName(key) ? std::string(pick(kScalars)) : RandomJson(rng, depth + 1);
    } else {
      out += RandomJson(rng, depth + 1);
    }
  }
  return out + (kind == 0 ? "}" : "]");
}

TEST(MaskJsonSecrets, OnePassAgreesWithTheNameByNameRules) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = RandomJson(rng, 0);
    ASSERT_EQ(MaskJsonSecrets(text), ReferenceMask(text)) << text;
  }
}

}  // namespace
}  // namespace quorvel
