// What a libcurl failure means for the caller: whether the request can have left, and the type name
// of the error it becomes. Only the transport's own sources include this.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::transport_detail {

// Failures that libcurl reports before a request can have been written to the connection.
bool FailsBeforeSending(CURLcode code);

// EHTTPConnectError, ECertificateError, ESSLError, EHTTPTimeout, EHTTPSendError, EHTTPReceiveError,
// EHTTPRequestError, else EHTTPError.
const char* TypeNameOf(CURLcode code);

// How a transfer ended, as the exchange's loop and libcurl saw it.
struct TTransferEnd {
  CURLcode Result = CURLE_OK;  // libcurl's result of the transfer
  std::string CurlText;        // libcurl's own words for it (its error buffer), may be empty
  bool Sent = false;           // a byte of the request went out
  bool TooLarge = false;       // the answer passed AnswerLimit
  size_t AnswerLimit = 0;
  std::string Overrun;  // why the loop stopped waiting (read time-out, the exchange's bound), else ""
};

// What a failed transfer becomes: the error's type name, its message and the transport code
// ("10005": the request certainly did not reach the peer; "10006": it may have been processed).
struct TTransferFailure {
  std::string TypeName;
  std::string Message;
  std::string_view TransportCode;
};

// Nothing for a transfer that succeeded. Nothing here looks at the HTTP status: see HttpStatusMeaning.
std::optional<TTransferFailure> ClassifyTransferEnd(const TTransferEnd& End);

// "64 KB", "64 MB": how a size limit reads in a message.
std::string SizeText(size_t Bytes);

}  // namespace quorvel::transport_detail
