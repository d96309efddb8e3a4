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
                      TRequestMethod Method, std::string_view strBody, std::string_view strBodyLogged) {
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

    TPreparedRequest request = PrepareRequest(url, Params, Body, Method, strBody, strBodyLogged);
    detail += request.LogParameters;
    if (log_) log_->AddLogApiOwned(method_name, detail, std::move(request.LogBody));
    request_logged = true;
    // A POST may change what the peer holds: its record is in the file before it leaves, so a process
    // that dies during the exchange still shows what it sent.
    if (Method == TRequestMethod::Post && log_) log_->Flush();

    executing = true;
    TResponse response = Execute(request, settings);
    executing = false;
    const long status = response.StatusCode;
    const std::string status_line = std::to_string(status) + " " + response.StatusText;
    const bool server_failed = HttpStatusMeaning(status) == THttpStatusMeaning::kServerFailed;
    const std::string content = server_failed ? std::string() : response.Content;
    {
      std::lock_guard lock(state_mutex_);
      response_ = std::move(response);
    }
    if (server_failed) {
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
  g_dm.Create([] { return std::make_shared<TDM>(std::make_shared<TKassaLog>()); });
}

void DestroyDM() {
  g_dm.Destroy();
}

}  // namespace quorvel
