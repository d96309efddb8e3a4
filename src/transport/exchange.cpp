// One exchange over libcurl: the request put on the connection, the answer read under the read
// time-out and the bound of the whole exchange, and a failure turned into its error and transport code.
#include <algorithm>

#include "transport/curl_codes.hpp"
#include "transport/curl_handles.hpp"
#include "transport/dm.hpp"
#include "transport/request_prep.hpp"

namespace quorvel {

using transport_detail::SetOption;
using transport_detail::TRequestError;

namespace {

using Ms = std::chrono::milliseconds;

CURL* Easy(void* handle) {
  return static_cast<CURL*>(handle);
}
CURLM* Multi(void* handle) {
  return static_cast<CURLM*>(handle);
}

// What a transfer collects while it runs; filled by libcurl's callbacks on the calling thread.
struct TTransfer {
  using Clock = std::chrono::steady_clock;
  explicit TTransfer(size_t limit) : Limit(limit) {}
  size_t Limit;
  TResponse Response;
  bool TooLarge = false;
  bool RequestStarted = false;
  Clock::time_point LastActivity = Clock::now();
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  if (t->Response.Content.size() + bytes > t->Limit) {
    t->TooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->Response.Content.append(data, bytes);
  t->LastActivity = TTransfer::Clock::now();
  return bytes;
}

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
    line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line = TrimLine(std::string_view(data, bytes));
  t->LastActivity = TTransfer::Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new status line (after "100 Continue"): "HTTP/1.1 404 Not Found" -> "Not Found". libcurl keeps
    // the code and the content type, but not this text.
    t->Response.StatusText.clear();
    const size_t code = line.find(' ');
    const size_t text = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (text != std::string_view::npos) t->Response.StatusText = TrimLine(line.substr(text + 1));
  }
  return bytes;
}

// Called once the connection (and its TLS handshake) stands, right before the request goes out: from
// here on the read time-out counts.
int OnRequestStart(void* user, char*, char*, int, int) {
  auto* t = static_cast<TTransfer*>(user);
  t->RequestStarted = true;
  t->LastActivity = TTransfer::Clock::now();
  return CURL_PREREQFUNC_OK;
}

// A request's body handed to libcurl piece by piece, with no way back. libcurl sends a request again
// on a new connection when a kept one turns out dead after it was written, and to do so it must
// rewind the body: this one cannot be rewound, so such a resend fails (CURLE_SEND_FAIL_REWIND)
// instead of making a second receipt, and the request counts as one that may have been processed.
struct TBodyReader {
  std::string_view Body;
  size_t At = 0;
};

size_t OnReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* reader = static_cast<TBodyReader*>(user);
  const size_t bytes = std::min(size * count, reader->Body.size() - reader->At);
  std::copy_n(reader->Body.data() + reader->At, bytes, buffer);
  reader->At += bytes;
  return bytes;
}

int OnSeekBody(void*, curl_off_t, int) {
  return CURL_SEEKFUNC_CANTSEEK;
}

}  // namespace

TResponse TDM::Execute(const TPreparedRequest& request, const TSettings& settings) {
  CURL* easy = Easy(easy_);
  CURLM* multi = Multi(multi_);
  // Reset keeps the connection cache, so the next request to the same address reuses the connection.
  curl_easy_reset(easy);

  TTransfer transfer(settings.AnswerLimit);
  char error_text[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  struct THeaders {
    curl_slist*& list;
    ~THeaders() { curl_slist_free_all(list); }
  } free_headers{headers};
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers, line.c_str());
    if (next == nullptr) throw TRequestError("out of memory building the headers");
    headers = next;
  };
  add_header("Accept: application/json");
  add_header("Expect:");  // no "100 Continue" round trip before a large body
  // Without a body there is no type to declare ("Content-Type:" drops libcurl's form default).
  add_header(request.ContentType.empty() ? "Content-Type:" : "Content-Type: " + request.ContentType);
  for (const std::string& line : request.Headers) add_header(line);

  const std::string url = BuildUrl(settings.BaseUrl, request.Resource, request.Segments, request.Query);
  SetOption(easy, CURLOPT_URL, url.c_str());
  SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(easy, CURLOPT_NOSIGNAL, 1L);
  SetOption(easy, CURLOPT_ERRORBUFFER, error_text);
  SetOption(easy, CURLOPT_HTTPHEADER, headers);
  SetOption(easy, CURLOPT_USERAGENT, "Quorvel/" QUORVEL_VERSION);
  SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.Timeout.count()));
  SetOption(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  SetOption(easy, CURLOPT_WRITEDATA, &transfer);
  SetOption(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  SetOption(easy, CURLOPT_HEADERDATA, &transfer);
  SetOption(easy, CURLOPT_PREREQFUNCTION, &OnRequestStart);
  SetOption(easy, CURLOPT_PREREQDATA, &transfer);
  // An answer that announces more than the limit is refused before its body is read.
  SetOption(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.AnswerLimit));
  if (!request.Cookies.empty()) SetOption(easy, CURLOPT_COOKIE, request.Cookies.c_str());
  // A POST always names its body, an empty one included: without its size and a reader of our own,
  // libcurl would read the body from the host program's standard input.
  TBodyReader reader{request.Body ? std::string_view(*request.Body) : std::string_view()};
  if (request.Body || request.Method == TRequestMethod::Post) {
    SetOption(easy, CURLOPT_POST, 1L);
    SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reader.Body.size()));
    SetOption(easy, CURLOPT_READFUNCTION, &OnReadBody);
    SetOption(easy, CURLOPT_READDATA, &reader);
    SetOption(easy, CURLOPT_SEEKFUNCTION, &OnSeekBody);
  }
  // A kept connection is used again only while it is fresh: well before a server's keep-alive time
  // runs out, so that it is seldom closed under a request on its way.
  SetOption(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(kKeptConnectionIdle.count()));
  SetOption(easy, CURLOPT_MAXLIFETIME_CONN, static_cast<long>(kKeptConnectionLife.count()));
  // A GET that carries a body stays a GET.
  if (request.Method == TRequestMethod::Get && request.Body) SetOption(easy, CURLOPT_CUSTOMREQUEST, "GET");
  // An empty proxy overrides the proxy variables: the terminal is always reached directly.
  if (settings.Peer == TPeer::Terminal) SetOption(easy, CURLOPT_PROXY, "");
  SetOption(easy, CURLOPT_SSL_VERIFYPEER, settings.Verify ? 1L : 0L);
  SetOption(easy, CURLOPT_SSL_VERIFYHOST, settings.Verify ? 2L : 0L);
  if (!settings.TrustedPem.empty()) {
    curl_blob blob{const_cast<char*>(settings.TrustedPem.data()), settings.TrustedPem.size(), CURL_BLOB_COPY};
    SetOption(easy, CURLOPT_CAINFO_BLOB, &blob);
  }

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw TRequestError("libcurl refused the request");
  struct TDetach {
    CURLM* multi;
    CURL* easy;
    ~TDetach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};

  // Our own loop instead of curl_easy_perform: the read time-out is the longest silence after the
  // request went out, measured to the millisecond, which libcurl's own options cannot express. A peer
  // that breaks every silence with a byte still meets the bound of the whole exchange.
  const auto silence_limit = settings.Timeout;
  const auto exchange_limit = settings.Timeout * kExchangeTimeouts;
  const auto deadline = TTransfer::Clock::now() + exchange_limit;
  curl_off_t uploaded = 0;
  std::string overrun;  // why the loop gave up waiting, when it did
  while (true) {
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      throw THttpError("EHTTPError", curl_multi_strerror(mc), kTransportMaybeProcessed);
    }
    if (running == 0) break;
    const auto now = TTransfer::Clock::now();
    if (now >= deadline) {
      overrun = "the exchange did not end within " + std::to_string(exchange_limit.count()) + " ms";
      break;
    }
    auto wait = std::chrono::duration_cast<Ms>(deadline - now) + Ms(1);
    if (transfer.RequestStarted) {
      curl_off_t up = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
      if (up != uploaded) {
        uploaded = up;
        transfer.LastActivity = now;
      }
      const auto silent = std::chrono::duration_cast<Ms>(now - transfer.LastActivity);
      if (silent >= silence_limit) {
        overrun = "no answer within the read time-out of " + std::to_string(silence_limit.count()) + " ms";
        break;
      }
      wait = std::min(wait, silence_limit - silent);
    }
    // While connecting, libcurl's own timers (the connect time-out) wake us sooner.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min(wait, Ms(1000)).count()), nullptr);
  }

  transport_detail::TTransferEnd end;
  long request_size = 0;
  curl_off_t upload_size = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &upload_size);
  end.Sent = request_size > 0 || upload_size > 0;
  end.Overrun = std::move(overrun);
  end.TooLarge = transfer.TooLarge;
  end.AnswerLimit = settings.AnswerLimit;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) end.Result = msg->data.result;
  }
  end.CurlText = error_text;
  if (std::optional<transport_detail::TTransferFailure> failure = transport_detail::ClassifyTransferEnd(end))
    throw THttpError(std::move(failure->TypeName), failure->Message, failure->TransportCode);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.Response.StatusCode);
  const char* content_type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) transfer.Response.ContentType = content_type;
  return std::move(transfer.Response);
}

}  // namespace quorvel
