/*
 * Turns the end of a libcurl transfer into either no failure or an error type name, a message and
 * a code saying whether the peer may have acted on the request. ClassifyTransferEnd checks the
 * caller's own limits first and then the curl result, for which the two switches supply the type
 * name and the delivery verdict.
 */
#include "transport/curl_codes.hpp"

#include "model/error_codes.hpp"

namespace quorvel::transport_detail {

// A code belongs here if it rules out that the request reached the peer. Others give false, the
// cautious answer: a timeout or a send error can come before or after bytes went out, so there
// End.Sent decides.
bool FailsBeforeSending(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// CURLE_FAILED_INIT and CURLE_NOT_BUILT_IN, though they fail before sending, have no name of their
// own and get the general one.
const char* TypeNameOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return "EHTTPConnectError";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return "ECertificateError";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return "ESSLError";
    case CURLE_OPERATION_TIMEDOUT:
      return "EHTTPTimeout";
    case CURLE_SEND_ERROR:
      return "EHTTPSendError";
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return "EHTTPReceiveError";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "EHTTPRequestError";
    default:
      return "EHTTPError";
  }
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 2097152 gives "2
// MB", 1572864 gives "1536 KB" and 1500 gives "1500 bytes".
std::string SizeText(size_t Bytes) {
  if (Bytes >= (1u << 20) && Bytes % (1u << 20) == 0) return std::to_string(Bytes >> 20) + " MB";
  if (Bytes >= 1024 && Bytes % 1024 == 0) return std::to_string(Bytes >> 10) + " KB";
  return std::to_string(Bytes) + " bytes";
}

std::optional<TTransferFailure> ClassifyTransferEnd(const TTransferEnd& End) {
  // Whether any byte of the request went out decides whether the peer may have acted on it.
  const std::string_view if_failed = End.Sent ? kCodeMaybeProcessed : kCodeNotDelivered;
  // Comes before the curl result, so an overrun is reported with its own text whatever code the
  // transfer ended with.
  if (!End.Overrun.empty()) return TTransferFailure{"EHTTPTimeout", End.Overrun, if_failed};
  if (End.TooLarge || End.Result == CURLE_FILESIZE_EXCEEDED)
    return TTransferFailure{"EHTTPReceiveError", "the answer is larger than " + SizeText(End.AnswerLimit),
                            kCodeMaybeProcessed};
  // A resend refused: the request had been written once on a kept connection that closed before any
  // answer came.
  if (End.Result == CURLE_SEND_FAIL_REWIND)
    return TTransferFailure{"EHTTPReceiveError",
                            "the connection closed without an answer after the request went out; it was not "
                            "sent again",
                            kCodeMaybeProcessed};
  // Tested after the limits above, so that a transfer curl calls successful still fails when one
  // of them was exceeded.
  if (End.Result == CURLE_OK) return std::nullopt;
  // A code that fails before sending outweighs End.Sent. A refused connection is thus not
  // delivered, while CURLE_RECV_ERROR with Sent set is maybe processed.
  return TTransferFailure{TypeNameOf(End.Result),
                          !End.CurlText.empty() ? End.CurlText : std::string(curl_easy_strerror(End.Result)),
                          FailsBeforeSending(End.Result) ? kCodeNotDelivered : if_failed};
}

}  // namespace quorvel::transport_detail
