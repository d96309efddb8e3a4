#include "transport/masking.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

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
  // Adding a name to the list means raising this number too.
  ASSERT_EQ(std::size(kEverySecretName), 24u);
  // Each entry is turned into a std::string so that it can be joined to the literals below with +.
  for (const std::string name : kEverySecretName) {
    SCOPED_TRACE(name);
    // The neighbours before and after the secret must survive, which shows that the masking stops
    // at the end of the value.
    EXPECT_EQ(MaskJsonSecrets(R"({"n":1,")" + name + R"(":"v4lue"})"), R"({"n":1,")" + name + R"(":"***"})");
    EXPECT_EQ(MaskQuerySecrets("https://h/v?page=2&" + name + "=v4lue&x=1"),
              "https://h/v?page=2&" + name + "=***&x=1");
  }
}

// Names match in any letter case, and an empty value stays empty rather than becoming ***. The
// true in the systemToken row is what adds " / E" to the tag.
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
      // A name is compared once its percent-encoding is undone.
      {"https://h/v?%74oken=abc&API%5Fkey=1&x=%74oken", "https://h/v?%74oken=***&API%5Fkey=***&x=%74oken"},
      {"https://h/v?to%6Bens=abc&%zztoken=1&token%00=2", "https://h/v?to%6Bens=abc&%zztoken=1&token%00=2"},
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
      // Cut off inside the secret: hidden to the end, as a container left open is.
      {R"({"token":"unterminated)", R"({"token":"***)"},
      {"{\"secret\"\r\n:\t\"s\"}", "{\"secret\"\r\n:\t\"***\"}"},
      {R"(not json "pass": word, more)", R"(not json "pass": ***, more)"},
      {"", ""},
      // A secret's object value is hidden whole, brackets included. (These three once expected it
      // hidden only up to its first separator, which let the rest of the object through.)
      {R"({"auth": {"pass": "real", "n": 1}})", R"({"auth": ***})"},
      {R"({"pass": {"auth": "x y"}})", R"({"pass": ***})"},
      {R"({"auth":{"pass":"real"}})", R"({"auth":***})"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(MaskJsonSecrets(text), masked) << text;
}

TEST(MaskJsonSecrets, HidesArraysAndObjectsWholeAndLeavesTheirNeighboursAsTheyWere) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"token":["s1","s2"]})", R"({"token":***})"},
      {R"({"id":7,"token" : [ "s1", 2 ] ,"list":[1,{"n":"v"}],"name":"x"})",
       R"({"id":7,"token" : *** ,"list":[1,{"n":"v"}],"name":"x"})"},
      // Brackets and quotes inside its strings do not end it; nested ones do not either.
      {R"({"auth":{"a":"}]\"","b":[[{"c":"\\"}],{}]},"next":"v"})", R"({"auth":***,"next":"v"})"},
      {R"([{"pwd":[]},{"secret":{}},{"pwd":[null]}])", R"([{"pwd":***},{"secret":***},{"pwd":***}])"},
      {R"({"a":[{"token":{"t":[1,2]},"b":2},3],"c":"d"})", R"({"a":[{"token":***,"b":2},3],"c":"d"})"},
      // Left open (a cut body): hidden to the end.
      {R"({"n":1,"token":["s1","s2)", R"({"n":1,"token":***)"},
      {R"({"auth":{"k":"v\"}, "n": 1})", R"({"auth":***)"},
      {R"({"auth":[[[)", R"({"auth":***)"},
      // Names that merely hold a secret name keep their values, arrays and objects included.
      {R"({"tokens":["a"],"my_token":{"x":1},"tokenX":[2],"passport":{"pass":"p"}})",
       R"({"tokens":["a"],"my_token":{"x":1},"tokenX":[2],"passport":{"pass":"***"}})"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(MaskJsonSecrets(text), masked) << text;
}

TEST(MaskJsonSecrets, ComparesNamesAsAJsonReaderDecodesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"\u0074oken":"s","api\u005fkey":7})", R"({"\u0074oken":"***","api\u005fkey":***})"},
      {R"({"PASS\u0057ORD":["s"],"\u0061\u0075\u0074\u0068":{"x":1}})",
       R"({"PASS\u0057ORD":***,"\u0061\u0075\u0074\u0068":***})"},
      {R"({"x\/y":1,"api\/key":"v"})", R"({"x\/y":1,"api\/key":"v"})"},  // "api/key" is no secret
      // Escapes that decode to another name, or to no name a reader accepts, change nothing.
      {R"({"tok\u0065ns":"v","t\u00f6ken":"v","to\ken":"v","tok\u00":"v"})",
       R"({"tok\u0065ns":"v","t\u00f6ken":"v","to\ken":"v","tok\u00":"v"})"},
      // An escaped quote inside a name neither ends it nor hides the members after it.
      {R"({"a\"b":"keep","c\\":"keep","token":"s"})", R"({"a\"b":"keep","c\\":"keep","token":"***"})"},
      // Every quote may open a name: one that ends in an escaped quote and a secret name is masked too.
      {R"({"note \"token":"s"})", R"({"note \"token":"***"})"},
      // A string value that holds a member is still only a string.
      {R"({"note":"say \"token\": \"x\"","n":1})", R"({"note":"say \"token\": \"x\"","n":1})"},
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

// Many members, and deep nesting below one, are handled like a few: no count or depth that wraps.
TEST(MaskJsonSecrets, HundredThousandSecretsAndLevels) {
  constexpr size_t kItems = 100000;
  std::string many = "[", expected = "[";
  for (size_t i = 0; i < kItems; ++i) {
    const std::string sep = i > 0 ? "," : "";
    many +=
        sep + R"({"id":)" + std::to_string(i) + R"(,"token":["t)" + std::to_string(i) + R"("],"pwd":"p"})";
    expected += sep + R"({"id":)" + std::to_string(i) + R"(,"token":***,"pwd":"***"})";
  }
  EXPECT_TRUE(MaskJsonSecrets(many + "]") == expected + "]");
  const std::string deep = R"({"auth":)" + std::string(kItems, '[') + R"("s")" + std::string(kItems, ']');
  EXPECT_EQ(MaskJsonSecrets(deep + R"(,"n":1})"), R"({"auth":***,"n":1})");
}

// The masking rules one name after another, straight from their description; slow but obviously
// right, so the one-pass version is checked against it. Three rules are wider than that description, on
// purpose: a name matches also with any of its characters written as a \u00XX escape, an array or
// object value is replaced whole, brackets included (to the end of the text when nothing closes it),
// and a string value that nothing closes is hidden to the end of the text.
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
  // The length of the name's character c at position at, plain or escaped; 0 when it is not there.
  auto char_at = [&](size_t at, char c) -> size_t {
    if (at >= text.size()) return 0;
    if (std::tolower(static_cast<unsigned char>(text[at])) == std::tolower(static_cast<unsigned char>(c)))
      return 1;
    if (text.compare(at, 2, "\\u") != 0 || at + 6 > text.size()) return 0;
    for (const int form :
         {std::tolower(static_cast<unsigned char>(c)), std::toupper(static_cast<unsigned char>(c))}) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(form));
      if (lower(text.substr(at + 2, 4)) == hex) return 6;
    }
    return 0;
  };
  // One past the closing quote of the name written at at, or npos.
  auto key_end = [&](size_t at, std::string_view name) -> size_t {
    if (text[at] != '"') return std::string::npos;
    size_t p = at + 1;
    for (const char c : name) {
      const size_t n = char_at(p, c);
      if (n == 0) return std::string::npos;
      p += n;
    }
    return p < text.size() && text[p] == '"' ? p + 1 : std::string::npos;
  };
  // The closing quote of the string opened at v, or npos.
  auto string_end = [&](size_t v) {
    size_t e = v + 1;
    while (e < text.size() && text[e] != '"') e += text[e] == '\\' ? 2 : 1;
    return e < text.size() ? e : std::string::npos;
  };
  std::vector<std::string_view> names(SecretNames.begin(), SecretNames.end());
  names.insert(names.end(), PersonalDataNames.begin(), PersonalDataNames.end());
  for (std::string_view name : names) {
    size_t from = 0;
    while (true) {
      size_t at = from, after = std::string::npos;
      while (at < text.size() && (after = key_end(at, name)) == std::string::npos) ++at;
      if (at >= text.size()) break;
      const size_t p = skip(after);
      if (p >= text.size() || text[p] != ':') {
        from = after;
        continue;
      }
      const size_t v = skip(p + 1);
      if (v >= text.size()) break;
      if (text[v] == '"') {
        const size_t e = string_end(v);
        if (e == std::string::npos) {
          if (v + 1 < text.size()) text.replace(v + 1, std::string::npos, "***");
          break;
        }
        if (e > v + 1) text.replace(v + 1, e - v - 1, "***");
      } else if (text[v] == '{' || text[v] == '[') {
        size_t e = v;
        for (int depth = 0; e < text.size(); ++e) {
          if (text[e] == '"') {
            e = string_end(e);
            if (e == std::string::npos) e = text.size() - 1;
          } else if (text[e] == '{' || text[e] == '[') {
            ++depth;
          } else if ((text[e] == '}' || text[e] == ']') && --depth == 0) {
            break;
          }
        }
        text.replace(v, std::min(e + 1, text.size()) - v, "***");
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
  // Names as written in the text: plain, escaped (the same names and others), and with escaped quotes
  // and backslashes that must not throw the walk off.
  static const char* const kKeys[] = {
      "token",      "Token",       "tokens",        "kassaToken",    "kassaTokenX",
      "pwd",        "name",        "auth",          "AUTH",          "x-api-key",
      "data",       "pass",        "passes",        "secret",        "id",
      "api_key",    "\\u0074oken", "P\\u0041SS",    "api\\u005Fkey", "\\u0074okens",
      "a\\\"token", "x\\\\",       "buyer_iin_bin", "buyer_iin",     "X\\u002dAPI-KEY"};
  static const char* const kScalars[] = {"\"v\"", "\"a\\\"b\"", "\"\"",      "12.50",    "-3",
                                         "null",  "true",       "\"token\"", "\"\\\\\"", "1e5",
                                         "false", "\"x y\"",    "\"]}\""};
  static const char* const kBlanks[] = {"", " ", "\r\n", "\t"};
  auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
  const int kind = depth > 3 ? 2 : static_cast<int>(rng() % 3);
  if (kind == 2) return pick(kScalars);
  std::string out = kind == 0 ? "{" : "[";
  const int n = static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += pick(kBlanks);
    if (kind == 0) out += "\"" + std::string(pick(kKeys)) + "\"" + pick(kBlanks) + ":" + pick(kBlanks);
    out += RandomJson(rng, depth + 1);
  }
  return out + (kind == 0 ? "}" : "]");
}

TEST(MaskJsonSecrets, OnePassAgreesWithTheNameByNameRules) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = RandomJson(rng, 0);
    ASSERT_EQ(MaskJsonSecrets(text), ReferenceMask(text)) << text;
    // Cut anywhere, as a logged body may be.
    const std::string cut = text.substr(0, rng() % (text.size() + 1));
    ASSERT_EQ(MaskJsonSecrets(cut), ReferenceMask(cut)) << cut;
  }
}

}  // namespace
}  // namespace quorvel
