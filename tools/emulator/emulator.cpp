// The listeners: each role on its own loopback address, httplib serving on its thread pool,
// every request journaled and answered under one state lock. The only emulator source that
// includes the HTTP library.
#include "emulator.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "control.hpp"
#include "elastic_pool.hpp"
#include "parties.hpp"
#include "self_signed_cert.hpp"

namespace quorvel::emulator {
namespace {

bool IsLoopback(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// httplib passes the connection's addresses as headers of its own; they are not the client's.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

HttpRequest Convert(const httplib::Request& req, Role role, std::string body) {
  HttpRequest request;
  request.role = role;
  request.method = req.method;
  request.path = req.path;
  request.encoded_path = req.target.substr(0, req.target.find('?'));
  for (const auto& [name, value] : req.headers) {
    if (!IsPseudoHeader(name)) request.headers.emplace_back(name, value);
  }
  for (const auto& [name, value] : req.params) request.query.emplace_back(name, value);
  request.body = std::move(body);
  return request;
}

// Bytes a journal entry holds, for the journal's budget.
std::size_t Footprint(const HttpRequest& request) {
  std::size_t size = request.method.size() + request.path.size() + request.body.size();
  for (const Pairs* pairs : {&request.headers, &request.query}) {
    for (const auto& [name, value] : *pairs) size += name.size() + value.size();
  }
  return size;
}

HttpResponse BodyTooLarge(std::size_t cap) {
  return JsonAnswer(413, Json{{"detail", "Request body is larger than " + std::to_string(cap) + " bytes."}});
}

// Installs `answer` for every method, with the request body read up to `cap` bytes. A larger body
// is refused without being kept; a body-carrying method that announces no body (no length, not
// chunked) has an empty one, as HTTP says, instead of being read until the client gives up.
void Route(httplib::Server& server, std::size_t cap,
           std::function<HttpResponse(const httplib::Request&, std::string body)> answer) {
  auto respond = [](httplib::Response& res, const HttpResponse& out) {
    res.status = out.status;
    res.set_content(out.body, out.content_type.c_str());
  };
  server.set_payload_max_length(cap);
  server.set_pre_routing_handler([answer, respond](const httplib::Request& req, httplib::Response& res) {
    const bool carries_body =
        req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    if (!carries_body || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
      return httplib::Server::HandlerResponse::Unhandled;
    respond(res, answer(req, ""));
    return httplib::Server::HandlerResponse::Handled;
  });
  auto without_body = [answer, respond](const httplib::Request& req, httplib::Response& res) {
    respond(res, answer(req, ""));
  };
  auto with_body = [answer, respond, cap](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& read) {
    // httplib would split such a body into parts; no party takes one.
    if (req.is_multipart_form_data())
      return respond(res, JsonAnswer(415, Json{{"detail", "Multipart bodies are not accepted."}}));
    std::string body;
    bool too_large = false;
    const bool whole = read([&](const char* data, std::size_t length) {
      too_large = length > cap - body.size();
      if (!too_large) body.append(data, length);
      return !too_large;
    });
    if (whole)
      respond(res, answer(req, std::move(body)));
    else if (too_large || res.status == 413)  // 413: httplib saw a length above the cap
      respond(res, BodyTooLarge(cap));
    else
      respond(res, JsonAnswer(400, Json{{"detail", "Request body could not be read."}}));
  };
  // Every path, a decoded line break in it too (which "." would not match).
  const std::string any = "[\\s\\S]*";
  server.Get(any, without_body);
  server.Options(any, without_body);
  server.Post(any, with_body);
  server.Put(any, with_body);
  server.Patch(any, with_body);
  server.Delete(any, with_body);
}

// Ends a connection without an answer. httplib hides the socket of a plain connection, so it is
// found among the process's descriptors by its two endpoints.
void DropConnection(const httplib::Request& req) {
  if (req.ssl != nullptr) {
    ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    return;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != req.local_port)
      continue;
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        ntohs(peer.sin_port) != req.remote_port)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    if (req.remote_addr != text) continue;
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
}

std::unique_ptr<httplib::Server> MakeTlsServer(const tools::SelfSignedCertificate& certificate) {
  auto read = [](const std::string& pem, auto reader) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    auto* value = reader(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return value;
  };
  X509* cert = read(certificate.CertPem, PEM_read_bio_X509);
  EVP_PKEY* key = read(certificate.KeyPem, PEM_read_bio_PrivateKey);
  // The server's context takes its own references.
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) throw std::runtime_error("emulator: the TLS server could not use its certificate");
  return server;
}

}  // namespace

struct Emulator::Impl {
  explicit Impl(Options o)
      : options(std::move(o)), tokens(options), service(options, tokens), terminal(options, tokens) {}

  enum class Kind { kService, kServiceTls, kTerminal, kValidationTls, kValidation, kControl };
  struct Listener {
    Kind kind;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::string url;
    std::uint16_t port = 0;
  };

  TimePoint NowLocked() const { return Clock::now() + clock_offset; }

  // Waits up to `duration`; false when Stop cut it short.
  bool Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, duration, [&] { return stopping; });
  }

  std::optional<Fault> TakeScript(Role role, const std::string& path) {
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (it->first != role || path.rfind(it->second.path_prefix, 0) != 0) continue;
      Fault fault = it->second;
      if (--it->second.times <= 0) scripts.erase(it);
      return fault;
    }
    return std::nullopt;
  }

  HttpResponse Dispatch(const HttpRequest& request) {
    std::lock_guard lock(mutex);
    const TimePoint now = NowLocked();
    try {
      switch (request.role) {
        case Role::kService:
          return service.Handle(request, now);
        case Role::kTerminal:
          return terminal.Handle(request, now);
        case Role::kValidation:
          return ValidationAnswer(request, validation_status);
      }
    } catch (const std::exception& error) {
      return JsonAnswer(500, Json{{"detail", std::string("Internal error: ") + error.what()}});
    }
    return JsonAnswer(500, Json{{"detail", "Internal error"}});
  }

  // Keeps the newest requests within the journal's count and bytes. Called under the lock.
  void Record(const HttpRequest& request) {
    journal.push_back(request);
    journal_bytes += Footprint(request);
    while (!journal.empty() &&
           (journal.size() > options.journal_capacity || journal_bytes > options.journal_max_bytes)) {
      journal_bytes -= Footprint(journal.front());
      journal.pop_front();
    }
  }

  // The answer to one request; nullopt when the connection is to end without one.
  std::optional<HttpResponse> Serve(Role role, const httplib::Request& req, std::string body) {
    const HttpRequest request = Convert(req, role, std::move(body));
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex);
      Record(request);
      fault = TakeScript(role, request.path);
    }
    if (!fault) return Dispatch(request);
    switch (fault->kind) {
      case Fault::Kind::kAnswer:
        return HttpResponse{fault->status, fault->body, fault->content_type};
      case Fault::Kind::kHang:
        Pause(fault->delay.count() > 0 ? fault->delay : options.hang_limit);
        break;
      case Fault::Kind::kClose:
        break;
      case Fault::Kind::kSlow:
        if (Pause(fault->delay)) return Dispatch(request);
        break;
      case Fault::Kind::kLoseAnswer:
        // The party did the work; only its answer never reaches the client.
        (void)Dispatch(request);
        break;
    }
    DropConnection(req);
    return std::nullopt;
  }

  void Add(Kind kind, const std::string& host, std::uint16_t port, Emulator& owner) {
    Listener listener;
    listener.kind = kind;
    const bool tls = kind == Kind::kServiceTls || kind == Kind::kValidationTls ||
                     (kind == Kind::kTerminal && options.terminal_https);
    listener.server = tls ? MakeTlsServer(certificate) : std::make_unique<httplib::Server>();
    httplib::Server& server = *listener.server;
    server.set_keep_alive_timeout(options.keep_alive_seconds);
    server.set_keep_alive_max_count(static_cast<size_t>(std::max(1, options.keep_alive_requests)));
    // Answers go out at once: httplib writes head and body apart, and Nagle's algorithm would hold the
    // body until the client's delayed acknowledgement, 40 ms later.
    server.set_tcp_nodelay(true);
    server.new_task_queue = [limit = options.connections_per_listener] {
      return new tools::ElasticPool(limit);
    };

    if (kind == Kind::kControl) {
      Route(server, options.max_body_bytes, [&owner](const httplib::Request& req, std::string body) {
        return HandleControl(owner, Convert(req, Role::kService, std::move(body)));
      });
    } else {
      const Role role = kind == Kind::kTerminal                                 ? Role::kTerminal
                        : (kind == Kind::kService || kind == Kind::kServiceTls) ? Role::kService
                                                                                : Role::kValidation;
      Route(server, options.max_body_bytes, [this, role](const httplib::Request& req, std::string body) {
        // A dropped connection gets no answer; what httplib still writes goes nowhere.
        return Serve(role, req, std::move(body)).value_or(HttpResponse{});
      });
    }
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content(R"({"detail": "Internal error"})", "application/json");
    });

    int bound = port;
    if (port == 0) {
      bound = server.bind_to_any_port(host);
    } else if (!server.bind_to_port(host, port)) {
      bound = -1;
    }
    if (bound <= 0)
      throw std::runtime_error("emulator: cannot listen on " + host + ":" + std::to_string(port));
    listener.port = static_cast<std::uint16_t>(bound);
    listener.url = std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(bound);
    listener.thread = std::thread([&server] { server.listen_after_bind(); });
    // Stop must not race the accept loop's start, or it would be missed.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    listeners.push_back(std::move(listener));
  }

  const Listener* Find(Kind kind) const {
    for (const auto& listener : listeners) {
      if (listener.kind == kind) return &listener;
    }
    return nullptr;
  }
  std::string Url(Kind kind) const {
    const Listener* listener = Find(kind);
    return listener ? listener->url : "";
  }

  Options options;
  tools::SelfSignedCertificate certificate;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool started = false;
  Clock::duration clock_offset{};
  Tokens tokens;
  CashRegister service;
  Terminal terminal;
  int validation_status = 200;
  std::deque<HttpRequest> journal;
  std::size_t journal_bytes = 0;
  std::vector<std::pair<Role, Fault>> scripts;
  std::vector<Listener> listeners;
};

Emulator::Emulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Emulator::~Emulator() {
  Stop();
}

void Emulator::Start() {
  Impl& s = *impl_;
  if (s.started) throw std::logic_error("emulator: already started");
  const Options& o = s.options;
  std::vector<std::string> hosts;
  for (const std::string* host : {&o.service_host, &o.terminal_host, &o.validation_host, &o.control_host}) {
    if (!IsLoopback(*host)) throw std::runtime_error("emulator: " + *host + " is not a 127.0.0.0/8 address");
    if (std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) hosts.push_back(*host);
  }
  s.certificate = tools::MakeSelfSignedCertificate(hosts, {"localhost"});
  // A dropped connection must not kill the process when the server writes to it afterwards.
  std::signal(SIGPIPE, SIG_IGN);
  s.started = true;
  try {
    s.Add(Impl::Kind::kService, o.service_host, o.service_port, *this);
    s.Add(Impl::Kind::kServiceTls, o.service_host, o.service_https_port, *this);
    if (o.terminal_enabled) s.Add(Impl::Kind::kTerminal, o.terminal_host, o.terminal_port, *this);
    s.Add(Impl::Kind::kValidationTls, o.validation_host, o.validation_port, *this);
    s.Add(Impl::Kind::kValidation, o.validation_host, o.validation_http_port, *this);
    if (o.control_enabled) s.Add(Impl::Kind::kControl, o.control_host, o.control_port, *this);
  } catch (...) {
    Stop();
    throw;
  }
  std::lock_guard lock(s.mutex);
  s.service.SetLinkBase(s.Url(Impl::Kind::kServiceTls));
  // The plug-in reads a bare address as port 8080, so any other port travels with it.
  if (const Impl::Listener* terminal = s.Find(Impl::Kind::kTerminal); terminal && terminal->port != 8080)
    s.service.SetTerminalAddress(o.terminal_host + ":" + std::to_string(terminal->port));
}

void Emulator::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.wake.notify_all();
  for (auto& listener : s.listeners) listener.server->stop();
  for (auto& listener : s.listeners) {
    if (listener.thread.joinable()) listener.thread.join();
  }
}

std::string Emulator::ServiceUrl() const {
  return impl_->Url(Impl::Kind::kService);
}
std::string Emulator::ServiceHttpsUrl() const {
  return impl_->Url(Impl::Kind::kServiceTls);
}
std::string Emulator::TerminalUrl() const {
  return impl_->Url(Impl::Kind::kTerminal);
}
std::string Emulator::ValidationUrl() const {
  return impl_->Url(Impl::Kind::kValidationTls) + "/dev7/api/kaspi/kassa";
}
std::string Emulator::ValidationHttpUrl() const {
  return impl_->Url(Impl::Kind::kValidation) + "/dev7/api/kaspi/kassa";
}
std::string Emulator::ControlUrl() const {
  return impl_->Url(Impl::Kind::kControl);
}
const std::string& Emulator::CertificatePem() const {
  return impl_->certificate.CertPem;
}
const Options& Emulator::options() const {
  return impl_->options;
}

namespace {

// An answer's status must fit the status line the client reads.
int HttpStatus(int status) {
  if (status < 100 || status > 599)
    throw std::invalid_argument("status must be from 100 to 599, not " + std::to_string(status));
  return status;
}

}  // namespace

void Emulator::Script(Role role, Fault fault) {
  HttpStatus(fault.status);
  if (fault.delay.count() < 0)
    throw std::invalid_argument("delay must not be negative, not " + std::to_string(fault.delay.count()) +
                                " ms");
  if (fault.times < 1)
    throw std::invalid_argument("times must be at least 1, not " + std::to_string(fault.times));
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.emplace_back(role, std::move(fault));
}

void Emulator::ClearScripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
}

TimePoint Emulator::Now() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->NowLocked();
}

void Emulator::AdvanceClock(std::chrono::seconds by) {
  std::lock_guard lock(impl_->mutex);
  impl_->clock_offset += by;
}

void Emulator::SetClock(TimePoint now) {
  std::lock_guard lock(impl_->mutex);
  impl_->clock_offset = now - Clock::now();
}

void Emulator::SetPollsBeforeFinal(int polls) {
  std::lock_guard lock(impl_->mutex);
  impl_->service.SetPollsBeforeFinal(polls);
}

void Emulator::SetPollInterval(int seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->service.SetPollInterval(seconds);
}

void Emulator::FailNextReceipt(std::string code, std::string message) {
  std::lock_guard lock(impl_->mutex);
  impl_->service.FailNextReceipt(std::move(code), std::move(message));
}

void Emulator::SetShiftAge(std::chrono::seconds age) {
  if (age.count() < 0)
    throw std::invalid_argument("shift age must not be negative, not " + std::to_string(age.count()) + " s");
  std::lock_guard lock(impl_->mutex);
  impl_->service.SetShiftAge(age, impl_->NowLocked());
}

std::optional<int> Emulator::OpenShiftNumber() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->service.OpenShiftNumber();
}

void Emulator::SetLookup(LookupOutcome outcome, int polls_before_outcome) {
  std::lock_guard lock(impl_->mutex);
  impl_->service.SetLookup(outcome, polls_before_outcome);
}

bool Emulator::Decide(Decision decision) {
  std::lock_guard lock(impl_->mutex);
  return impl_->terminal.Decide(decision, impl_->NowLocked());
}

void Emulator::SetAutoDecision(Decision decision) {
  std::lock_guard lock(impl_->mutex);
  impl_->terminal.SetAutoDecision(decision);
}

void Emulator::DisableIntegration() {
  std::lock_guard lock(impl_->mutex);
  impl_->terminal.Disable();
}

bool Emulator::IntegrationActive() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->terminal.Active();
}

void Emulator::SetCompanions(Companions companions) {
  std::lock_guard lock(impl_->mutex);
  impl_->terminal.SetCompanions(companions);
}

void Emulator::SetValidationStatus(int status) {
  HttpStatus(status);
  std::lock_guard lock(impl_->mutex);
  impl_->validation_status = status;
}

IssuedTokens Emulator::MintTokens() {
  std::lock_guard lock(impl_->mutex);
  return impl_->terminal.Issue(impl_->NowLocked());
}

std::string Emulator::MintKassaToken(std::optional<std::chrono::seconds> lifetime) {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens.IssueKassa(impl_->NowLocked(), lifetime.value_or(impl_->options.kassa_token_lifetime));
}

std::vector<HttpRequest> Emulator::Journal() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->journal.begin(), impl_->journal.end()};
}

std::vector<HttpRequest> Emulator::Journal(Role role) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<HttpRequest> selected;
  for (const auto& request : impl_->journal) {
    if (request.role == role) selected.push_back(request);
  }
  return selected;
}

void Emulator::ClearJournal() {
  std::lock_guard lock(impl_->mutex);
  impl_->journal.clear();
  impl_->journal_bytes = 0;
}

}  // namespace quorvel::emulator
