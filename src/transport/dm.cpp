#include "transport/dm.hpp"

#include <curl/curl.h>

#include <atomic>
#include <charconv>

#include "model/process_instance.hpp"
#include "platform/guid.hpp"
#include "transport/masking.hpp"

namespace quorvel {

struct TDM::TPrepared {
  std::string Url;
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

std::string Escape(CURL* easy, std::string_view text) {
  char* escaped = curl_easy_escape(easy, text.data(), static_cast<int>(text.size()));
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

std::string JoinUrl(std::string_view base, std::string_view path) {
  std::string url(base);
  if (path.empty()) return url;
  const bool base_slash = !url.empty() && url.back() == '/';
  const bool path_slash = path.front() == '/';
  if (base_slash && path_slash) {
    url.pop_back();
  } else if (!base_slash && !path_slash && path.front() != '?') {
    url += '/';
  }
  url += path;
  return url;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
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
  TResponse Response;
  bool TooLarge = false;
  bool RequestStarted = false;
  Clock::time_point LastActivity = Clock::now();
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  if (t->Response.Content.size() + bytes > kMaxAnswerBytes) {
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

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line = TrimLine(std::string_view(data, bytes));
  t->LastActivity = TTransfer::Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new status line (after "100 Continue"): "HTTP/1.1 404 Not Found" -> "Not Found".
    t->Response.StatusText.clear();
    t->Response.ContentType.clear();
    const size_t code = line.find(' ');
    const size_t text = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (text != std::string_view::npos) t->Response.StatusText = TrimLine(line.substr(text + 1));
  } else if (StartsWithIgnoringCase(line, "content-type:")) {
    t->Response.ContentType = TrimLine(line.substr(13));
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
  guid_ = platform::NewGuidString();
}

TDM::~TDM() {
  curl_easy_cleanup(Easy(easy_));
  curl_multi_cleanup(Multi(multi_));
}

void TDM::WriteLog(std::string_view method, std::string_view detail, std::string_view message) {
  if (log_) log_->AddLogApi(method, detail, message);
}

bool TDM::Connect(std::string_view Url, std::string_view TimeOut, bool VerifyCertificate) {
  std::lock_guard lock(state_mutex_);
  error_list_.clear();
  try {
    settings_.BaseUrl = std::string(Url);
    settings_.Timeout = std::chrono::milliseconds(ParseTimeout(TimeOut));
    settings_.Verify = VerifyCertificate;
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
  return guid_;
}

TResponse TDM::Response() const {
  std::lock_guard lock(state_mutex_);
  return response_;
}

TJson TDM::ResponseJson() const {
  std::lock_guard lock(state_mutex_);
  if (!response_json_) {
    TJson parsed = TJson::parse(response_.Content, nullptr, false);
    response_json_ = parsed.is_discarded() ? TJson() : std::move(parsed);
  }
  return *response_json_;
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
  try {
    const std::string full = JoinUrl(settings.BaseUrl, url);
    std::string detail = "URL: " + MaskQuerySecrets(full) + "\r\n";
    const std::string_view method_name = Method == TRequestMethod::Post ? "POST" : "GET";

    TPrepared request;
    request.Method = Method;
    std::string path = full;
    std::string query;
    std::string form;
    std::optional<std::string> param_body;
    CURL* easy = Easy(easy_);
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
        std::string pair;
        switch (p.Kind) {
          case TParameterKind::Header:
            request.Headers.push_back(HeaderLine(p));
            break;
          case TParameterKind::Cookie:
            if (HasLineBreak(p.Name) || HasLineBreak(p.Value)) throw TRequestError("line break in a cookie");
            request.Cookies += (request.Cookies.empty() ? "" : "; ") + p.Name + "=" + p.Value;
            break;
          case TParameterKind::UrlSegment:
            ReplaceAll(path, "{" + p.Name + "}", Escape(easy, p.Value));
            break;
          case TParameterKind::GetOrPost:
          case TParameterKind::Query:
            pair = Escape(easy, p.Name) + "=" + Escape(easy, p.Value);
            if (p.Kind == TParameterKind::GetOrPost && Method == TRequestMethod::Post && !json_body) {
              form += (form.empty() ? "" : "&") + pair;
            } else {
              query += (query.empty() ? "" : "&") + pair;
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
    if (!query.empty()) path += (path.find('?') == std::string::npos ? "?" : "&") + query;
    request.Url = std::move(path);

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
      throw THttpError("EHTTPServerError", status_line, kTransportMaybeProcessed);
    }
    WriteLog(kLogIn, "", MaskJsonSecrets(content));
    std::string guid = platform::NewGuidString();
    std::lock_guard lock(state_mutex_);
    guid_ = std::move(guid);
    return true;
  } catch (const THttpError& e) {
    std::lock_guard lock(state_mutex_);
    error_list_.push_back(DescribeException(e));
    if (executing) transport_error_ = e.TransportCode();
  } catch (...) {
    std::lock_guard lock(state_mutex_);
    error_list_.push_back(DescribeCurrentException());
  }
  return false;
}

TResponse TDM::Execute(const TPrepared& request, const TSettings& settings) {
  CURL* easy = Easy(easy_);
  CURLM* multi = Multi(multi_);
  // Reset keeps the connection cache, so the next request to the same address reuses the connection.
  curl_easy_reset(easy);

  TTransfer transfer;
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
  if (!request.ContentType.empty()) add_header("Content-Type: " + request.ContentType);
  for (const std::string& line : request.Headers) add_header(line);

  SetOption(easy, CURLOPT_URL, request.Url.c_str());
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
  if (!request.Cookies.empty()) SetOption(easy, CURLOPT_COOKIE, request.Cookies.c_str());
  if (request.Body) {
    SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body->size()));
    SetOption(easy, CURLOPT_POSTFIELDS, request.Body->c_str());
  }
  if (request.Method == TRequestMethod::Get) {
    // A GET that carries a body stays a GET.
    if (request.Body) SetOption(easy, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    SetOption(easy, CURLOPT_POST, 1L);
  }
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
  // request went out, measured to the millisecond, which libcurl's own options cannot express.
  const auto silence_limit = settings.Timeout;
  curl_off_t uploaded = 0;
  bool silent_too_long = false;
  while (true) {
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      throw THttpError("EHTTPError", curl_multi_strerror(mc), kTransportMaybeProcessed);
    }
    if (running == 0) break;
    const auto now = TTransfer::Clock::now();
    int wait_ms = 1000;  // while connecting, libcurl's own timers (the connect time-out) wake us
    if (transfer.RequestStarted) {
      curl_off_t up = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
      if (up != uploaded) {
        uploaded = up;
        transfer.LastActivity = now;
      }
      const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer.LastActivity);
      if (silent >= silence_limit) {
        silent_too_long = true;
        break;
      }
      wait_ms = static_cast<int>((silence_limit - silent).count());
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }

  long request_size = 0;
  curl_off_t upload_size = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &upload_size);
  // Whether any byte of the request went out decides whether the peer may have acted on it.
  const bool sent = request_size > 0 || upload_size > 0;
  const std::string_view code_if_failed = sent ? kTransportMaybeProcessed : kTransportNotSent;

  if (silent_too_long) {
    throw THttpError("EHTTPTimeout",
                     "no answer within the read time-out of " + std::to_string(silence_limit.count()) + " ms",
                     code_if_failed);
  }
  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  }
  if (transfer.TooLarge) {
    throw THttpError("EHTTPReceiveError",
                     "the answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MB",
                     kTransportMaybeProcessed);
  }
  if (result != CURLE_OK) {
    const std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    throw THttpError(TypeNameOf(result), message,
                     FailsBeforeSending(result) ? kTransportNotSent : code_if_failed);
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.Response.StatusCode);
  return std::move(transfer.Response);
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
