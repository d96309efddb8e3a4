// The preparation of a request, without any connection: where each parameter goes, which body is
// sent, what the log shows, how the address is put together, and which requests are refused.
#include "transport/request_prep.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "transport/dm.hpp"

namespace quorvel {
namespace {

using K = TParameterKind;
using M = TRequestMethod;

// The fourth member, the flag that masking_test.cpp sees logged as "/ E", is left at its default.
// The expected log line "[HEADER] X-Kassa-Auth-Token=***" relies on that.
TRequestParameter P(K Kind, std::string Name, std::string Value) {
  return {std::move(Name), std::move(Value), Kind};
}

TEST(PrepareRequest, EachParameterGoesWhereItsKindSays) {
  // Name to StrBody are the input of a row; Headers and the fields after it are what
  // PrepareRequest must return for it.
  struct Case {
    const char* Name;
    M Method;
    TRequestParameterList Params;
    // nullopt is passed on as a null pointer, so a row can tell "no JSON body" from a JSON value
    // that happens to be empty.
    std::optional<TJson> Body;
    std::string StrBody;
    std::vector<std::string> Headers;
    std::string Cookies;
    TNameValues Segments;
    TNameValues Query;
    // nullopt means that no body is sent at all, which does not compare equal to an empty string.
    std::optional<std::string> SentBody;
    std::string ContentType;
  };
  // Several rows give more than one source of a body to pin their order: JSON first, then a body
  // parameter, then the form. In the form row "a b" = "x&y" and "c" = "3" become
  // "a%20b=x%26y&c=3": a space is written as %20, not as a plus, and the encoded & cannot split
  // the value. An empty header value is expected as "X-Empty;", with a semicolon in place of the
  // colon.
  const Case cases[] = {
      {"headers and cookies, an empty header value kept",
       M::Get,
       {P(K::Header, "X-Kassa-Auth-Token", "tok"), P(K::Header, "X-Empty", ""), P(K::Cookie, "a", "1"),
        P(K::Cookie, "b", "2")},
       std::nullopt,
       "",
       {"X-Kassa-Auth-Token: tok", "X-Empty;"},
       "a=1; b=2",
       {},
       {},
       std::nullopt,
       ""},
      {"segments and the query of a GET",
       M::Get,
       {P(K::UrlSegment, "id", "7"), P(K::GetOrPost, "q", "1"), P(K::Query, "r", "2")},
       std::nullopt,
       "",
       {},
       "",
       {{"id", "7"}},
       {{"q", "1"}, {"r", "2"}},
       std::nullopt,
       ""},
      {"a POST without a JSON body sends its GetOrPost fields as a form",
       M::Post,
       {P(K::GetOrPost, "a b", "x&y"), P(K::Query, "r", "2"), P(K::GetOrPost, "c", "3")},
       std::nullopt,
       "",
       {},
       "",
       {},
       {{"r", "2"}},
       "a%20b=x%26y&c=3",
       "application/x-www-form-urlencoded"},
      {"with a JSON body the GetOrPost fields go to the query",
       M::Post,
       {P(K::GetOrPost, "q", "1")},
       TJson{{"n", 1}},
       "",
       {},
       "",
       {},
       {{"q", "1"}},
       R"({"n":1})",
       "application/json"},
      {"a JSON text body",
       M::Post,
       {},
       std::nullopt,
       R"({"x":2})",
       {},
       "",
       {},
       {},
       R"({"x":2})",
       "application/json"},
      {"the JSON body wins over the text and a body parameter",
       M::Post,
       {P(K::Body, "body", R"({"p":0})")},
       TJson{{"j", 1}},
       R"({"s":1})",
       {},
       "",
       {},
       {},
       R"({"j":1})",
       "application/json"},
      {"a body parameter wins over a form",
       M::Post,
       {P(K::Body, "body", R"({"p":0})"), P(K::GetOrPost, "q", "1")},
       std::nullopt,
       "",
       {},
       "",
       {},
       {},
       R"({"p":0})",
       "application/json"},
      {"a POST without anything names no body of its own",
       M::Post,
       {},
       std::nullopt,
       "",
       {},
       "",
       {},
       {},
       std::nullopt,
       ""},
      {"a GET may carry a body",
       M::Get,
       {},
       std::nullopt,
       R"({"g":1})",
       {},
       "",
       {},
       {},
       R"({"g":1})",
       "application/json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPreparedRequest r =
        PrepareRequest("/api/{id}", &c.Params, c.Body ? &*c.Body : nullptr, c.Method, c.StrBody);
    EXPECT_EQ(r.Method, c.Method);
    // The placeholder is still there at this stage: the segment values travel beside it in
    // Segments, and BuildUrl puts them in.
    EXPECT_EQ(r.Resource, "/api/{id}");
    EXPECT_EQ(r.Headers, c.Headers);
    EXPECT_EQ(r.Cookies, c.Cookies);
    EXPECT_EQ(r.Segments, c.Segments);
    EXPECT_EQ(r.Query, c.Query);
    EXPECT_EQ(r.Body, c.SentBody);
    EXPECT_EQ(r.ContentType, c.ContentType);
  }
}

// The log gets each parameter on a line of its own and the JSON body, with every secret masked,
// a body parameter's included.
TEST(PrepareRequest, TheLogShowsEveryParameterAndTheBodyWithoutSecrets) {
  // One secret in each place a value can come from, each with its own text, so a failure below
  // names the place that leaked. "n" is the control that must stay readable.
  const TRequestParameterList params = {P(K::Header, "X-Kassa-Auth-Token", "header-secret"),
                                        P(K::Query, "token", "query-secret"), P(K::Query, "n", "1"),
                                        P(K::Body, "body", R"({"refreshToken":"body-secret"})")};
  const TJson body = {{"kassaToken", "json-secret"}, {"sum", 5}};
  const TPreparedRequest r = PrepareRequest("/x", &params, &body, M::Post, "");
  EXPECT_EQ(r.LogParameters.substr(0, r.LogParameters.find("\r\n")), "[HEADER] X-Kassa-Auth-Token=***");
  EXPECT_NE(r.LogParameters.find("[QUERY] n=1\r\n"), std::string::npos) << r.LogParameters;
  // Shows that the body really was logged; with an empty LogBody the searches for secrets below
  // would pass without proving anything.
  EXPECT_NE(r.LogBody.find(R"("sum":5)"), std::string::npos) << r.LogBody;
  for (const char* secret : {"header-secret", "query-secret", "body-secret", "json-secret"}) {
    EXPECT_EQ(r.LogParameters.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.LogBody.find(secret), std::string::npos) << secret;
  }
  // The body itself goes out as given.
  EXPECT_EQ(r.Body, body.dump());
}

// A request whose values would change its shape is refused before anything is sent.
TEST(PrepareRequest, ValuesThatWouldReshapeTheRequestAreRefused) {
  // A line break is the plainest case: "v\r\nX-B: w" would be read as a second header, X-B. A
  // colon in a header name or "=" in a query name would likewise move the border between name and
  // value.
  const TRequestParameterList refused[] = {
      {P(K::Header, "X-A: b", "v")}, {P(K::Header, "", "v")},   {P(K::Header, "X-A", "v\r\nX-B: w")},
      {P(K::Cookie, "c", "v\nw")},   {P(K::Query, "a=b", "v")}, {P(K::File, "f", "/etc/passwd")},
  };
  // Each list holds a single parameter, so front() is the one that must cause the refusal.
  for (const TRequestParameterList& params : refused) {
    SCOPED_TRACE(params.front().Name + "=" + params.front().Value);
    try {
      PrepareRequest("/x", &params, nullptr, M::Get, "");
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining rows are still tried.
      ADD_FAILURE() << "not refused";
    } catch (const THttpError& e) {
      EXPECT_EQ(e.TypeName(), "EHTTPRequestError");
      // The code tells a caller that nothing went out, as opposed to a failure after sending.
      EXPECT_EQ(e.TransportCode(), kTransportNotSent);
    }
  }
}

TEST(BuildUrl, ThePathGoesBelowTheBaseWithItsSegmentsAndQueryEncoded) {
  struct Case {
    std::string Base;
    std::string Resource;
    TNameValues Segments;
    TNameValues Query;
    std::string Url;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "/api/v1/x", {}, {}, "http://127.0.0.1:8080/api/v1/x"},
      {"http://127.0.0.1/base/", "api/x", {}, {}, "http://127.0.0.1/base/api/x"},
      {"http://127.0.0.1/base", "/api/x", {}, {}, "http://127.0.0.1/base/api/x"},
      {"127.0.0.1:8080", "/x", {}, {}, "http://127.0.0.1:8080/x"},
      {"http://127.0.0.1", "/r/{id}/s", {{"id", "a/b?c#d"}}, {}, "http://127.0.0.1/r/a%2fb%3fc%23d/s"},
      {"http://127.0.0.1", "/r/{id}/s", {{"id", ".."}}, {}, "http://127.0.0.1/r/%2e%2e/s"},
      {"http://127.0.0.1/?k=1", "/p?x=1", {}, {{"q", "a&b"}}, "http://127.0.0.1/p?k=1&x=1&q=a%26b"},
      {"http://127.0.0.1", "/p", {}, {{"n", "1"}, {"m", "2"}}, "http://127.0.0.1/p?n=1&m=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Base + " + " + c.Resource);
    // Compared as exact text, so the lower-case hex digits and the order of the query (n before m,
    // not sorted) count too.
    EXPECT_EQ(BuildUrl(c.Base, c.Resource, c.Segments, c.Query), c.Url);
  }
  // A space in the host cannot be encoded away like one in a value, so the address is refused.
  EXPECT_THROW(BuildUrl("http://bad host", "/x", {}, {}), THttpError);
}

}  // namespace
}  // namespace quorvel
