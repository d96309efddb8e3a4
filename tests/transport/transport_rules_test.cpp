// The transport's two rules as pure functions: what an answer's HTTP status makes of an exchange, and
// what a transfer that ended so becomes (the "10005" / "10006" split).
#include <gtest/gtest.h>

#include "transport/curl_codes.hpp"
#include "transport/dm.hpp"

namespace quorvel {
namespace {

using transport_detail::ClassifyTransferEnd;
using transport_detail::TTransferEnd;

// Pins the edges of each range: 200 to 299 is accepted, 500 and up is a server failure even at
// 999, and 401 and 403 alone mean a refused token. The rest, including 0, 100 and a redirect such
// as 302, counts as refused.
TEST(HttpStatusMeaning, EveryKindOfStatus) {
  using M = THttpStatusMeaning;
  const std::pair<long, M> cases[] = {
      {200, M::kAccepted},     {201, M::kAccepted},     {299, M::kAccepted},     {204, M::kAccepted},
      {401, M::kTokenRefused}, {403, M::kTokenRefused}, {400, M::kRefused},      {404, M::kRefused},
      {409, M::kRefused},      {429, M::kRefused},      {302, M::kRefused},      {100, M::kRefused},
      {0, M::kRefused},        {499, M::kRefused},      {500, M::kServerFailed}, {502, M::kServerFailed},
      {503, M::kServerFailed}, {599, M::kServerFailed}, {999, M::kServerFailed},
  };
  // The rows share one expectation, so the streamed status tells which of them failed.
  for (const auto& [status, meaning] : cases) EXPECT_EQ(HttpStatusMeaning(status), meaning) << status;
}

// The code mostly follows Sent: 10005 when nothing went out, 10006 when the request may have been
// processed. Two rows go against the flag: a refused certificate stays 10005 with Sent true, and
// CURLE_SEND_FAIL_REWIND is 10006 with Sent false. An Overrun makes a time-out even though Result
// is CURLE_OK.
TEST(ClassifyTransferEnd, TypeMessageAndWhetherTheRequestMayHaveBeenProcessed) {
  struct Case {
    const char* name;
    TTransferEnd end;
    const char* type;  // nullptr: no failure
    // The row's CurlText or Overrun where it sets one; rows built with none mostly expect
    // libcurl's own wording for the code.
    const char* message;
    const char* code;
  };
  const auto end = [](CURLcode result, bool sent, auto&& set) {
    TTransferEnd e;
    e.Result = result;
    e.Sent = sent;
    // 16u << 20 is 16777216 bytes, which the message shows as "16 MB". It is set before set(e)
    // runs, so a row can replace it: 65536 gives "64 KB".
    e.AnswerLimit = 16u << 20;
    set(e);
    return e;
  };
  const auto none = [](TTransferEnd&) {};
  const Case cases[] = {
      {"done", end(CURLE_OK, true, none), nullptr, "", ""},
      {"refused before connecting",
       end(CURLE_COULDNT_CONNECT, false, [](TTransferEnd& e) { e.CurlText = "refused"; }),
       "EHTTPConnectError", "refused", "10005"},
      {"a certificate refused, even after bytes went out", end(CURLE_PEER_FAILED_VERIFICATION, true, none),
       "ECertificateError", "SSL peer certificate or SSH remote key was not OK", "10005"},
      {"dropped after the request went out",
       end(CURLE_RECV_ERROR, true, [](TTransferEnd& e) { e.CurlText = "reset"; }), "EHTTPReceiveError",
       "reset", "10006"},
      {"nothing came back", end(CURLE_GOT_NOTHING, true, none), "EHTTPReceiveError",
       "Server returned nothing (no headers, no data)", "10006"},
      {"a send that failed before a byte left", end(CURLE_SEND_ERROR, false, none), "EHTTPSendError",
       "Failed sending data to the peer", "10005"},
      {"a resend on a new connection refused", end(CURLE_SEND_FAIL_REWIND, false, none), "EHTTPReceiveError",
       "the connection closed without an answer after the request went out; it was not sent again", "10006"},
      {"the read time-out", end(CURLE_OK, true, [](TTransferEnd& e) { e.Overrun = "no answer"; }),
       "EHTTPTimeout", "no answer", "10006"},
      {"the bound of the exchange while connecting",
       end(CURLE_OK, false, [](TTransferEnd& e) { e.Overrun = "bound"; }), "EHTTPTimeout", "bound", "10005"},
      {"an answer over the limit", end(CURLE_WRITE_ERROR, true, [](TTransferEnd& e) { e.TooLarge = true; }),
       "EHTTPReceiveError", "the answer is larger than 16 MB", "10006"},
      {"an announced size over the limit",
       end(CURLE_FILESIZE_EXCEEDED, true, [](TTransferEnd& e) { e.AnswerLimit = 65536; }),
       "EHTTPReceiveError", "the answer is larger than 64 KB", "10006"},
      {"a code without a type of its own", end(CURLE_ABORTED_BY_CALLBACK, true, none), "EHTTPError",
       "Operation was aborted by an application callback", "10006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failure = ClassifyTransferEnd(c.end);
    // A null type marks the row that expects no failure; it must leave here, as there is no value
    // to dereference below.
    if (c.type == nullptr) {
      EXPECT_FALSE(failure.has_value());
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below dereference the optional; a miss ends the
    // whole test, leaving later rows unchecked.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->TypeName, c.type);
    EXPECT_EQ(failure->Message, c.message);
    EXPECT_EQ(failure->TransportCode, c.code);
  }
}

}  // namespace
}  // namespace quorvel
