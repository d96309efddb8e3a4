// The plug-in's one HTTP endpoint: every exchange with the cash-register service, the terminal and the
// token-validation service goes through a TDM, which logs it with secrets masked and turns a failure
// into an error-list line and a transport error code.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/error_codes.hpp"
#include "model/errors.hpp"
#include "transport/json_value.hpp"
#include "transport/kassa_log.hpp"
#include "transport/request.hpp"

namespace quorvel {

struct TPreparedRequest;

// Transport error codes: the unified codes of a receipt that certainly did not reach the peer, and of
// one that may have been processed.
inline constexpr std::string_view kTransportNotSent = kCodeNotDelivered;
inline constexpr std::string_view kTransportMaybeProcessed = kCodeMaybeProcessed;

inline constexpr int kDefaultTimeoutMs = 5000;
// A whole exchange, connection included, ends within this many time-outs however slowly the peer
// trickles its bytes: one to connect, one to think, one to send the answer.
inline constexpr int kExchangeTimeouts = 3;
// A connection kept after an exchange is used again only while it has been idle for less than this,
// and opened less than the second time ago: servers commonly keep an idle connection for a minute or
// more (a few keep it for seconds only; a request on one they closed meanwhile fails as "10006" and is
// never sent twice).
inline constexpr std::chrono::seconds kKeptConnectionIdle{50};
inline constexpr std::chrono::seconds kKeptConnectionLife{600};
// Answers above this size fail the exchange unread: the answer to a receipt of 10 000 lines stays well
// below it, even with every character of its names escaped.
inline constexpr size_t kMaxAnswerBytes = 16u << 20;

// The kind of peer an endpoint names. The terminal sits on the shop's own network: it is always reached
// directly, never through a proxy, and only it may have its certificate taken unchecked. The outside
// services are reached through the proxy the usual variables name (http_proxy, https_proxy, no_proxy).
enum class TPeer { Outside, Terminal };

// What the HTTP status of an answer makes of an exchange, the one rule for it that the transport and
// its callers share:
//   2xx           kAccepted      the answer is the peer's; its body may still report an error of its own
//   401, 403      kTokenRefused  the peer refused the token (or the key) the request carried
//   other < 500   kRefused       the peer refused the request; its body says why
//   500 and above kServerFailed  the exchange failed: the peer may have acted on it ("10006")
enum class THttpStatusMeaning { kAccepted, kTokenRefused, kRefused, kServerFailed };
THttpStatusMeaning HttpStatusMeaning(long Status);

// A failed exchange. The type name tells the kind (EHTTPConnectError, ESSLError, ECertificateError,
// EHTTPSendError, EHTTPReceiveError, EHTTPTimeout, EHTTPServerError, EHTTPRequestError, ...).
class THttpError : public TError {
 public:
  THttpError(std::string type_name, const std::string& message, std::string_view transport_code)
      : TError(std::move(type_name), message), transport_code_(transport_code) {}
  const std::string& TransportCode() const noexcept { return transport_code_; }

 private:
  std::string transport_code_;
};

struct TResponse {
  long StatusCode = 0;
  std::string StatusText;
  std::string ContentType;
  std::string Content;
};

// Where an exchange goes: the base address, the time-outs, the kind of peer and whether its
// certificate is checked. A caller holds one per party it talks to and hands it to every send.
struct TEndpoint {
  std::string BaseUrl;
  // Connect and read time-out: the read time-out is the longest silence while waiting for the answer;
  // the whole exchange ends within kExchangeTimeouts of them.
  std::chrono::milliseconds Timeout{kDefaultTimeoutMs};
  TPeer Peer = TPeer::Outside;
  // Only the terminal may have its certificate taken unchecked.
  bool Verify = true;
};
// An endpoint from an address and a time-out as the settings hold them (milliseconds; 5000 when the
// text is not a positive whole number). VerifyCertificate false counts for the terminal alone.
TEndpoint MakeEndpoint(std::string_view Url, std::string_view TimeOut, TPeer Peer = TPeer::Outside,
                       bool VerifyCertificate = true);

// What a caller asks to send: the resource path below the endpoint's address, the parameters, and the
// body: Body, when given, as JSON, else BodyText when not empty. BodyLogged, when not empty, is
// BodyText as the log shows it, its secrets masked by whoever wrote it.
struct TRequest {
  std::string_view Path;
  const TRequestParameterList* Params = nullptr;
  const TJson* Body = nullptr;
  TRequestMethod Method = TRequestMethod::Get;
  std::string_view BodyText;
  std::string_view BodyLogged;
};

// What one exchange ended with.
struct TExchange {
  // An answer with a status below 500 arrived.
  bool Answered = false;
  // The answer, also of one that failed with a status of 500 or above; empty when none came.
  TResponse Response;
  // Why the exchange failed ("TypeName: message"), "" when it was answered.
  std::string ErrorLine;
  // kTransportNotSent, kTransportMaybeProcessed, or "" when the failure has neither (or none came).
  std::string TransportCode;
  // The answer's content parsed as JSON (ParseJsonAnswer): a null value when it is not JSON or nests
  // too deep. Never null; parsed on the first call, shared, so it outlives the exchange.
  std::shared_ptr<const TJson> Json() const;

 private:
  mutable std::shared_ptr<const TJson> json_;
};

class TDM {
 public:
  // Log may be null: nothing is logged then.
  explicit TDM(std::shared_ptr<TKassaLog> Log = nullptr);
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // One exchange: Request sent to Endpoint, the outcome handed back. Touches none of the state below
  // but the GUID; safe from several threads (exchanges take turns). The records it leaves in the log
  // are described with the method words in kassa_log.hpp.
  TExchange Send(const TEndpoint& Endpoint, const TRequest& Request);

  // Extra trusted certificates (PEM) besides the system's, for every later exchange.
  void SetTrustedCertificates(std::string Pem);

  // The largest answer body accepted from now on (kMaxAnswerBytes unless set); a longer one fails the
  // exchange as soon as it shows, before the rest is read.
  void SetAnswerLimit(size_t Bytes);

  // A GUID of this module that changes with every successful exchange.
  std::string MyGuid() const;

  TKassaLog* Log() const { return log_.get(); }

  // --- A thin face for a caller with one peer: an endpoint kept, and the last outcome ---

  // Keeps MakeEndpoint(Url, TimeOut, Peer, VerifyCertificate) for the sends below; clears the error
  // list.
  bool Connect(std::string_view Url, std::string_view TimeOut, TPeer Peer = TPeer::Outside,
               bool VerifyCertificate = true);
  // Send to the kept endpoint, the outcome kept: true when it was answered; the error list, the
  // codes and the transport error then hold only what this exchange met.
  bool SendRequest(std::string_view url, const TRequestParameterList* Params, const TJson* Body,
                   TRequestMethod Method, std::string_view strBody = {});
  void ClearErrorList();
  std::vector<std::string> ErrorList() const;
  void AddError(std::string Line);
  std::string ErrorCode() const;
  // Appends a code followed by ",".
  void AddErrorCode(std::string_view Code);
  std::string TransportError() const;
  // The answer of the last exchange (also of one that failed with a status of 500 or above).
  TResponse Response() const;
  std::shared_ptr<const TJson> ResponseJson() const;
  std::string BaseUrl() const;
  std::chrono::milliseconds Timeout() const;

 private:
  struct TSettings {
    std::string BaseUrl;
    std::chrono::milliseconds Timeout{kDefaultTimeoutMs};
    TPeer Peer = TPeer::Outside;
    bool Verify = true;
    std::string TrustedPem;
    size_t AnswerLimit = kMaxAnswerBytes;
  };

  TResponse Execute(const TPreparedRequest& request, const TSettings& settings);
  void WriteLog(std::string_view method, std::string_view detail, std::string_view message);
  // A failed exchange: the error line and the transport code (empty when the failure has none) into
  // Outcome, and the "FAIL" record when the request's record was written. ServerStatus is the status
  // of an answer of 500 or above, else 0.
  void Fail(TExchange& Outcome, std::string Line, std::string_view TransportCode, bool RequestLogged,
            long ServerStatus);

  std::shared_ptr<TKassaLog> log_;

  // Held for a whole exchange: the curl handles and their connection cache serve one request at a time.
  std::mutex exchange_mutex_;
  void* multi_ = nullptr;
  void* easy_ = nullptr;

  mutable std::mutex state_mutex_;
  std::string trusted_pem_;
  size_t answer_limit_ = kMaxAnswerBytes;
  // Made when asked for: most exchanges end without anyone reading it.
  mutable std::string guid_;
  mutable bool guid_due_ = true;

  // The thin face's state.
  TEndpoint endpoint_;
  std::vector<std::string> error_list_;
  std::string error_code_;
  std::string transport_error_;
  TExchange last_;
};

// Whether Url is an address a request can be sent to: a scheme, a host name or address without
// blanks or other characters a host cannot hold, and a port from 0 to 65535 when one is given.
bool IsUsableUrl(std::string_view Url);

// Whether a TCP connection to Host:Port can be opened within Timeout; the connection is closed again
// at once. Never throws, never goes through a proxy. Safe to call from several threads at once.
bool ProbeTcpPort(std::string_view Host, int Port, std::chrono::milliseconds Timeout);

// Probes Port on every host of Hosts with connections opened side by side on the calling thread alone:
// at most MaxOpen are open at a time, each given Timeout to open. Opened gets each host whose
// connection opened, in the order they opened; its connection is closed by then. Ends early once Stop
// is requested. Every connection is closed when it returns, also when Opened throws.
void SweepTcpPort(const std::vector<std::string>& Hosts, int Port, std::chrono::milliseconds Timeout,
                  size_t MaxOpen, const std::function<void(const std::string&)>& Opened,
                  std::stop_token Stop);

// The process-wide module, created at library start-up with the log of the day and destroyed at
// unload. DM() throws TError when it does not exist. The handle keeps the module alive while it is
// held: DestroyDM only drops the process's own.
std::shared_ptr<TDM> DM();
void CreateDM();
void DestroyDM();

}  // namespace quorvel
