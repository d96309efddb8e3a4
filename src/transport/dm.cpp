#include "transport/dm.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <unordered_map>

#include "model/process_instance.hpp"
#include "platform/guid.hpp"
#include "transport/masking.hpp"

namespace quorvel {

namespace {
using TPairs = std::vector<std::pair<std::string, std::string>>;  // names and values
using Ms = std::chrono::milliseconds;
}  // namespace

struct TDM::TPrepared {
  std::string Resource;  // the caller's resource path, "{name}" segments and a query of its own included
  TPairs Segments;       // name and value of each "{name}" segment
  TPairs Query;          // name and value of each query parameter, in order
  TRequestMethod Method = TRequestMethod::Get;
  std::vector<std::string> Headers;
  std::string Cookies;
  std::optional<std::string> Body;
  std::string ContentType;
};

namespace {

class TRequestError : public THttpError {
 public:
  explicit TRequestError(const std::string& message)
      : THttpError("EHTTPRequestError", message, kTransportNotSent) {}
};

CURL* Easy(void* handle) {
  return static_cast<CURL*>(handle);
}
CURLM* Multi(void* handle) {
  return static_cast<CURLM*>(handle);
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Percent-encodes every byte but letters, digits and "-._~".
std::string Escape(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) throw TRequestError("cannot percent-encode a parameter");
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A header line must stay one line: a value with CR or LF would let it add headers of its own.
std::string HeaderLine(const TRequestParameter& p) {
  if (p.Name.empty() || HasLineBreak(p.Name) || p.Name.find_first_of(": \t") != std::string::npos) {
    throw TRequestError("invalid header name \"" + p.Name + "\"");
  }
  if (HasLineBreak(p.Value)) throw TRequestError("line break in the value of header " + p.Name);
  // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
  return p.Value.empty() ? p.Name + ";" : p.Name + ": " + p.Value;
}

// A libcurl URL handle; a part that libcurl refuses makes the request fail before anything is sent.
class TUrl {
 public:
  explicit TUrl(const std::string& base) : url_(curl_url(), &curl_url_cleanup) {
    if (!url_) throw TRequestError("out of memory building the URL");
    // A base address without a scheme means HTTP, as for a plain libcurl URL.
    Set(CURLUPART_URL, base, CURLU_GUESS_SCHEME);
  }

  void Set(CURLUPart part, const std::string& value, unsigned flags) {
    if (const CURLUcode rc = curl_url_set(url_.get(), part, value.c_str(), flags); rc != CURLUE_OK)
      throw TRequestError(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  std::string Get(CURLUPart part) const {
    char* text = nullptr;
    if (const CURLUcode rc = curl_url_get(url_.get(), part, &text, 0); rc != CURLUE_OK)
      throw TRequestError(std::string("invalid URL: ") + curl_url_strerror(rc));
    const std::unique_ptr<char, decltype(&curl_free)> owned(text, &curl_free);
    return std::string(text);
  }

 private:
  // Owned from the start: a base address libcurl refuses throws from the constructor, where no
  // destructor would run.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url_;
};

// A path segment value percent-encoded so that it stays one segment: "/", "?" and "#" are encoded, and
// so are dots, or a value "." or ".." would step out of its place once the path is normalised.
std::string EncodeSegment(std::string_view value) {
  std::string out;
  for (const char c : Escape(value)) {
    if (c == '.') {
      out += "%2E";
    } else {
      out += c;
    }
  }
  return out;
}

// The path template with each "{name}" that has a segment value replaced by that value, encoded.
std::string FillSegments(std::string_view path, const TPairs& segments) {
  std::string out;
  while (!path.empty()) {
    const size_t open = path.find('{');
    const size_t close = open == std::string_view::npos ? open : path.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(path.substr(0, open));
    const std::string_view name = path.substr(open + 1, close - open - 1);
    const auto it =
        std::find_if(segments.begin(), segments.end(), [&](const auto& s) { return s.first == name; });
    out.append(it != segments.end() ? EncodeSegment(it->second)
                                    : std::string(path.substr(open, close - open + 1)));
    path.remove_prefix(close + 1);
  }
  out.append(path);
  return out;
}

// The address of a request: the resource path goes below the base address's own path, its segments
// filled in, and the query parameters follow any query of its own, each name and value encoded.
std::string BuildUrl(const std::string& base, std::string_view resource, const TPairs& segments,
                     const TPairs& query) {
  TUrl url(base);
  const size_t question = resource.find('?');
  const std::string_view resource_path = resource.substr(0, question);
  if (!resource_path.empty()) {
    std::string path = url.Get(CURLUPART_PATH);  // at least "/"
    if (path.back() == '/') path.pop_back();
    if (resource_path.front() != '/') path += '/';
    path += FillSegments(resource_path, segments);
    url.Set(CURLUPART_PATH, path, 0);
  }
  if (question != std::string_view::npos && question + 1 < resource.size())
    url.Set(CURLUPART_QUERY, std::string(resource.substr(question + 1)), CURLU_APPENDQUERY);
  for (const auto& [name, value] : query)
    url.Set(CURLUPART_QUERY, name + "=" + value, CURLU_APPENDQUERY | CURLU_URLENCODE);
  return url.Get(CURLUPART_URL);
}

int ParseTimeout(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value <= 0)
    return kDefaultTimeoutMs;
  return value;
}

// Failures that libcurl reports before a request can have been written to the connection.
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

template <class T>
void SetOption(CURL* easy, CURLoption option, T value) {
  if (const CURLcode rc = curl_easy_setopt(easy, option, value); rc != CURLE_OK) {
    throw TRequestError(curl_easy_strerror(rc));
  }
}

// "64 KB", "64 MB": how a size limit reads in a message.
std::string SizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

TProcessInstance<TDM> g_dm;

}  // namespace

TDM::TDM(std::shared_ptr<TKassaLog> Log) : log_(std::move(Log)) {
  GlobalInit();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (multi_ == nullptr || easy_ == nullptr) {
    curl_easy_cleanup(Easy(easy_));
    curl_multi_cleanup(Multi(multi_));
    throw TError("EHTTPError", "libcurl could not be initialised");
  }
}

TDM::~TDM() {
  curl_easy_cleanup(Easy(easy_));
  curl_multi_cleanup(Multi(multi_));
}

void TDM::WriteLog(std::string_view method, std::string_view detail, std::string_view message) {
  if (log_) log_->AddLogApi(method, detail, message);
}

void TDM::Fail(std::string Line, std::string_view TransportCode, bool RequestLogged, long ServerStatus) {
  // Support must see every logged request end: the failure is logged as the caller is told of it.
  if (RequestLogged) {
    std::string detail(TransportCode);
    if (ServerStatus != 0) detail += " " + std::string(kLogHttpStatus) + std::to_string(ServerStatus);
    WriteLog(kLogFail, detail, MaskJsonSecrets(Line));
  }
  std::lock_guard lock(state_mutex_);
  error_list_.push_back(std::move(Line));
  transport_error_ = TransportCode;
}

bool TDM::Connect(std::string_view Url, std::string_view TimeOut, TPeer Peer, bool VerifyCertificate) {
  std::lock_guard lock(state_mutex_);
  error_list_.clear();
  try {
    settings_.BaseUrl = std::string(Url);
    settings_.Timeout = std::chrono::milliseconds(ParseTimeout(TimeOut));
    settings_.Peer = Peer;
    settings_.Verify = VerifyCertificate || Peer != TPeer::Terminal;
    return true;
  } catch (...) {
    error_list_.push_back(DescribeCurrentException());
    return false;
  }
}

void TDM::SetTrustedCertificates(std::string Pem) {
  std::lock_guard lock(state_mutex_);
  settings_.TrustedPem = std::move(Pem);
}

void TDM::SetAnswerLimit(size_t Bytes) {
  std::lock_guard lock(state_mutex_);
  settings_.AnswerLimit = Bytes;
}

void TDM::ClearErrorList() {
  std::lock_guard lock(state_mutex_);
  error_list_.clear();
  error_code_.clear();
  transport_error_.clear();
}

std::vector<std::string> TDM::ErrorList() const {
  std::lock_guard lock(state_mutex_);
  return error_list_;
}

void TDM::AddError(std::string Line) {
  std::lock_guard lock(state_mutex_);
  error_list_.push_back(std::move(Line));
}

std::string TDM::ErrorCode() const {
  std::lock_guard lock(state_mutex_);
  return error_code_;
}

void TDM::AddErrorCode(std::string_view Code) {
  std::lock_guard lock(state_mutex_);
  error_code_.append(Code).append(",");
}

std::string TDM::TransportError() const {
  std::lock_guard lock(state_mutex_);
  return transport_error_;
}

std::string TDM::MyGuid() const {
  std::lock_guard lock(state_mutex_);
  if (guid_due_) {
    guid_ = platform::NewGuidString();
    guid_due_ = false;
  }
  return guid_;
}

TDM::TErrorState TDM::SaveErrorState() const {
  std::lock_guard lock(state_mutex_);
  return {error_list_, error_code_, transport_error_};
}

void TDM::RestoreErrorState(TErrorState State) {
  std::lock_guard lock(state_mutex_);
  error_list_ = std::move(State.Lines);
  error_code_ = std::move(State.Codes);
  transport_error_ = std::move(State.Transport);
}

TResponse TDM::Response() const {
  std::lock_guard lock(state_mutex_);
  return response_;
}

std::shared_ptr<const TJson> TDM::ResponseJson() const {
  std::lock_guard lock(state_mutex_);
  if (!response_json_) response_json_ = ParseJsonAnswer(response_.Content);
  return response_json_;
}

std::string TDM::BaseUrl() const {
  std::lock_guard lock(state_mutex_);
  return settings_.BaseUrl;
}

std::chrono::milliseconds TDM::Timeout() const {
  std::lock_guard lock(state_mutex_);
  return settings_.Timeout;
}

bool TDM::SendRequest(std::string_view url, const TRequestParameterList* Params, const TJson* Body,
                      TRequestMethod Method, std::string_view strBody) {
  std::lock_guard exchange(exchange_mutex_);
  TSettings settings;
  {
    std::lock_guard lock(state_mutex_);
    error_list_.clear();
    error_code_.clear();
    transport_error_.clear();
    response_ = TResponse();
    response_json_.reset();
    settings = settings_;
  }
  bool executing = false;
  bool request_logged = false;  // its record still waits for the "IN" or "FAIL" that closes it
  long server_status = 0;       // of an answer of 500 or above, which fails the exchange
  try {
    // The log shows the address as the caller named it: base address and resource path side by side.
    std::string detail = "URL: " + MaskQuerySecrets(settings.BaseUrl + std::string(url)) + "\r\n";
    const std::string_view method_name = Method == TRequestMethod::Post ? "POST" : "GET";

    TPrepared request;
    request.Method = Method;
    request.Resource = url;
    std::string form;
    std::optional<std::string> param_body;
    const bool json_body = Body != nullptr || !strBody.empty();
    if (Params != nullptr) {
      for (const TRequestParameter& p : *Params) {
        if (p.Kind == TParameterKind::Body) {
          // A body parameter is JSON text like any body: its secrets are masked too.
          TRequestParameter shown = p;
          shown.Value = MaskJsonSecrets(p.Value);
          detail += MaskParameter(shown) + "\r\n";
        } else {
          detail += MaskParameter(p) + "\r\n";
        }
        switch (p.Kind) {
          case TParameterKind::Header:
            request.Headers.push_back(HeaderLine(p));
            break;
          case TParameterKind::Cookie:
            if (HasLineBreak(p.Name) || HasLineBreak(p.Value)) throw TRequestError("line break in a cookie");
            request.Cookies += (request.Cookies.empty() ? "" : "; ") + p.Name + "=" + p.Value;
            break;
          case TParameterKind::UrlSegment:
            request.Segments.emplace_back(p.Name, p.Value);
            break;
          case TParameterKind::GetOrPost:
          case TParameterKind::Query:
            if (p.Kind == TParameterKind::GetOrPost && Method == TRequestMethod::Post && !json_body) {
              form += (form.empty() ? "" : "&") + Escape(p.Name) + "=" + Escape(p.Value);
            } else {
              // The name is sent up to its first "=", the rest would become part of the value.
              if (p.Name.find('=') != std::string::npos)
                throw TRequestError("invalid query parameter name \"" + p.Name + "\"");
              request.Query.emplace_back(p.Name, p.Value);
            }
            break;
          case TParameterKind::Body:
            param_body = p.Value;
            break;
          case TParameterKind::File:
            throw TRequestError("file parameters are not supported: " + p.Name);
        }
      }
    }

    std::string message;
    if (Body != nullptr) {
      request.Body = Body->dump();
      request.ContentType = "application/json";
      message = MaskJsonSecrets(*request.Body);
    } else if (!strBody.empty()) {
      request.Body = std::string(strBody);
      request.ContentType = "application/json";
      message = MaskJsonSecrets(strBody);
    } else if (param_body) {
      request.Body = std::move(param_body);
      request.ContentType = "application/json";
    } else if (!form.empty()) {
      request.Body = std::move(form);
      request.ContentType = "application/x-www-form-urlencoded";
    }
    WriteLog(method_name, detail, message);
    request_logged = true;
    // A POST may change what the peer holds: its record is in the file before it leaves, so a process
    // that dies during the exchange still shows what it sent.
    if (Method == TRequestMethod::Post && log_) log_->Flush();

    executing = true;
    TResponse response = Execute(request, settings);
    executing = false;
    const long status = response.StatusCode;
    const std::string status_line = std::to_string(status) + " " + response.StatusText;
    const std::string content = status >= 500 ? std::string() : response.Content;
    {
      std::lock_guard lock(state_mutex_);
      response_ = std::move(response);
    }
    if (status >= 500) {
      executing = true;
      server_status = status;
      throw THttpError("EHTTPServerError", status_line, kTransportMaybeProcessed);
    }
    WriteLog(kLogIn, std::string(kLogHttpStatus) + std::to_string(status), MaskJsonSecrets(content));
    request_logged = false;
    std::lock_guard lock(state_mutex_);
    guid_due_ = true;
    return true;
  } catch (const THttpError& e) {
    Fail(DescribeException(e), executing ? e.TransportCode() : "", request_logged, server_status);
  } catch (...) {
    Fail(DescribeCurrentException(), "", request_logged, server_status);
  }
  return false;
}

TResponse TDM::Execute(const TPrepared& request, const TSettings& settings) {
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
  // A POST always names its body, an empty one included: without it libcurl would read the body from
  // the host program's standard input.
  static const std::string kNoBody;
  const std::string& body = request.Body ? *request.Body : kNoBody;
  if (request.Body || request.Method == TRequestMethod::Post) {
    SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    SetOption(easy, CURLOPT_POSTFIELDS, body.c_str());
  }
  // libcurl silently sends a request again on a new connection when a reused one turns out dead, even
  // after the peer may have read it. A POST is never safe to repeat, so it always opens its own
  // connection, where no such resend happens; GETs keep reusing connections.
  if (request.Method == TRequestMethod::Post) SetOption(easy, CURLOPT_FRESH_CONNECT, 1L);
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

  long request_size = 0;
  curl_off_t upload_size = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &upload_size);
  // Whether any byte of the request went out decides whether the peer may have acted on it.
  const bool sent = request_size > 0 || upload_size > 0;
  const std::string_view code_if_failed = sent ? kTransportMaybeProcessed : kTransportNotSent;

  if (!overrun.empty()) throw THttpError("EHTTPTimeout", overrun, code_if_failed);
  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  }
  if (transfer.TooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    throw THttpError("EHTTPReceiveError", "the answer is larger than " + SizeText(settings.AnswerLimit),
                     kTransportMaybeProcessed);
  }
  if (result != CURLE_OK) {
    const std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    throw THttpError(TypeNameOf(result), message,
                     FailsBeforeSending(result) ? kTransportNotSent : code_if_failed);
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.Response.StatusCode);
  const char* content_type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) transfer.Response.ContentType = content_type;
  return std::move(transfer.Response);
}

bool IsUsableUrl(std::string_view Url) {
  try {
    TUrl url{std::string(Url)};
    return !url.Get(CURLUPART_HOST).empty();
  } catch (...) {
    return false;
  }
}

namespace {
using TEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A transfer that only opens a TCP connection to Host:Port within Timeout: no proxy, no signals.
TEasy ConnectOnly(std::string_view Host, int Port, std::chrono::milliseconds Timeout) {
  TUrl url("http://localhost");
  url.Set(CURLUPART_HOST, std::string(Host), 0);
  url.Set(CURLUPART_PORT, std::to_string(Port), 0);
  const std::string address = url.Get(CURLUPART_URL);
  TEasy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) throw TRequestError("out of memory");
  SetOption(easy.get(), CURLOPT_URL, address.c_str());
  SetOption(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
  SetOption(easy.get(), CURLOPT_NOSIGNAL, 1L);
  SetOption(easy.get(), CURLOPT_NOPROXY, "*");
  SetOption(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Timeout.count()));
  SetOption(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(Timeout.count()));
  return easy;
}

// The connect-only transfers of one sweep; whatever is still open is closed with it.
class TSweep {
 public:
  TSweep() : multi_(curl_multi_init()) {
    if (multi_ == nullptr) throw TRequestError("out of memory");
  }
  ~TSweep() {
    for (auto& [easy, index] : open_) Close(easy);
    curl_multi_cleanup(multi_);
  }
  TSweep(const TSweep&) = delete;
  TSweep& operator=(const TSweep&) = delete;

  CURLM* Multi() const { return multi_; }
  size_t OpenCount() const { return open_.size(); }

  void Add(TEasy easy, size_t index) {
    if (curl_multi_add_handle(multi_, easy.get()) != CURLM_OK) return;
    open_.emplace(easy.release(), index);
  }
  // Closes a finished transfer; its connection goes with it. Returns the index it was added with.
  size_t Finish(CURL* easy) {
    const auto it = open_.find(easy);
    if (it == open_.end()) return SIZE_MAX;
    const size_t index = it->second;
    open_.erase(it);
    Close(easy);
    return index;
  }

 private:
  void Close(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
  }

  CURLM* multi_;
  std::unordered_map<CURL*, size_t> open_;
};
}  // namespace

bool ProbeTcpPort(std::string_view Host, int Port, std::chrono::milliseconds Timeout) {
  try {
    GlobalInit();
    const TEasy easy = ConnectOnly(Host, Port, Timeout);
    return curl_easy_perform(easy.get()) == CURLE_OK;
  } catch (...) {
    return false;
  }
}

void SweepTcpPort(const std::vector<std::string>& Hosts, int Port, std::chrono::milliseconds Timeout,
                  size_t MaxOpen, const std::function<void(const std::string&)>& Opened,
                  std::stop_token Stop) {
  GlobalInit();
  TSweep sweep;
  // Declared after the sweep, so it is gone (and done waking) before the sweep closes.
  const std::stop_callback wake(Stop, [&sweep] { curl_multi_wakeup(sweep.Multi()); });
  size_t next = 0;
  while (!Stop.stop_requested()) {
    for (; next < Hosts.size() && sweep.OpenCount() < std::max<size_t>(MaxOpen, 1); ++next) {
      try {
        sweep.Add(ConnectOnly(Hosts[next], Port, Timeout), next);
      } catch (const TRequestError&) {
        // A host that cannot be named in a URL does not answer.
      }
    }
    if (sweep.OpenCount() == 0) return;
    int running = 0;
    curl_multi_perform(sweep.Multi(), &running);
    bool finished = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(sweep.Multi(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      const bool connected = msg->data.result == CURLE_OK;
      const size_t index = sweep.Finish(msg->easy_handle);
      finished = true;
      if (connected && index < Hosts.size()) Opened(Hosts[index]);
    }
    // libcurl's own timers (the connect time-outs) end the wait sooner.
    if (!finished) curl_multi_poll(sweep.Multi(), nullptr, 0, 1000, nullptr);
  }
}

std::shared_ptr<TDM> DM() {
  return g_dm.Get("EHTTPError", "the data module");
}

void CreateDM() {
  g_dm.Create([] { return std::make_shared<TDM>(std::make_shared<TKassaLog>()); });
}

void DestroyDM() {
  g_dm.Destroy();
}

}  // namespace quorvel
