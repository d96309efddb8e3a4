#include "transport/dm.hpp"

#include <curl/curl.h>

#include <charconv>

#include "model/process_instance.hpp"
#include "platform/guid.hpp"
#include "transport/curl_handles.hpp"
#include "transport/masking.hpp"
#include "transport/request_prep.hpp"

namespace quorvel {

namespace {

CURL* Easy(void* handle) {
  return static_cast<CURL*>(handle);
}
CURLM* Multi(void* handle) {
  return static_cast<CURLM*>(handle);
}

// The whole text must be a positive number that fits an int: "1500" gives 1500, while "", "0",
// "-3", "15s" and an overflowing value give 5000.
int ParseTimeout(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value <= 0)
    return kDefaultTimeoutMs;
  return value;
}

TProcessInstance<TDM> g_dm;

}  // namespace

TDM::TDM(std::shared_ptr<TKassaLog> Log) : log_(std::move(Log)) {
  transport_detail::GlobalInit();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (multi_ == nullptr || easy_ == nullptr) {
    curl_easy_cleanup(Easy(easy_));
    curl_multi_cleanup(Multi(multi_));
    throw TError("EHTTPError", "libcurl could not be initialised");
  }
  // An idle connection is kept for each party the module talks to (the service, the terminal, the
  // validation service), so that a token renewal through the terminal does not cost the service's
  // connection, and a receipt's POST and its status polls go on the connection its login opened.
  curl_multi_setopt(Multi(multi_), CURLMOPT_MAXCONNECTS, 3L);
}

TDM::~TDM() {
  // The easy handle goes before the multi handle, the order libcurl asks for.
  curl_easy_cleanup(Easy(easy_));
  curl_multi_cleanup(Multi(multi_));
}

void TDM::WriteLog(std::string_view method, std::string_view detail, std::string_view message) {
  if (log_) log_->AddLogApi(method, detail, message);
}

void TDM::Fail(TExchange& Outcome, std::string Line, std::string_view TransportCode, bool RequestLogged,
               long ServerStatus) {
  // Support must see every logged request end: the failure is logged as the caller is told of it.
  if (RequestLogged) {
    std::string detail(TransportCode);
    if (ServerStatus != 0) detail += " " + std::string(kLogHttpStatus) + std::to_string(ServerStatus);
    WriteLog(kLogFail, detail, MaskJsonSecrets(Line));
  }
  Outcome.Answered = false;
  Outcome.ErrorLine = std::move(Line);
  Outcome.TransportCode = TransportCode;
}

TEndpoint MakeEndpoint(std::string_view Url, std::string_view TimeOut, TPeer Peer, bool VerifyCertificate) {
  TEndpoint endpoint;
  endpoint.BaseUrl = std::string(Url);
  endpoint.Timeout = std::chrono::milliseconds(ParseTimeout(TimeOut));
  endpoint.Peer = Peer;
  endpoint.Verify = VerifyCertificate || Peer != TPeer::Terminal;
  return endpoint;
}

std::shared_ptr<const TJson> TExchange::Json() const {
  if (!json_) json_ = ParseJsonAnswer(Response.Content);
  return json_;
}

void TDM::SetTrustedCertificates(std::string Pem) {
  std::lock_guard lock(state_mutex_);
  trusted_pem_ = std::move(Pem);
}

void TDM::SetAnswerLimit(size_t Bytes) {
  std::lock_guard lock(state_mutex_);
  answer_limit_ = Bytes;
}

std::string TDM::MyGuid() const {
  std::lock_guard lock(state_mutex_);
  // The GUID is made on the first call after a successful exchange and repeated until the next
  // success; a failed exchange leaves it unchanged. The flag drops only after the GUID exists, so
  // a throw leaves it due.
  if (guid_due_) {
    guid_ = platform::NewGuidString();
    guid_due_ = false;
  }
  return guid_;
}

TExchange TDM::Send(const TEndpoint& Endpoint, const TRequest& Request) {
  std::lock_guard exchange(exchange_mutex_);
  TSettings settings;
  settings.BaseUrl = Endpoint.BaseUrl;
  settings.Timeout = Endpoint.Timeout;
  settings.Peer = Endpoint.Peer;
  settings.Verify = Endpoint.Verify || Endpoint.Peer != TPeer::Terminal;
  {
    std::lock_guard lock(state_mutex_);
    settings.TrustedPem = trusted_pem_;
    settings.AnswerLimit = answer_limit_;
  }
  TExchange outcome;
  bool executing = false;
  bool request_logged = false;  // its record still waits for the "IN" or "FAIL" that closes it
  long server_status = 0;       // of an answer of 500 or above, which fails the exchange
  try {
    // The log shows the address as the caller named it: base address and resource path side by side.
    std::string detail = "URL: " + MaskQuerySecrets(settings.BaseUrl + std::string(Request.Path)) + "\r\n";
    const std::string_view method_name = Request.Method == TRequestMethod::Post ? "POST" : "GET";

    TPreparedRequest request = PrepareRequest(Request.Path, Request.Params, Request.Body, Request.Method,
                                              Request.BodyText, Request.BodyLogged);
    detail += request.LogParameters;
    if (log_) log_->AddLogApiOwned(method_name, detail, std::move(request.LogBody));
    request_logged = true;
    // A POST may change what the peer holds: its record is in the file before it leaves, so a process
    // that dies during the exchange still shows what it sent.
    if (Request.Method == TRequestMethod::Post && log_) log_->Flush();

    executing = true;
    outcome.Response = Execute(request, settings);
    executing = false;
    const long status = outcome.Response.StatusCode;
    if (HttpStatusMeaning(status) == THttpStatusMeaning::kServerFailed) {
      executing = true;
      server_status = status;
      throw THttpError("EHTTPServerError", std::to_string(status) + " " + outcome.Response.StatusText,
                       kTransportMaybeProcessed);
    }
    WriteLog(kLogIn, std::string(kLogHttpStatus) + std::to_string(status),
             MaskJsonSecrets(outcome.Response.Content));
    request_logged = false;
    outcome.Answered = true;
    std::lock_guard lock(state_mutex_);
    guid_due_ = true;
  } catch (const THttpError& e) {
    Fail(outcome, DescribeException(e), executing ? e.TransportCode() : "", request_logged, server_status);
  } catch (...) {
    Fail(outcome, DescribeCurrentException(), "", request_logged, server_status);
  }
  return outcome;
}

bool TDM::Connect(std::string_view Url, std::string_view TimeOut, TPeer Peer, bool VerifyCertificate) {
  std::lock_guard lock(state_mutex_);
  error_list_.clear();
  try {
    endpoint_ = MakeEndpoint(Url, TimeOut, Peer, VerifyCertificate);
    return true;
  } catch (...) {
    error_list_.push_back(DescribeCurrentException());
    return false;
  }
}

bool TDM::SendRequest(std::string_view url, const TRequestParameterList* Params, const TJson* Body,
                      TRequestMethod Method, std::string_view strBody) {
  TEndpoint endpoint;
  {
    std::lock_guard lock(state_mutex_);
    error_list_.clear();
    error_code_.clear();
    transport_error_.clear();
    last_ = TExchange();
    endpoint = endpoint_;
  }
  TExchange outcome = Send(endpoint, {url, Params, Body, Method, strBody, {}});
  std::lock_guard lock(state_mutex_);
  if (!outcome.Answered) error_list_.push_back(outcome.ErrorLine);
  transport_error_ = outcome.TransportCode;
  last_ = std::move(outcome);
  return last_.Answered;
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
  // Codes "12" and "7" add up to "12,7,", with the trailing comma kept.
  error_code_.append(Code).append(",");
}

std::string TDM::TransportError() const {
  std::lock_guard lock(state_mutex_);
  return transport_error_;
}

TResponse TDM::Response() const {
  std::lock_guard lock(state_mutex_);
  return last_.Response;
}

std::shared_ptr<const TJson> TDM::ResponseJson() const {
  std::lock_guard lock(state_mutex_);
  return last_.Json();
}

std::string TDM::BaseUrl() const {
  std::lock_guard lock(state_mutex_);
  return endpoint_.BaseUrl;
}

std::chrono::milliseconds TDM::Timeout() const {
  std::lock_guard lock(state_mutex_);
  return endpoint_.Timeout;
}

THttpStatusMeaning HttpStatusMeaning(long Status) {
  if (Status >= 500) return THttpStatusMeaning::kServerFailed;
  if (Status >= 200 && Status <= 299) return THttpStatusMeaning::kAccepted;
  if (Status == 401 || Status == 403) return THttpStatusMeaning::kTokenRefused;
  return THttpStatusMeaning::kRefused;
}

std::shared_ptr<TDM> DM() {
  return g_dm.Get("EHTTPError", "the data module");
}

void CreateDM() {
  // The factory gives the module a log of its own, so DM() users share one log.
  g_dm.Create([] { return std::make_shared<TDM>(std::make_shared<TKassaLog>()); });
}

void DestroyDM() {
  g_dm.Destroy();
}

}  // namespace quorvel
