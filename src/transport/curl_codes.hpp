// What a libcurl failure means for the caller: whether the request can have left, and the type name
// of the error it becomes. Only the transport's own sources include this.
#pragma once

#include <curl/curl.h>

namespace quorvel::transport_detail {

// Failures that libcurl reports before a request can have been written to the connection.
bool FailsBeforeSending(CURLcode code);

// EHTTPConnectError, ECertificateError, ESSLError, EHTTPTimeout, EHTTPSendError, EHTTPReceiveError,
// EHTTPRequestError, else EHTTPError.
const char* TypeNameOf(CURLcode code);

}  // namespace quorvel::transport_detail
