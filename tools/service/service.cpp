// The only file of the service that includes the HTTP library. Every request passes the same checks
// before any route sees it: the Host header names this service (no DNS rebinding), a browser's origin
// is this service's own or a listed one, the bearer token is there (except for the health check and
// the status page's own files), the body announces its length within the cap; and it must arrive
// whole within a bound, however slowly its bytes trickle in.
#include "service.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "elastic_pool.hpp"
#include "exchanges.hpp"
#include "metrics.hpp"
#include "operations.hpp"
#include "scrape.hpp"
#include "sockets.hpp"
#include "status_page.hpp"
#include "token.hpp"

namespace quorvel::service {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Objects and arrays count together, so 64 nested arrays pass and the 65th opening bracket is
// refused. The error text in ParseBody spells the number out, so the two must change together.
constexpr int kMaxDepth = 64;

// Set by a refusal whose request left bytes unread: the connection ends after the answer.
thread_local bool t_close_after = false;

// The bytes go through unsigned char because std::tolower is undefined for a negative char, which
// a byte above 127 is where char is signed. Hosts, origins, the bearer scheme and the Prefer
// header are compared in this form.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A connection's bytes with a deadline for the whole request, beside the silence allowed per read.
class ConnectionStream final : public httplib::Stream {
 public:
  // The listening socket is held by reference, not by value: the stream watches it turn into
  // INVALID_SOCKET, which is how a waiting connection learns that the service stops. The server
  // must therefore outlive the stream.
  ConnectionStream(socket_t sock, std::chrono::milliseconds silence, std::chrono::milliseconds write_wait,
                   const std::atomic<socket_t>& listening)
      : sock_(sock), silence_(silence), write_wait_(write_wait), listening_(listening) {}

  // The deadline is a fixed moment that arriving bytes do not push back. With 10 seconds allowed,
  // a client sending one byte per second is cut off at the tenth second although it was never
  // silent for long.
  void StartRequest(std::chrono::milliseconds within) { deadline_ = Clock::now() + within; }

  // Waits for the next request's first byte (or the peer's close), up to `idle`.
  bool WaitForRequest(std::chrono::milliseconds idle) {
    // Bytes of a following request may have come in with the last read. They sit in the buffer and
    // no longer make the socket readable, so waiting on the socket could miss a request that is
    // already here.
    if (buffered_ < filled_) return true;
    const auto until = Clock::now() + idle;
    while (listening_.load() != INVALID_SOCKET) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      // The wait is cut into slices of at most 100 ms so that the loop looks at the listening
      // socket again soon after a stop. A slice that ends without an event gives 0 and the loop
      // goes on; a negative result is a failure and ends the wait with false.
      const int ready =
          sockets::WaitReadable(sock_, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (ready != 0) return ready > 0;
    }
    return false;
  }

  // After the answer: reads and drops what comes, up to `bytes` or for `within`, until the peer ends.
  void Drain(std::chrono::milliseconds within, std::size_t bytes) {
    // Ending the sending side first lets the peer see that the answer is complete while this side
    // can still read.
    sockets::ShutdownWrite(sock_);
    // Draining borrows the request's deadline, since WaitReadable obeys it; the old one may have
    // passed already, which would end the drain at once. The silence limit still applies, so a
    // quiet peer can end the drain before `within` is over.
    StartRequest(within);
    char sink[16384];
    // The cap is checked before each read, so the total can pass `bytes` by less than one sink of
    // 16384 bytes.
    for (std::size_t dropped = 0; dropped < bytes && WaitReadable();) {
      const long got = sockets::Receive(sock_, sink, sizeof sink);
      if (got <= 0) return;
      dropped += static_cast<std::size_t>(got);
    }
  }

  // The buffer is asked first: with unread bytes in it the socket itself may have nothing more to
  // offer, and waiting on it would stall a request that is fully received.
  bool is_readable() const override { return buffered_ < filled_ || WaitReadable(); }

  // Writing has its own wait per call and does not look at the request's deadline, so an answer
  // can still go out when the time for receiving the request has run out.
  bool is_writable() const override {
    return sockets::WaitWritable(sock_, static_cast<int>(write_wait_.count())) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (buffered_ >= filled_) {
      // A passed deadline, too long a silence and a stopping service look the same to httplib: a
      // failed read. A result of 0 from the receive below is passed on as it is and means that the
      // peer has closed.
      if (!WaitReadable()) return -1;
      const long got = sockets::Receive(sock_, buffer_, sizeof buffer_);
      if (got <= 0) return got;
      buffered_ = 0;
      filled_ = static_cast<size_t>(got);
    }
    // A call hands out what the buffer has, up to `size`, and does not wait to fill the request.
    // With 4096 bytes buffered and 10000 asked for, it returns 4096 and the caller asks again.
    const size_t n = std::min(size, filled_ - buffered_);
    std::memcpy(ptr, buffer_ + buffered_, n);
    buffered_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return sockets::Send(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // Readable within both the request's deadline and the silence allowed; false once the service stops.
  bool WaitReadable() const {
    // The silence limit starts anew with each call, while deadline_ stays put, so the earlier of
    // the two decides. With 5 s of silence allowed and 2 s left of the request, the wait ends
    // after 2 s.
    const auto silent_until = Clock::now() + silence_;
    for (;;) {
      if (listening_.load() == INVALID_SOCKET) return false;
      const auto now = Clock::now();
      const auto until = std::min(deadline_, silent_until);
      if (now >= until) return false;
      // Rounding up matters: 0.4 ms left would otherwise become a wait of 0 ms, and the loop would
      // spin without pause until the limit is reached.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      const int ready =
          sockets::WaitReadable(sock_, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (ready != 0) return ready > 0;
    }
  }

  // The function is a template parameter because getpeername and getsockname need not share one
  // pointer type on each platform. Only IPv4 is reported; on failure or for another family the
  // address stays empty and the port 0.
  template <class F>
  void Address(F get, std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (get(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
      return;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address.sin_port);
  }

  const socket_t sock_;
  const std::chrono::milliseconds silence_, write_wait_;
  const std::atomic<socket_t>& listening_;
  // The default value lies at the clock's epoch, so a read before StartRequest finds its deadline
  // passed and fails.
  Clock::time_point deadline_{};
  char buffer_[4096];
  // The unread bytes are those from buffered_ up to filled_; equal values mean an empty buffer.
  // The buffer lives as long as the connection, so bytes read beyond one request are kept for the
  // next.
  size_t buffered_ = 0, filled_ = 0;
};

// httplib's server with the connection loop of its own: the request's deadline, and a connection that
// ends after a refusal that left a body unread.
class Listener final : public httplib::Server {
 public:
  Listener(std::chrono::milliseconds request_time, std::chrono::milliseconds silence)
      : request_time_(request_time), silence_(silence) {}

 private:
  // One call serves a whole connection and owns its socket: the loop takes request after request
  // until the client is idle too long, an answer asks for the end or the count runs out, and the
  // socket is closed here and nowhere else.
  bool process_and_close_socket(socket_t sock) override {
    // Only the whole seconds of the write timeout are used; the 5 seconds set in the Service
    // constructor become 5000 ms.
    ConnectionStream stream(sock, silence_, std::chrono::milliseconds(write_timeout_sec_ * 1000), svr_sock_);
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!stream.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_))) break;
      // The clock starts once the first byte is there, so idle time between two requests on a kept
      // connection does not use up the next request's time.
      stream.StartRequest(request_time_);
      // The flag belongs to the thread, not to the request. Without this reset, a refusal served
      // earlier by the same thread would end this connection after its first answer.
      t_close_after = false;
      bool closed = false;
      // On the last allowed request the second argument is true, which makes httplib announce the
      // close to the client instead of leaving it to find a dead connection.
      ok = process_request(stream, left == 1, closed, nullptr);
      if (!ok || closed || t_close_after) break;
    }
    // A client still sending a refused body reads the answer only once its send is done: what it sends
    // is read and dropped for a moment (a lingering close) instead of being answered by a reset.
    if (t_close_after) stream.Drain(std::chrono::seconds(1), 64u << 20);
    sockets::Close(sock);
    return ok;
  }

  const std::chrono::milliseconds request_time_, silence_;
};

// Nesting deeper than the plug-in's own parser takes is refused before a tree is built.
struct DepthCheck : nlohmann::json_sax<Json> {
  int depth = 0;
  // The count is raised before the comparison, so a refusal leaves depth at 65. ParseBody relies
  // on that to tell too deep a nesting from a syntax error, where depth is at most 64.
  bool Enter() { return ++depth <= kMaxDepth; }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return Enter(); }
  bool end_array() override { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// The body as JSON, or the reason it is none (in the command export's words).
std::optional<Json> ParseBody(const std::string& body, std::string& error) {
  DepthCheck check;
  // The first pass builds nothing and stops at the first level too many, so hostile nesting costs
  // no tree. The second pass below builds the tree, with exceptions off, from text already known
  // to parse.
  if (!Json::sax_parse(body, &check)) {
    error = check.depth > kMaxDepth ? "the request is not valid JSON: nested deeper than 64 levels"
                                    : "the request is not valid JSON";
    return std::nullopt;
  }
  return Json::parse(body, nullptr, false);
}

struct Reply {
  Reply(int status, std::string body, std::string type = "application/json; charset=utf-8")
      : Status(status), Body(std::move(body)), Type(std::move(type)) {}
  int Status;
  std::string Body;
  std::string Type;
  std::vector<std::pair<std::string, std::string>> Headers;
};

Reply JsonReply(int status, const Json& body) {
  // Error texts can quote a path or an origin as the client sent it. Bytes that are not valid
  // UTF-8 would make dump throw; with this handler they become the replacement character.
  return Reply{status, body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Reply Refusal(int status, const std::string& error) {
  return JsonReply(status, Json{{"ok", false}, {"error", error}});
}

// The HTTP status of an operation's answer: the plug-in's result says how it went.
int OperationStatus(const Json& answer) {
  // The order decides: an unreadable answer or one without "ok": true gives 400; ok without a
  // result object gives 200; then the result's own Status counts. An ok answer whose result has a
  // Status other than "Ok" and ErrorCode "10006" ends as 502, any other code as 422.
  if (!answer.is_object() || !answer.value("ok", false)) return 400;
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return 200;
  if (result->value("Status", "") == "Ok") return 200;
  const std::string code = result->value("ErrorCode", "");
  // Nothing reached the outside party, or its answer was lost: the request may be sent again (with the
  // same Idempotency-Key for a receipt).
  return code == "10005" || code == "10006" ? 502 : 422;
}

// The kind labels the task in the metrics, marks receipts for Finished and picks the status rule
// in TaskState. It follows the command's name and not the route, so a "check" sent to /v1/command
// counts as a receipt too.
std::string KindOf(const std::string& command) {
  if (command == "check") return "receipt";
  if (command == "report") return "report";
  if (command == "cash") return "cash";
  if (command == "connect") return "connection";
  if (command == "journal.verify") return "verify";
  return "command";
}

// Commands that only read the store, the journal or the log, or give up a wait: they answer at once,
// also while an operation runs, as the library answers them.
bool AnswersAtOnce(const std::string& command) {
  // A command named here skips the queue in Operation and runs on the request's own thread, beside
  // a running operation. wait.interrupt depends on that: queued, it would stand behind the very
  // wait it has to end. Names not listed take their turn.
  static const char* const kAtOnce[] = {
      "help",           "version",          "settings.get",  "settings.list", "iak.get",
      "register.state", "register.pending", "journal.list",  "journal.get",   "log.tables",
      "log.records",    "log.summary",      "wait.interrupt"};
  return std::find(std::begin(kAtOnce), std::end(kAtOnce), command) != std::end(kAtOnce);
}

// An Idempotency-Key usable as a receipt's ExternalGuid: what a GUID or a till's own id is made of.
bool UsableKey(const std::string& key) {
  if (key.empty() || key.size() > 64) return false;
  bool id_character = false;
  for (char c : key) {
    const bool letter =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && c != '-' && c != '{' && c != '}') return false;
    // At least one letter, digit or underscore is required because CompactId drops the rest:
    // "{--}" has allowed characters only but would become an empty operation id.
    id_character = id_character || letter;
  }
  return id_character;
}

// The receipt's operation id as the plug-in makes it from an ExternalGuid: braces and dashes dropped.
std::string CompactId(const std::string& key) {
  // "{12ab-34}" becomes "12ab34". Case is kept, so two keys that differ in case stay different
  // ids.
  std::string id;
  for (char c : key) {
    if (c != '{' && c != '}' && c != '-') id += c;
  }
  return id;
}

// This is a search for a substring in the lower-cased header, so `what` must be given in lower
// case.
bool Prefers(const httplib::Request& req, const std::string& what) {
  return Lower(req.get_header_value("Prefer")).find(what) != std::string::npos;
}

}  // namespace

// Spaces, commas and line breaks all separate, and repeated ones add no empty entries: "A/, b//"
// gives "a" and "b". Browsers send an origin without a trailing slash, and ListedOrigin
// lower-cases only its own side, so the list must be stored in this form.
std::vector<std::string> ParseOrigins(const std::string& text) {
  std::vector<std::string> origins;
  std::string current;
  const auto flush = [&] {
    while (!current.empty() && current.back() == '/') current.pop_back();
    if (!current.empty()) origins.push_back(Lower(current));
    current.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r')
      flush();
    else
      current += c;
  }
  flush();
  return origins;
}

// A request first meets PreRouting, which runs Check and answers what has no body; a request with
// a body comes back through WithBody once httplib has read it. Both paths go through Route for the
// answer and Respond for headers and metrics. Request threads share this object, and work that
// must take its turn passes through operations, which reports each task back to Finished.
struct Service::Impl {
  Impl(std::function<std::string(const std::string&)> c, Options o)
      : command(std::move(c)),
        options(std::move(o)),
        operations(command, options.QueueLimit, [this](const Task& task) { Finished(task); }),
        listener(options.RequestTime, options.ReadSilence) {}

  void Finished(const Task& task) {
    metrics.Operation(task.Kind, task.Seconds);
    // A refused task still counts in the operation metrics but not among the receipts.
    if (task.Kind != "receipt" || task.Refused) return;
    const Json answer = Json::parse(task.Answer, nullptr, false);
    // An answer without a result object, such as one the library turned down with "ok": false, is
    // counted as "Refused" instead of being left out of the receipt metrics.
    const Json* result = answer.is_object() && answer.contains("result") ? &answer["result"] : nullptr;
    if (result != nullptr && result->is_object())
      metrics.Receipt(result->value("Status", ""), result->value("ErrorCode", ""));
    else
      metrics.Receipt("Refused", "");
  }

  // ---- the checks -------------------------------------------------------------------------------

  std::vector<std::string> OwnHosts() const {
    // The port is the one really bound, which matters when the options ask for port 0; the check
    // therefore needs Bind to have run. The address with its port must stay first, as Check quotes
    // the front entry in its refusal.
    const std::string port = std::to_string(bound_port);
    std::vector<std::string> hosts = {Lower(options.Address) + ":" + port, "localhost:" + port};
    // Clients leave the default port out of the Host header, so on port 80 the bare names must
    // match as well.
    if (bound_port == 80) hosts.insert(hosts.end(), {Lower(options.Address), "localhost"});
    return hosts;
  }

  bool OwnHost(const std::string& host) const {
    const std::vector<std::string> hosts = OwnHosts();
    return std::find(hosts.begin(), hosts.end(), Lower(host)) != hosts.end();
  }

  bool OwnOrigin(const std::string& origin) const {
    for (const std::string& host : OwnHosts()) {
      // Only the http scheme counts as the service's own. A page reached through https, for
      // example behind a proxy, has another origin and must be listed.
      if (Lower(origin) == "http://" + host) return true;
    }
    return false;
  }

  bool ListedOrigin(const std::string& origin) const {
    return std::find(options.Origins.begin(), options.Origins.end(), Lower(origin)) != options.Origins.end();
  }

  bool Authorized(const httplib::Request& req) const {
    const std::string value = req.get_header_value("Authorization");
    // The scheme is compared without regard to case and its 7 characters include the space;
    // everything after them is the token, taken exactly as sent.
    if (value.size() < 7 || Lower(value.substr(0, 7)) != "bearer ") return false;
    return SameToken(value.substr(7), options.Token);
  }

  static bool Public(const httplib::Request& req) {
    // A path is open for reading only: a POST to /healthz still needs the token before Route gets
    // to answer it with 405.
    if (req.method != "GET" && req.method != "HEAD") return false;
    return req.path == "/healthz" || IsStatusAsset(req.path);
  }

  // The answer of a request that does not pass, or nullopt for one that does.
  std::optional<Reply> Check(const httplib::Request& req) const {
    // The order of the checks carries meaning: host and origin come before the token, so a foreign
    // page is turned away whether or not it has one, and the length comes last but still before
    // any byte of the body is read.
    if (!req.has_header("Host") || !OwnHost(req.get_header_value("Host")))
      return Refusal(421, "the Host header must name this service (" + OwnHosts().front() + " or localhost)");
    const bool preflight = req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method");
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (!OwnOrigin(origin) && !ListedOrigin(origin))
        return Refusal(
            403, "the origin " + origin.substr(0, 200) + " is not allowed (SVO lists the allowed ones)");
      // Browsers send a preflight without the Authorization header, so it has to be answered
      // before the token check. The allowed origin itself is added in Respond.
      if (preflight) {
        Reply reply{204, "", "text/plain"};
        reply.Headers = {
            {"Access-Control-Allow-Methods", "GET, POST"},
            {"Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key, Prefer"},
            {"Access-Control-Max-Age", "600"}};
        return reply;
      }
    } else if (preflight) {
      return Refusal(403, "a preflight without an origin");
    }
    if (req.method == "OPTIONS") {
      Reply reply{204, "", "text/plain"};
      reply.Headers = {{"Allow", "GET, POST, OPTIONS"}};
      return reply;
    }
    if (!Public(req) && !Authorized(req)) {
      Reply reply = Refusal(401,
                            "the request needs the header Authorization: Bearer <token> "
                            "(quorvel-service --token shows it)");
      reply.Headers = {{"WWW-Authenticate", "Bearer"}};
      return reply;
    }
    // A chunked body has no size in advance, so the cap could not be applied before reading.
    if (req.has_header("Transfer-Encoding")) return Refusal(411, "a body must come with its Content-Length");
    if (req.has_header("Content-Length")) {
      const std::string length = req.get_header_value("Content-Length");
      // At most 18 digits keep std::stoull from overflowing, since 999999999999999999 fits in 64
      // bits. Signs and spaces, which stoull would accept, are ruled out by the digit check.
      if (length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos)
        return Refusal(400, "the Content-Length is not a number");
      if (std::stoull(length) > options.MaxBody)
        return Refusal(413, "the body is larger than " + std::to_string(options.MaxBody) + " bytes");
    }
    return std::nullopt;
  }

  // ---- the routes -------------------------------------------------------------------------------

  // Runs a command now or in its turn; waits for its answer unless the client prefers not to.
  Reply Operation(const httplib::Request& req, const std::string& name, const std::string& request,
                  bool http_status_from_result) {
    // These commands ignore Prefer: respond-async, as there is no task to point to.
    if (AnswersAtOnce(name)) {
      const std::string answer = command(request);
      return Reply{http_status_from_result ? OperationStatus(Json::parse(answer, nullptr, false)) : 200,
                   answer};
    }
    // Submit gives no task when it cannot take one more; the client is then told when to try
    // again, and nothing of its request has been run.
    std::shared_ptr<Task> task = operations.Submit(KindOf(name), request);
    if (task == nullptr) {
      Reply reply =
          Refusal(503, "the service is busy or stopping: too many operations wait; try again later");
      reply.Headers = {{"Retry-After", std::to_string(options.RetryAfter.count())}};
      return reply;
    }
    const std::string location = "/v1/tasks/" + task->Id;
    if (Prefers(req, "respond-async")) {
      Reply reply =
          JsonReply(202, Json{{"ok", true}, {"task", task->Id}, {"state", "queued"}, {"location", location}});
      reply.Headers = {{"Location", location}, {"Preference-Applied", "respond-async"}};
      return reply;
    }
    // The request's thread is held here until the task is done, so each waiting client occupies
    // one connection. Task names the finished work in a header, which lets the client look it up
    // again under /v1/tasks/.
    const Task done = operations.Wait(task);
    Reply reply{done.Refused              ? 503
                : http_status_from_result ? OperationStatus(Json::parse(done.Answer, nullptr, false))
                                          : 200,
                done.Answer};
    reply.Headers = {{"Quorvel-Task", task->Id}};
    return reply;
  }

  Reply Receipt(const httplib::Request& req, const std::string& body) {
    std::string error;
    std::optional<Json> receipt = ParseBody(body, error);
    if (!receipt) return Refusal(400, error);
    if (!receipt->is_object()) return Refusal(400, "the receipt must be a JSON object");
    if (req.has_header("Idempotency-Key")) {
      const std::string key = req.get_header_value("Idempotency-Key");
      if (!UsableKey(key))
        return Refusal(400, "the Idempotency-Key must be 1 to 64 letters, digits, '_', '-', '{' or '}'");
      const auto given = receipt->find("ExternalGuid");
      // An absent or empty ExternalGuid is filled from the key. One that is given must be a string
      // naming the same operation: "{12ab-34}" agrees with the key "12ab34", but "12AB34" does
      // not. A silent overwrite would register the receipt under an id the body did not ask for.
      if (given != receipt->end() &&
          !(given->is_string() &&
            (given->get<std::string>().empty() || CompactId(given->get<std::string>()) == CompactId(key))))
        return Refusal(400, "the receipt's ExternalGuid and its Idempotency-Key differ");
      (*receipt)["ExternalGuid"] = key;
    }
    Reply reply = Operation(req, "check", Json{{"command", "check"}, {"request", *receipt}}.dump(), true);
    // Only a finished success gets the receipt's location; a 202 answer keeps the Location of its
    // task.
    if (reply.Status == 200) {
      const Json answer = Json::parse(reply.Body, nullptr, false);
      const std::string id = answer.is_object() ? answer["result"].value("TransactionId", "") : "";
      if (!id.empty()) reply.Headers.emplace_back("Location", "/v1/receipts/" + id);
    }
    return reply;
  }

  Reply ReceiptState(const httplib::Request& req, const std::string& id) {
    if (!UsableKey(id)) return Refusal(404, "no receipt is called that");
    const std::string operation_id = CompactId(id);
    // Verification is not among the commands that answer at once, so it waits its turn and may
    // give a 202 or 503. The plain lookup below goes straight to the library and works while an
    // operation runs.
    if (req.get_param_value("verify") == "1")
      return Operation(req, "journal.verify",
                       Json{{"command", "journal.verify"}, {"operation_id", operation_id}}.dump(), false);
    const std::string answer =
        command(Json{{"command", "journal.get"}, {"operation_id", operation_id}}.dump());
    const Json parsed = Json::parse(answer, nullptr, false);
    // A journal that could not be read is kept apart from a receipt that is not there: 503 passes
    // on the library's answer, while 404 says that the lookup worked and found no row.
    if (!parsed.is_object() || !parsed.value("ok", false)) return Reply{503, answer};
    if (parsed["row"].is_null()) return Refusal(404, "the journal holds no receipt " + operation_id);
    return Reply{200, answer};
  }

  Reply TaskState(const std::string& id) {
    const std::shared_ptr<const Task> task = operations.Find(id);
    if (task == nullptr)
      return Refusal(404, "no task " + id.substr(0, 64) + " (finished tasks are kept for a while)");
    // The names are picked by the numeric value of Task::State, so their order must follow that
    // enum.
    static const char* const kStates[] = {"queued", "running", "done"};
    Json answer = {{"ok", true},
                   {"task", task->Id},
                   {"kind", task->Kind},
                   {"state", kStates[static_cast<int>(task->Now)]}};
    if (task->Now == Task::State::kDone) {
      const Json parsed = Json::parse(task->Answer, nullptr, false);
      // The HTTP status of this route is 200 for a known task; how the operation went stands in
      // "status" inside the body. Kinds "command" and "verify" report 200 here because their
      // routes do not derive a status from the result either.
      answer["status"] = task->Refused                                       ? 503
                         : task->Kind == "command" || task->Kind == "verify" ? 200
                                                                             : OperationStatus(parsed);
      answer["answer"] = parsed;
    }
    return JsonReply(200, answer);
  }

  Reply Command(const httplib::Request& req, const std::string& body) {
    // The export refuses what is not a command itself, in its own words; only the name is read here.
    std::string error;
    const std::optional<Json> parsed = ParseBody(body, error);
    std::string name;
    if (parsed && parsed->is_object() && parsed->contains("command") && (*parsed)["command"].is_string())
      name = (*parsed)["command"];
    // Without a usable name there is nothing to queue by, so the body goes to the export as it
    // came and its words are the answer. A named command is also passed on as the original text,
    // not as a new dump of the parsed tree.
    if (name.empty()) return Reply{200, command(body)};
    return Operation(req, name, body, false);
  }

  // The route's fixed name (for the metrics) and its answer.
  Reply Route(const httplib::Request& req, const std::string& body, std::string& route) {
    const std::string& path = req.path;
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool post = req.method == "POST";
    // The lambda gives nullopt when the method fits, so each route can return early with the 405
    // and its Allow header.
    const auto method = [&](bool allowed, const char* allow) -> std::optional<Reply> {
      if (allowed) return std::nullopt;
      Reply reply = Refusal(405, "use " + std::string(allow));
      reply.Headers = {{"Allow", allow}};
      return reply;
    };
    // It matches exactly one non-empty segment after the prefix: "/v1/tasks/7" fits, "/v1/tasks/"
    // and "/v1/tasks/7/x" do not.
    const auto under = [&](const std::string& prefix) {
      return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
             path.find('/', prefix.size()) == std::string::npos;
    };
    if (body.find('\0') != std::string::npos) return Refusal(400, "the body holds a NUL byte");
    route = path;
    if (path == "/healthz") {
      if (auto refused = method(get, "GET")) return *refused;
      return JsonReply(200, Json{{"ok", true}, {"service", "quorvel-service " QUORVEL_SERVICE_VERSION}});
    }
    if (IsStatusAsset(path)) {
      if (auto refused = method(get, "GET")) return *refused;
      const StatusAsset asset = StatusAssetFor(path);
      Reply reply{200, asset.Body, asset.Type};
      // With scripts and styles limited to 'self', browsers refuse inline ones, so the page's code
      // has to stay in files of its own.
      reply.Headers = {{"Content-Security-Policy",
                        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                        "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
                       {"X-Frame-Options", "DENY"},
                       {"Referrer-Policy", "no-referrer"}};
      return reply;
    }
    if (path == "/metrics") {
      if (auto refused = method(get, "GET")) return *refused;
      // Follow runs before Text so that what it adds to the metrics shows in this same scrape.
      exchange_times.Follow(command, metrics);
      return Reply{200, metrics.Text() + Scrape(command, operations.Waiting()),
                   "text/plain; version=0.0.4; charset=utf-8"};
    }
    if (path == "/v1/command") {
      if (auto refused = method(post, "POST")) return *refused;
      return Command(req, body);
    }
    if (path == "/v1/receipts") {
      if (auto refused = method(post, "POST")) return *refused;
      return Receipt(req, body);
    }
    if (under("/v1/receipts/")) {
      // The metrics get the pattern in place of the path; with real ids each receipt would open a
      // new series. Unknown paths share the name "other" for the same reason.
      route = "/v1/receipts/{id}";
      if (auto refused = method(get, "GET")) return *refused;
      return ReceiptState(req, path.substr(std::strlen("/v1/receipts/")));
    }
    if (path == "/v1/reports/x" || path == "/v1/reports/z") {
      if (auto refused = method(post, "POST")) return *refused;
      const std::string report = path.back() == 'x' ? "X" : "Z";
      return Operation(req, "report", Json{{"command", "report"}, {"report", report}}.dump(), true);
    }
    if (path == "/v1/cash") {
      if (auto refused = method(post, "POST")) return *refused;
      std::string error;
      std::optional<Json> cash = ParseBody(body, error);
      if (!cash) return Refusal(400, error);
      if (!cash->is_object()) return Refusal(400, "the cash operation must be a JSON object");
      // The remaining members go to the library as they are, so a "command" of the client's is
      // refused openly rather than overwritten by the line below.
      if (cash->contains("command")) return Refusal(400, "the cash operation takes no member \"command\"");
      (*cash)["command"] = "cash";
      return Operation(req, "cash", cash->dump(), true);
    }
    if (path == "/v1/connection") {
      if (auto refused = method(get, "GET")) return *refused;
      Json request = {{"command", "connect"}};
      if (req.get_param_value("reveal") == "1") request["reveal"] = true;
      return Operation(req, "connect", request.dump(), true);
    }
    if (under("/v1/tasks/")) {
      route = "/v1/tasks/{id}";
      if (auto refused = method(get, "GET")) return *refused;
      return TaskState(path.substr(std::strlen("/v1/tasks/")));
    }
    route = "other";
    return Refusal(404, "no route " + path.substr(0, 200) + " (see the README: Web and any-language hosts)");
  }

  void Respond(const httplib::Request& req, httplib::Response& res, const Reply& reply,
               const std::string& route, Clock::time_point started) {
    res.status = reply.Status;
    // A 204 must carry no content, so an empty one gets neither a body nor a Content-Type.
    if (!reply.Body.empty() || reply.Status != 204) res.set_content(reply.Body, reply.Type.c_str());
    for (const auto& [name, value] : reply.Headers) res.set_header(name.c_str(), value);
    // The headers are needed on refusals too, or a listed page's script could not read why it was
    // refused. The service's own origin needs none. Vary keeps a cache from giving one origin's
    // answer to another.
    if (req.has_header("Origin") && ListedOrigin(req.get_header_value("Origin"))) {
      res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
      res.set_header("Access-Control-Expose-Headers", "Location, Retry-After, Quorvel-Task");
      res.set_header("Vary", "Origin");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    metrics.Request(route, reply.Status, seconds);
  }

  // Before the body is read: the checks, and every request that carries no body.
  httplib::Server::HandlerResponse PreRouting(const httplib::Request& req, httplib::Response& res) {
    const auto started = Clock::now();
    if (std::optional<Reply> refused = Check(req)) {
      // What the client still sends of a refused request is never read.
      if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) t_close_after = true;
      Respond(req, res, *refused, "refused", started);
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool carries_body =
        req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    // Unhandled lets httplib read the body and then call WithBody. A POST without a Content-Length
    // has no body to wait for and is routed right here with an empty one.
    if (carries_body && req.has_header("Content-Length")) return httplib::Server::HandlerResponse::Unhandled;
    // httplib reads no body of other methods: one announced would be taken for the next request.
    if (!carries_body && req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")
      t_close_after = true;
    std::string route;
    const Reply reply = Route(req, "", route);
    Respond(req, res, reply, route, started);
    return httplib::Server::HandlerResponse::Handled;
  }

  void WithBody(const httplib::Request& req, httplib::Response& res) {
    // The time starts after the body has arrived, so a slow upload does not show in the request's
    // metrics.
    const auto started = Clock::now();
    std::string route;
    const Reply reply = Route(req, req.body, route);
    Respond(req, res, reply, route, started);
  }

  // The order of these members matters: operations is built from command and options, and its
  // callback uses metrics, so these must be declared before it. Destruction runs backwards, taking
  // the listener down first and leaving metrics in place until operations is gone.
  std::function<std::string(const std::string&)> command;
  Options options;
  Metrics metrics;
  ExchangeTimes exchange_times;
  Operations operations;
  Listener listener;
  // It is written by Bind and read by request threads without a lock, so it must be set before
  // Serve starts to accept.
  int bound_port = 0;
};

Service::Service(std::function<std::string(const std::string&)> command, Options options)
    : impl_(std::make_unique<Impl>(std::move(command), std::move(options))) {
  Impl& s = *impl_;
  httplib::Server& server = s.listener;
  // httplib takes ownership of the pool returned here. The limit is copied into the lambda, which
  // runs later, when listening starts.
  server.new_task_queue = [limit = s.options.Connections] { return new tools::ElasticPool(limit); };
  server.set_keep_alive_timeout(5);
  server.set_keep_alive_max_count(100);
  server.set_write_timeout(5, 0);
  server.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(s.options.ReadSilence).count(), 0);
  // This cap stands behind the Content-Length check in Check and covers the body as httplib reads
  // it.
  server.set_payload_max_length(s.options.MaxBody);
  server.set_tcp_nodelay(true);
  server.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
  server.set_pre_routing_handler(
      [&s](const httplib::Request& req, httplib::Response& res) { return s.PreRouting(req, res); });
  const auto with_body = [&s](const httplib::Request& req, httplib::Response& res) { s.WithBody(req, res); };
  // The pattern also matches line breaks, which a plain dot does not and a decoded path can
  // contain. Each path thus reaches Route, which gives its own 404 or 405.
  const std::string any = "[\\s\\S]*";
  server.Post(any, with_body);
  server.Put(any, with_body);
  server.Patch(any, with_body);
  server.Delete(any, with_body);
  // httplib's own refusals (a request line it cannot read, a body beyond the cap) in the same shape.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // An answer that already has a body comes from Respond and is left as it is.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const std::string text = res.status == 413   ? "the body is larger than the cap"
                                 : res.status == 414 ? "the request line is too long"
                                                     : "the request could not be read";
        res.set_content(Json{{"ok", false}, {"error", text}}.dump(), "application/json; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // The client gets a fixed text; what the exception says stays inside the service.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(R"({"ok":false,"error":"the service failed on this request"})",
                    "application/json; charset=utf-8");
  });
}

// The destructor is defined here because unique_ptr needs the complete Impl to delete it.
Service::~Service() = default;

void Service::Bind() {
  Impl& s = *impl_;
  in_addr address{};
  // The wildcard address is refused along with malformed text: the Host check compares against
  // this address, and a client would not name the wildcard. Host names are not resolved.
  if (inet_pton(AF_INET, s.options.Address.c_str(), &address) != 1 || address.s_addr == INADDR_ANY)
    throw std::runtime_error("the address to listen on must be one IPv4 address, not \"" + s.options.Address +
                             "\"");
  int bound = s.options.Port;
  // Port 0 lets the system choose a free port, which Port() reports afterwards. Both ways of
  // binding end in one value, with anything not positive meaning failure.
  if (bound == 0)
    bound = s.listener.bind_to_any_port(s.options.Address);
  else if (!s.listener.bind_to_port(s.options.Address, bound))
    bound = -1;
  if (bound <= 0)
    throw std::runtime_error("cannot listen on " + s.options.Address + ":" + std::to_string(s.options.Port) +
                             ": " + sockets::LastError());
  s.bound_port = bound;
}

int Service::Port() const {
  return impl_->bound_port;
}

// The call blocks until Stop ends the listener, and it needs a successful Bind before it.
void Service::Serve() {
  impl_->listener.listen_after_bind();
}

void Service::Stop(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  // Operations stop first, while connections still work, so requests waiting for a task can get
  // their answer. Stopping the listener makes the streams fail their waits, which would cut those
  // answers off. The interrupt calls the library directly, not through the queue that is being
  // stopped.
  s.operations.Stop(grace, [&s] { (void)s.command(R"({"command":"wait.interrupt"})"); });
  s.listener.stop();
}

}  // namespace quorvel::service
