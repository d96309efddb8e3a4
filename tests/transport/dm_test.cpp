/*
 * Exercises the TDM transport module over real loopback sockets, both for what a caller sees and
 * for what the peer and the log record. A test registers answers on a server, starts it, points
 * the module at it with Connect and then calls SendRequest. The outcome is read back from the
 * response, the transport error, the error list, the requests the server recorded and the log.
 * Where a canned answer is not enough, local helpers stand in: a port that refuses, a server that
 * drops a POST, a pipe in place of standard input, a thread with a small stack. Time limits are
 * checked against a steady clock, with room between the limit and the bound asserted.
 */
#include "transport/dm.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "model/text.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "test_server.hpp"
#include "transport/masking.hpp"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

// A port on 127.0.0.1 that is bound but not listening, so a connection to it is refused.
class RefusingPort {
 public:
  // The port in addr is zero, so bind lets the kernel pick a free one, and getsockname then reads
  // back which it was. The socket stays open for the life of the object, which keeps the port
  // taken, so no other program can start listening on it during a test.
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One log record, put together from the two text lines GetLog gives for it: method and message
// come from the first line, detail is the whole second line.
struct LoggedRecord {
  std::string method, message, detail;
};

// The records of the log's current table, in the order written.
std::vector<LoggedRecord> LoggedRecords(TKassaLog& log) {
  const std::vector<std::string> lines = log.GetLog(log.TableName());
  std::vector<LoggedRecord> records;
  // Lines are taken in pairs; a last line without a partner would be left out instead of being
  // read past the end.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    const std::string& head = lines[i];  // "dt - method - message"
    // For "T - IN - x - y" a is 1 and b is 6, so the method is the 2 characters from 4, "IN", and
    // the message is all from 9 on, "x - y". Further separators thus stay in the message. Both
    // separators must be present, and the date must not contain one.
    const size_t a = head.find(" - "), b = head.find(" - ", a + 3);
    records.push_back({head.substr(a + 3, b - a - 3), head.substr(b + 3), lines[i + 1]});
  }
  return records;
}

// The first line of the error list, or "" when it is empty: a case that went wrong is reported, not
// crashed on.
std::string FirstError(const TDM& dm) {
  const auto errors = dm.ErrorList();
  return errors.empty() ? std::string() : errors.front();
}

// Gives each test a module that writes to a log the test can read, and a plain HTTP server. The
// server is not started here, so a test can register its answers first.
class DMTest : public ::testing::Test {
 protected:
  void SetUp() override { log_->SetTable("TQuorvel"); }
  // A failed assertion leaves only this helper: the calling test is marked as failed but runs on.
  void StartAndConnect(std::string_view timeout = "3000") {
    server_.Start();
    ASSERT_TRUE(dm_.Connect(server_.BaseUrl(), timeout));
  }

  // The order of the members matters. The home comes first so that the log is created inside it,
  // and the log comes before the module that takes it. Destruction runs backwards, so the module
  // drops its kept connections before the server stops.
  testing::TempHome home_;
  std::shared_ptr<TKassaLog> log_ = std::make_shared<TKassaLog>();
  TestServer server_;
  TDM dm_{log_};
};

// Follows one POST from end to end. The token must reach the server as given, yet be masked
// wherever the log shows it: in the header, the request body and the answer's body.
TEST_F(DMTest, AnswerIsKeptAndBothSidesAreLogged) {
  server_.Answer("/api/v1/x/", 200, R"({"data":{"status":2},"kassaToken":"new-token"})");
  StartAndConnect();
  // Taken before the request, since SendRequest is expected to leave the module with a different
  // value.
  const std::string guid = dm_.MyGuid();
  const TRequestParameterList params{{"X-Kassa-Auth-Token", "tok-1", TParameterKind::Header, false},
                                     {"page", "2", TParameterKind::GetOrPost, false}};
  const TJson body = {{"operation", 1}, {"kassaToken", "tok-1"}};

  // The streamed part is evaluated only when the assertion fails, so front() is not called on the
  // empty list of a successful request.
  ASSERT_TRUE(dm_.SendRequest("/api/v1/x/", &params, &body, TRequestMethod::Post)) << dm_.ErrorList().front();

  EXPECT_EQ(dm_.TransportError(), "");
  EXPECT_TRUE(dm_.ErrorList().empty());
  EXPECT_EQ(dm_.Response().StatusCode, 200);
  EXPECT_EQ(dm_.Response().StatusText, "OK");
  EXPECT_EQ(dm_.Response().ContentType, "application/json");
  EXPECT_EQ(GetJsonValue(*dm_.ResponseJson(), "data.status", false), "2");
  EXPECT_NE(dm_.MyGuid(), guid);
  EXPECT_EQ(dm_.MyGuid().size(), 36u);

  const std::vector<testing::RecordedRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Method, "POST");
  EXPECT_EQ(seen[0].Target, "/api/v1/x/?page=2");
  // The exact text pins the order of the members too: "operation" stays ahead of "kassaToken", as
  // in the initializer and not as the alphabet would have it.
  EXPECT_EQ(seen[0].Body, R"({"operation":1,"kassaToken":"tok-1"})");
  EXPECT_EQ(httplib::detail::get_header_value(seen[0].Headers, "X-Kassa-Auth-Token", 0, ""),
            std::string("tok-1"));
  EXPECT_EQ(httplib::detail::get_header_value(seen[0].Headers, "Content-Type", 0, ""),
            std::string("application/json"));

  const std::vector<std::string> lines = log_->GetLog("LogApi_TQuorvel");
  // Three records of two lines each: the log's own start record at 0 and 1, the request at 2 and
  // 3, the answer at 4 and 5.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_THAT(lines[2], ::testing::EndsWith(R"( - POST - {"operation":1,"kassaToken":"***"})"));
  // The logged URL is the address without its query; each parameter follows on a line of its own
  // with its kind, ended by CR LF.
  EXPECT_EQ(lines[3], "URL: " + server_.BaseUrl() +
                          "/api/v1/x/\r\n[HEADER] X-Kassa-Auth-Token=***\r\n[GET/POST] page=2\r\n");
  EXPECT_THAT(lines[4], ::testing::EndsWith(R"( - IN - {"data":{"status":2},"kassaToken":"***"})"));
  EXPECT_EQ(lines[5], "HTTP 200");
}

// Runs one module through a table of peers, so that each case also starts from what the one before
// left behind. An answer of 404 or 401 counts as a success of the transport; a 5xx does not,
// because the request may have been acted on.
TEST_F(DMTest, TransportFailuresAndStatuses) {
  server_.Answer("/missing", 404, R"({"message":"not found"})");
  server_.Answer("/denied", 401, R"({"message":"token expired"})");
  server_.Answer("/error", 500, R"({"detail":"internal"})");
  server_.Answer("/gateway", 502, "<html>bad gateway</html>", "text/html");
  server_.Answer("/unavailable", 503, R"({"detail":"later"})");
  server_.Answer("/malformed", 200, R"({"data": [1, 2)");
  // Far longer than the 300 ms time-out used below, and longer than the 1500 ms each case may
  // take, so waiting for this answer to come would fail the test.
  server_.Hang("/hang", std::chrono::milliseconds(2000));
  server_.CloseConnection("/closed");
  server_.Start();
  const RefusingPort refusing;

  struct Case {
    const char* name;
    bool refused;
    const char* path;
    bool ok;
    const char* transport_error;
    const char* error_prefix;
    const char* log_detail;  // of the record that ends the exchange: "IN" when ok, else "FAIL"
  };
  // Two codes split the failures. 10005 is expected when no connection was made, so the request
  // cannot have arrived; 10006 when it was sent and its effect is unknown. A caller deciding
  // whether to repeat a request depends on that difference.
  const Case cases[] = {
      {"connection refused", true, "/x", false, "10005", "EHTTPConnectError: ", "10005"},
      {"404 is an answer", false, "/missing", true, "", nullptr, "HTTP 404"},
      {"401 is an answer", false, "/denied", true, "", nullptr, "HTTP 401"},
      {"500 may have been processed", false, "/error", false, "10006",
       "EHTTPServerError: 500 Internal Server Error", "10006 HTTP 500"},
      {"502 may have been processed", false, "/gateway", false, "10006", "EHTTPServerError: 502 Bad Gateway",
       "10006 HTTP 502"},
      {"503 may have been processed", false, "/unavailable", false, "10006",
       "EHTTPServerError: 503 Service Unavailable", "10006 HTTP 503"},
      {"malformed JSON is still an answer", false, "/malformed", true, "", nullptr, "HTTP 200"},
      {"read time-out", false, "/hang", false, "10006", "EHTTPTimeout: ", "10006"},
      {"closed after the headers", false, "/closed", false, "10006", "EHTTPReceiveError: ", "10006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dm_.Connect(c.refused ? refusing.Url() : server_.BaseUrl(), "300"));
    // Set after Connect, so it is SendRequest itself that has to clear it. ErrorCode must be empty
    // afterwards and the error list must hold nothing but this request's failure.
    dm_.AddErrorCode("stale");
    // The number of records so far is also the index of the next one. With 1 record before, the
    // request is records[1], its end is records[2], and the total must be 3.
    const size_t logged = LoggedRecords(*log_).size();
    const auto start = Clock::now();
    EXPECT_EQ(dm_.SendRequest(c.path, nullptr, nullptr, TRequestMethod::Get), c.ok);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(dm_.TransportError(), c.transport_error);
    EXPECT_EQ(dm_.ErrorCode(), "");
    if (c.error_prefix == nullptr) {
      EXPECT_TRUE(dm_.ErrorList().empty());
    } else {
      EXPECT_THAT(dm_.ErrorList(), ElementsAre(StartsWith(c.error_prefix)));
    }
    // The request's record, then one record of how it ended: the answer's status, or the failure as
    // the error list tells it.
    const std::vector<LoggedRecord> records = LoggedRecords(*log_);
    ASSERT_EQ(records.size(), logged + 2);
    EXPECT_EQ(records[logged].method, "GET");
    EXPECT_THAT(records[logged].detail, StartsWith("URL: "));
    const LoggedRecord& end = records.back();
    EXPECT_EQ(end.method, c.ok ? "IN" : "FAIL");
    EXPECT_EQ(end.detail, c.log_detail);
    if (!c.ok) {
      EXPECT_EQ(end.message, FirstError(dm_));
    }
  }
  // Malformed JSON is no transport failure: the parsed value is null while the raw text is kept as
  // it came, so a caller can still look at it.
  ASSERT_TRUE(dm_.Connect(server_.BaseUrl(), "300"));
  ASSERT_TRUE(dm_.SendRequest("/malformed", nullptr, nullptr, TRequestMethod::Get));
  EXPECT_TRUE(dm_.ResponseJson()->is_null());
  EXPECT_EQ(dm_.Response().Content, R"({"data": [1, 2)");
}

TEST_F(DMTest, ReadTimeOutIsTheLongestSilenceNotTheWholeExchange) {
  // Five pieces 120 ms apart. Each silence is well below the 300 ms time-out, but the whole takes
  // more than 500 ms, so a time-out applied to the total would break this request. It still ends
  // below 900 ms, three time-outs, where the limit on a whole exchange lies.
  server_.Slow("/slow", {"{\"a\":", "\"12345", "67890", "\"", "}"}, std::chrono::milliseconds(120));
  StartAndConnect("300");
  const auto start = Clock::now();
  ASSERT_TRUE(dm_.SendRequest("/slow", nullptr, nullptr, TRequestMethod::Get)) << dm_.ErrorList().front();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(dm_.Response().Content, R"({"a":"1234567890"})");
}

TEST_F(DMTest, DrippingPeerMeetsTheBoundOfTheWholeExchange) {
  // A byte well within every silence, for far longer than three time-outs.
  server_.Slow("/drip", std::vector<std::string>(200, "x"), std::chrono::milliseconds(20));
  // A time-out of 100 ms puts the limit on the whole exchange at three times that, 300 ms. The 200
  // pieces at 20 ms would take about 4 seconds, so ending within 1000 ms shows that the limit cut
  // the exchange off and not the end of the data.
  StartAndConnect("100");
  // A GET and a POST are both reported as 10006, since in either case the request had already gone
  // out.
  for (const TRequestMethod method : {TRequestMethod::Get, TRequestMethod::Post}) {
    SCOPED_TRACE(method == TRequestMethod::Get ? "GET" : "POST");
    const auto start = Clock::now();
    EXPECT_FALSE(dm_.SendRequest("/drip", nullptr, nullptr, method));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_THAT(dm_.ErrorList(), ElementsAre("EHTTPTimeout: the exchange did not end within 300 ms"));
    EXPECT_EQ(dm_.TransportError(), "10006");
  }
}

TEST_F(DMTest, ReusesTheConnectionForTheSameAddress) {
  server_.Answer("/ping", 200, "{}");
  StartAndConnect();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(dm_.SendRequest("/ping", nullptr, nullptr, TRequestMethod::Get));
  const std::vector<testing::RecordedRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // RemotePort is the client's end of the connection as the server sees it. A new connection would
  // come from another port while the old one is kept, so equal ports mean that the same connection
  // was used.
  EXPECT_EQ(seen[1].RemotePort, seen[0].RemotePort);
  EXPECT_EQ(seen[2].RemotePort, seen[0].RemotePort);
}

TEST_F(DMTest, RequestsShareTheKeptConnection) {
  server_.Answer("/ping", 200, "{}");
  StartAndConnect();
  const TJson body = {{"operation_id", "op-1"}};
  // GET and POST alternate on purpose: a change of method must neither open a new connection nor
  // let a body or its absence carry over from the request before.
  ASSERT_TRUE(dm_.SendRequest("/ping", nullptr, nullptr, TRequestMethod::Get));
  ASSERT_TRUE(dm_.SendRequest("/ping", nullptr, &body, TRequestMethod::Post));
  ASSERT_TRUE(dm_.SendRequest("/ping", nullptr, nullptr, TRequestMethod::Get));
  ASSERT_TRUE(dm_.SendRequest("/ping", nullptr, &body, TRequestMethod::Post));
  const std::vector<testing::RecordedRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 4u);
  // A login, a receipt's POST and its status polls: one connection, one handshake.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].RemotePort, seen[0].RemotePort) << i;
  EXPECT_EQ(seen[1].Body, body.dump());
  EXPECT_EQ(seen[3].Body, body.dump());
}

// A token renewal goes to the terminal between a login's check and the receipt: the service's kept
// connection outlives it, and so does the terminal's for the next renewal.
TEST_F(DMTest, TheServicesConnectionOutlivesAnExchangeWithTheTerminal) {
  server_.Answer("/ping", 200, "{}");
  // Declared before the module below, as the fixture's server is too, so both outlive it.
  TestServer terminal;
  terminal.Answer("/v3/refresh", 200, "{}");
  terminal.Start();
  server_.Start();
  // Gone before the servers, so that they need not wait for its kept connections to time out.
  TDM dm(log_);
  ASSERT_TRUE(dm.Connect(server_.BaseUrl(), "3000"));
  ASSERT_TRUE(dm.SendRequest("/ping", nullptr, nullptr, TRequestMethod::Get));
  // One renewal would show only that the service's connection survives. The second shows that the
  // terminal's connection was kept as well while the module was pointed at the service.
  for (int renewal = 0; renewal < 2; ++renewal) {
    ASSERT_TRUE(dm.Connect(terminal.BaseUrl(), "3000", TPeer::Terminal, false));
    ASSERT_TRUE(dm.SendRequest("/v3/refresh", nullptr, nullptr, TRequestMethod::Get));
    ASSERT_TRUE(dm.Connect(server_.BaseUrl(), "3000"));
    const TJson body = {{"operation_id", "op-1"}};
    ASSERT_TRUE(dm.SendRequest("/ping", nullptr, &body, TRequestMethod::Post));
  }
  const std::vector<testing::RecordedRequest> service = server_.Requests();
  // The opening GET and one POST for each of the two renewals.
  ASSERT_EQ(service.size(), 3u);
  for (const testing::RecordedRequest& r : service) EXPECT_EQ(r.RemotePort, service[0].RemotePort);
  const std::vector<testing::RecordedRequest> renewals = terminal.Requests();
  ASSERT_EQ(renewals.size(), 2u);
  EXPECT_EQ(renewals[1].RemotePort, renewals[0].RemotePort);
}

// A bare HTTP/1.1 server on 127.0.0.1 that keeps connections alive and answers every GET with "{}".
// It closes the connection right after reading a POST, without an answer: either every time, or only
// when the POST came on a connection that had already served a request.
class DroppingServer {
 public:
  enum class Drop { EveryPost, PostOnReusedConnection };
  struct Seen {
    int connection;  // 1 for the first connection accepted, and so on
    std::string method;
  };

  // The socket is already listening when the thread starts, so a client that connects right after
  // construction waits in the queue and is not refused. Port zero again leaves the choice to the
  // kernel. A failure throws, as a test cannot go on without the server.
  explicit DroppingServer(Drop drop) : drop_(drop) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 8) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The steps depend on their order. Shutting the listener down makes accept4 fail, which ends
  // Serve; after that join no connection can be added. Shutting the open sockets down wakes
  // threads blocked in recv. The listener's descriptor is closed last, so its number cannot be
  // reused while Serve may still be using it.
  ~DroppingServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    {
      // The lock must be given up before the joins that follow: each connection's thread takes it
      // once more to remove and close its socket, and would otherwise wait for ever.
      std::lock_guard lock(mutex_);
      // Shutdown only, as the connection's own thread does the closing. A descriptor still in the
      // list has not been closed yet, since removal and close happen under this same lock.
      for (const int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connections_) t.join();
    close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // One thread per connection: the client may hold an idle connection while it opens another.
  void Serve() {
    for (int connection = 1;; ++connection) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // Any failure of accept4 ends the loop; the destructor relies on this to stop the thread.
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd, connection] {
        ServeConnection(fd, connection);
        // Removal and close form one step under the lock. Otherwise the destructor could shut down
        // a number that had already been closed and handed to something else.
        std::lock_guard closing(mutex_);
        std::erase(open_, fd);
        close(fd);
      });
    }
  }

  // Reads one request after another from the connection. Returning is how it drops the client,
  // because the caller then closes the socket. The buffer lives across requests, since one recv
  // may deliver the end of one and the start of the next.
  void ServeConnection(int fd, int connection) {
    std::string buffer;
    for (int served = 0;; ++served) {
      size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!Receive(fd, buffer)) return;
      }
      const std::string head = buffer.substr(0, head_end);
      size_t body_size = 0;
      // The name is searched for in a lowercase copy, as header names ignore case, and the number
      // is read from the original at the same offset. The searched text is 17 characters long, so
      // "\r\nContent-Length: 23" leaves " 23", and stoul skips the space. Without the header the
      // body counts as empty.
      if (const size_t at = AsciiLower(head).find("\r\ncontent-length:"); at != std::string::npos)
        body_size = std::stoul(head.substr(at + 17));
      // The 4 is the blank line that ends the head. The body has to be read in full before the
      // drop, so that the POST counts as received.
      while (buffer.size() < head_end + 4 + body_size) {
        if (!Receive(fd, buffer)) return;
      }
      buffer.erase(0, head_end + 4 + body_size);
      const std::string method = head.substr(0, head.find(' '));
      {
        // Recorded before the answer or the drop, so a client that has seen how its request ended
        // can rely on finding it in the list.
        std::lock_guard lock(mutex_);
        seen_.push_back({connection, method});
      }
      // served is 0 for the first request of a connection. A POST after two GETs has served at 2
      // and is dropped in both modes; a POST that opens a connection is dropped only under
      // EveryPost.
      if (method == "POST" && (drop_ == Drop::EveryPost || served > 0)) return;
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
      // MSG_NOSIGNAL turns a write to a connection the client has closed into an error; without it
      // SIGPIPE would end the whole test program.
      if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
    }
  }

  // False both when the peer closed the connection (0) and on an error (negative); the caller
  // gives up on the connection in either case.
  static bool Receive(int fd, std::string& buffer) {
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  Drop drop_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards open_, seen_ and the adding to connections_. The destructor walks connections_ without
  // it, which works because Serve has ended by then.
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::vector<Seen> seen_;
};

// A POST rides the connection its login kept; a server that reads it and closes the connection without
// an answer gets it once: libcurl's resend on a new connection is refused, and the request counts as
// one that may have been processed.
TEST(DMSendsOnce, APostOnTheKeptConnectionLeavesAtMostOnce) {
  testing::TempHome home;
  // The two modes catch a resend in different ways. Under EveryPost it would show up as a further
  // request. Under PostOnReusedConnection it would come first on a new connection, get an answer
  // and turn the expected failure into a success.
  for (const DroppingServer::Drop drop :
       {DroppingServer::Drop::EveryPost, DroppingServer::Drop::PostOnReusedConnection}) {
    SCOPED_TRACE(drop == DroppingServer::Drop::EveryPost ? "every POST dropped" : "reused POST dropped");
    DroppingServer server(drop);
    // Declared after the server, so its kept connection is gone before the server shuts down.
    TDM dm;
    ASSERT_TRUE(dm.Connect(server.Url(), "3000"));
    // The GETs open the connection and leave it in use, so the POST does not start on a fresh one.
    ASSERT_TRUE(dm.SendRequest("/api/v1/shift/get-shift-list/", nullptr, nullptr, TRequestMethod::Get));
    ASSERT_TRUE(dm.SendRequest("/api/v1/receipt/status/", nullptr, nullptr, TRequestMethod::Get));
    const TJson body = {{"operation_id", "op-1"}};
    EXPECT_FALSE(dm.SendRequest("/api/v1/receipt/create_new_receipt/", nullptr, &body, TRequestMethod::Post));
    EXPECT_EQ(dm.TransportError(), "10006");
    ASSERT_FALSE(dm.ErrorList().empty());
    EXPECT_THAT(dm.ErrorList().front(), StartsWith("EHTTPReceiveError: "));

    const std::vector<DroppingServer::Seen> seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u) << "the POST was sent again";
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[2].method, "POST");
    for (const DroppingServer::Seen& s : seen) EXPECT_EQ(s.connection, 1);
  }
}

// Checks that text from outside stays a value: in a path segment, in a query and in a header it
// must not add a segment, a parameter or a header line.
TEST_F(DMTest, ValuesCannotReshapeTheRequest) {
  server_.Answer(R"(/.*)", 200, "{}");
  server_.Start();
  // The base address may carry a path of its own; the resource path goes below it.
  ASSERT_TRUE(dm_.Connect(server_.BaseUrl() + "/svc/", "3000"));
  // The values hold characters that would end the path or start an escape, the two dot segments
  // that URL handling would fold away, and text beyond ASCII.
  for (const std::string value : {"a/b?c#d", "..", ".", "x y{z}%", "Кафе"}) {
    SCOPED_TRACE(value);
    const TRequestParameterList params{{"id", value, TParameterKind::UrlSegment, false},
                                       {"q", "x&admin=1 #", TParameterKind::GetOrPost, false}};
    ASSERT_TRUE(dm_.SendRequest("/item/{id}/end?fixed=1", &params, nullptr, TRequestMethod::Get))
        << dm_.ErrorList().front();
    const testing::RecordedRequest seen = server_.Requests().back();
    // The value is the one segment between "item" and "end", and a plain one, not "." or "..".
    const std::string path = seen.Target.substr(0, seen.Target.find('?'));
    ASSERT_THAT(path, StartsWith("/svc/item/"));
    ASSERT_THAT(path, ::testing::EndsWith("/end"));
    // "/svc/item/" is 10 characters and "/end" is 4. For "/svc/item/abc/end", 17 long, this takes
    // 17 - 14 = 3 characters from 10 on: "abc".
    const std::string segment = path.substr(10, path.size() - 14);
    EXPECT_EQ(segment.find('/'), std::string::npos);
    EXPECT_NE(segment, ".");
    EXPECT_NE(segment, "..");
    // Decoding must give the value back unchanged, so ".." has to have travelled escaped. With
    // false a "+" is left alone, as it means a space only in a query.
    EXPECT_EQ(httplib::detail::decode_url(segment, false), value);
    // The parameter fixed in the path and the one passed in the list both arrive, and "&admin=1"
    // remains part of the value of q.
    EXPECT_EQ(seen.Params, (httplib::Params{{"fixed", "1"}, {"q", "x&admin=1 #"}}));
  }
  const size_t sent = server_.Requests().size();

  // A header value with a line break would smuggle in a header of its own, a query name with "=" a
  // parameter of its own: nothing is sent.
  const TRequestParameterList evil[] = {
      {{"X-Kassa-Auth-Token", "tok\r\nX-Evil: 1", TParameterKind::Header, false}},
      {{"X-Kassa-Auth-Token", "tok\nX-Evil: 1", TParameterKind::Header, false}},
      {{"admin=1&q", "x", TParameterKind::GetOrPost, false}},
  };
  const size_t logged = LoggedRecords(*log_).size();
  for (const TRequestParameterList& params : evil) {
    EXPECT_FALSE(dm_.SendRequest("/item/1", &params, nullptr, TRequestMethod::Get));
    // Refused before any exchange began, so there is no transport code, only a line in the error
    // list.
    EXPECT_EQ(dm_.TransportError(), "");
    EXPECT_THAT(dm_.ErrorList(), ElementsAre(StartsWith("EHTTPRequestError: ")));
  }
  EXPECT_EQ(server_.Requests().size(), sent);
  EXPECT_EQ(LoggedRecords(*log_).size(), logged);  // nor logged: no request, so no failure of one
}

// Puts a pipe holding data where standard input was, for the life of the object. The write end stays
// open, so a reader of standard input would block until Release closes it.
class StdinWithData {
 public:
  // The data is written before anybody reads, so it has to fit into the pipe's buffer or the write
  // would block. After dup2 standard input is the sole read end, and saved_ keeps the former one
  // to be put back later.
  explicit StdinWithData(std::string_view data) {
    saved_ = dup(STDIN_FILENO);
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    if (write(ends[1], data.data(), data.size()) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("write");
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    writer_ = ends[1];
  }
  ~StdinWithData() {
    Release();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  // Ends the data with end-of-file; true when it was still open.
  bool Release() {
    // Release may come from another thread and comes once more from the destructor. Setting
    // writer_ to -1 makes the later call do nothing, where a second close could hit a descriptor
    // opened in the meantime.
    std::lock_guard lock(mutex_);
    if (writer_ < 0) return false;
    close(writer_);
    writer_ = -1;
    return true;
  }

 private:
  std::mutex mutex_;
  int saved_ = -1;
  int writer_ = -1;
};

// libcurl reads a POST body from standard input when it is told neither the data nor another
// source. The pipe offers data and no end, so such a request would hang; the watchdog then closes
// the pipe, so the test fails instead of stalling.
TEST_F(DMTest, PostWithoutBodySendsAnEmptyBodyWhateverStandardInputHolds) {
  server_.Answer("/api/v1/shift/manual-close-shift/", 200, "{}");
  StartAndConnect();
  StdinWithData stdin_data("operator=1&note=from+stdin");
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool released_by_watchdog = false;
  std::thread watchdog([&] {
    // Only a request that reads standard input is still running when this wakes up.
    std::unique_lock lock(mutex);
    // Testing done under the lock covers a request that finished before the wait began. The 2
    // seconds lie below the 3000 ms time-out of the connection, so a request stuck on standard
    // input is noticed before it times out.
    if (done_cv.wait_for(lock, std::chrono::seconds(2), [&] { return done; })) return;
    released_by_watchdog = stdin_data.Release();
  });
  const bool sent =
      dm_.SendRequest("/api/v1/shift/manual-close-shift/", nullptr, nullptr, TRequestMethod::Post);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_cv.notify_all();
  // Joined before released_by_watchdog is read, which makes the plain bool fit to read here, and
  // before stdin_data and the variables the thread refers to go away.
  watchdog.join();

  EXPECT_TRUE(sent) << dm_.ErrorList().front();
  EXPECT_FALSE(released_by_watchdog) << "the request waited for standard input";
  const std::vector<testing::RecordedRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Method, "POST");
  EXPECT_EQ(seen[0].Body, "");
  // An empty body still has to be announced with a length of 0; a chunked transfer would leave its
  // size open.
  EXPECT_EQ(httplib::detail::get_header_value(seen[0].Headers, "Content-Length", 0, ""), std::string("0"));
  EXPECT_FALSE(seen[0].Headers.count("Transfer-Encoding"));
}

TEST_F(DMTest, TimeOutTextThatIsNoPositiveWholeNumberMeansFiveSeconds) {
  // Trailing characters, zero, a negative number and one too large for the range all fall back to
  // 5000 ms; "250" is taken as it stands.
  const std::pair<const char*, int> cases[] = {{"", 5000},   {"abc", 5000}, {"12x", 5000},        {"0", 5000},
                                               {"-5", 5000}, {"250", 250},  {"99999999999", 5000}};
  for (const auto& [text, ms] : cases) {
    dm_.AddError("old line");
    // Nothing is sent here, so no server is needed at the address. Connect succeeds on the
    // settings alone and clears the old line from the error list.
    ASSERT_TRUE(dm_.Connect("http://127.0.0.1:1", text));
    EXPECT_EQ(dm_.Timeout(), std::chrono::milliseconds(ms)) << text;
    EXPECT_TRUE(dm_.ErrorList().empty());
  }
}

TEST_F(DMTest, LargeAnswerIsKeptWholeAndLoggedMaskedThenCut) {
  // The content keeps the bytes as they came; only the JSON reading repairs them. The log keeps the
  // start of the masked text: a secret whose value straddles the cut shows none of it.
  std::string large = std::string(R"({"token":"hidden","blob":")") + "\xff\xfe";
  const std::string before_secret = R"(","refreshToken":")";
  // Fills up with "z" so that the secret's value starts exactly 8 bytes before the limit. Cutting
  // the text before masking it would therefore leave "STRADDLI" in the log.
  large += std::string(kLogTextLimit - 8 - large.size() - before_secret.size(), 'z') + before_secret;
  ASSERT_EQ(large.size(), kLogTextLimit - 8);
  large += R"(STRADDLING-SECRET","blob2":")" + std::string(12u << 20, 'y') + "\"}";
  server_.Answer("/large", 200, large);
  StartAndConnect();
  ASSERT_TRUE(dm_.SendRequest("/large", nullptr, nullptr, TRequestMethod::Get));
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of more than 12 MiB.
  EXPECT_TRUE(dm_.Response().Content == large);

  const std::vector<LoggedRecord> records = LoggedRecords(*log_);
  ASSERT_EQ(records.back().method, "IN");
  const std::string& logged = records.back().message;
  const std::string masked = MaskJsonSecrets(large);
  // Each value becomes three asterisks: "hidden" shrinks from 6 to 3 characters and
  // "STRADDLING-SECRET" from 17 to 3, which makes 3 and 14 fewer.
  EXPECT_EQ(masked.size(), large.size() - 3 - 14);
  EXPECT_THAT(logged, StartsWith(std::string(R"({"token":"***","blob":")") + "\xff\xfezzz"));
  EXPECT_THAT(logged, HasSubstr(R"(","refreshToken":"***",)"));
  EXPECT_THAT(logged, ::testing::Not(HasSubstr("STRADDL")));
  // Behind the cut comes a marker with the length of the whole masked text, so a reader of the log
  // can tell how much is absent.
  EXPECT_EQ(logged.substr(kLogTextLimit), std::string(kLogCutMarker) + std::to_string(masked.size()) + "]");
  EXPECT_EQ(logged.substr(0, kLogTextLimit), masked.substr(0, kLogTextLimit));
}

// Runs work on a thread with a small stack, as a host's worker thread may have.
void RunOnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256u << 10);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The thread gets the address of work, not a copy. That holds because pthread_join waits for the
  // thread before this function returns. The lambda captures nothing and so converts to the plain
  // function pointer pthread_create needs.
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(DMTest, DeeplyNestedAnswerIsMalformedAndHarmless) {
  // 40960 levels on a stack of 256 KiB leave about 6 bytes for each, less than any function call
  // needs. Code that calls itself once for each level would overrun the stack.
  const size_t depth = 40u << 10;
  server_.Answer("/deep", 200,
                 R"({"code":"ok","data":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
  StartAndConnect();
  ASSERT_TRUE(dm_.SendRequest("/deep", nullptr, nullptr, TRequestMethod::Get));
  // The JSON is fetched, searched and given up on the small stack, since releasing a deep tree can
  // recurse just as reading it can. The answer as a whole counts as malformed, so even "code",
  // which stands before the nesting, reads as empty.
  RunOnSmallStack([this] {
    const std::shared_ptr<const TJson> json = dm_.ResponseJson();
    EXPECT_TRUE(json->is_null());
    EXPECT_EQ(GetJsonValue(*json, "code", true), "");
  });
}

// Like DMTest but over HTTPS and with a module that is given no log. The module again comes last,
// so it goes before the server.
class DMHttpsTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  TestServer server_{TestServer::Scheme::Https};
  TDM dm_;
};

TEST_F(DMHttpsTest, CertificatesAreCheckedUnlessTheConnectionSaysOtherwise) {
  server_.Answer("/v2/deviceinfo", 200, R"({"ok":true})");
  server_.Start();

  ASSERT_TRUE(dm_.Connect(server_.BaseUrl(), "2000"));
  EXPECT_FALSE(dm_.SendRequest("/v2/deviceinfo", nullptr, nullptr, TRequestMethod::Get));
  EXPECT_EQ(dm_.TransportError(), "10005");
  EXPECT_THAT(dm_.ErrorList(), ElementsAre(StartsWith("ECertificateError: ")));
  // The handshake fails before any HTTP is sent, so the server has no request to record.
  EXPECT_TRUE(server_.Requests().empty());

  // Only the terminal may have its certificate taken unchecked.
  ASSERT_TRUE(dm_.Connect(server_.BaseUrl(), "2000", TPeer::Outside, false));
  EXPECT_FALSE(dm_.SendRequest("/v2/deviceinfo", nullptr, nullptr, TRequestMethod::Get));
  EXPECT_THAT(dm_.ErrorList(), ElementsAre(StartsWith("ECertificateError: ")));

  ASSERT_TRUE(dm_.Connect(server_.BaseUrl(), "2000", TPeer::Terminal, false));
  EXPECT_TRUE(dm_.SendRequest("/v2/deviceinfo", nullptr, nullptr, TRequestMethod::Get));

  // The switch holds for one connection only.
  ASSERT_TRUE(dm_.Connect(server_.BaseUrl(), "2000"));
  // Had the unchecked connection from the terminal's exchange been reused here, this request would
  // have passed without a look at the certificate.
  EXPECT_FALSE(dm_.SendRequest("/v2/deviceinfo", nullptr, nullptr, TRequestMethod::Get));
  EXPECT_EQ(dm_.TransportError(), "10005");

  // Takes effect on the next request without another Connect: the same address is now accepted.
  dm_.SetTrustedCertificates(server_.CertificatePem());
  EXPECT_TRUE(dm_.SendRequest("/v2/deviceinfo", nullptr, nullptr, TRequestMethod::Get))
      << dm_.ErrorList().front();
  // Of the five requests two arrived: the terminal's unchecked one and the one after the
  // certificate was added.
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// A certificate the client trusts is still refused for a service it was not made for: the name it
// carries must be the address's. Only the terminal, whose certificate is never checked, is reached.
TEST(DMHttpsName, TheServicesCertificateMustNameItsAddress) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;  // what the certificate names
    std::vector<std::string> hosts;
    TPeer peer;
    bool verify;
    bool reached;
  };
  const Case cases[] = {
      {"the service, its own address", {"127.0.0.1"}, {}, TPeer::Outside, true, true},
      {"the service, another name", {}, {"kassa.example"}, TPeer::Outside, true, false},
      {"the service, another address", {"127.0.0.2"}, {"localhost"}, TPeer::Outside, true, false},
      {"the terminal, another name", {}, {"kassa.example"}, TPeer::Terminal, false, true},
  };
  testing::TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(TestServer::Scheme::Https, c.addresses, c.hosts);
    server.Answer("/v2/deviceinfo", 200, R"({"ok":true})");
    server.Start();
    TDM dm;
    // The certificate is accepted as an authority in each case, so a refusal can come only from
    // the name it carries.
    dm.SetTrustedCertificates(server.CertificatePem());
    ASSERT_TRUE(dm.Connect(server.BaseUrl(), "2000", c.peer, c.verify));
    EXPECT_EQ(dm.SendRequest("/v2/deviceinfo", nullptr, nullptr, TRequestMethod::Get), c.reached);
    if (c.reached) {
      EXPECT_EQ(server.Requests().size(), 1u);
    } else {
      EXPECT_EQ(dm.TransportError(), "10005");
      EXPECT_THAT(dm.ErrorList(), ElementsAre(StartsWith("ECertificateError: ")));
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

TEST(DMProxy, OnlyTheOutsideServicesGoThroughTheProxyVariablesName) {
  testing::TempHome home;
  TestServer proxy, peer;
  // The pattern takes any target, because a client talking to a proxy sends the full URL instead
  // of a path.
  proxy.Answer(R"(.*)", 200, R"({"via":"proxy"})");
  peer.Answer("/ping", 200, R"({"via":"peer"})");
  proxy.Start();
  peer.Start();
  const auto env = testing::ScopedEnv::HttpProxy(proxy.BaseUrl());
  struct Case {
    const char* name;
    TPeer peer;
    std::optional<std::string> no_proxy;
    bool via_proxy;
  };
  const Case cases[] = {
      {"service", TPeer::Outside, std::nullopt, true},
      {"terminal", TPeer::Terminal, std::nullopt, false},
      {"service named in no_proxy", TPeer::Outside, "127.0.0.1", false},
      {"service again", TPeer::Outside, std::nullopt, true},
      {"terminal again, as the shared module goes back and forth", TPeer::Terminal, std::nullopt, false},
  };
  // One module serves all the cases, so the way to the peer has to be chosen anew for each one; a
  // choice kept from an earlier exchange would show up in the later rows.
  TDM dm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before Connect and SendRequest and limited to this round, so a value ends with its case.
    const testing::ScopedEnv no_proxy({{"no_proxy", c.no_proxy}});
    const size_t to_proxy = proxy.Requests().size();
    const size_t to_peer = peer.Requests().size();
    ASSERT_TRUE(dm.Connect(peer.BaseUrl(), "2000", c.peer));
    ASSERT_TRUE(dm.SendRequest("/ping", nullptr, nullptr, TRequestMethod::Get)) << dm.ErrorList().front();
    EXPECT_EQ(dm.Response().Content, c.via_proxy ? R"({"via":"proxy"})" : R"({"via":"peer"})");
    // Both counts are checked: the request must have come to one server and must not have touched
    // the other.
    EXPECT_EQ(proxy.Requests().size(), to_proxy + (c.via_proxy ? 1 : 0));
    EXPECT_EQ(peer.Requests().size(), to_peer + (c.via_proxy ? 0 : 1));
    if (c.via_proxy && !proxy.Requests().empty()) {
      EXPECT_EQ(proxy.Requests().back().Target, peer.BaseUrl() + "/ping");
    }
  }
}

TEST(DMWithoutLog, ExchangesWorkWhenTheLogFolderCannotBeMade) {
  testing::TempHome home;
  const std::filesystem::path blocker = home.Path() / "blocker";
  // An ordinary file stands where the log's parent folder would be, so no folder can be created
  // below it. The variable has to be set before the log is constructed, as that is when the log
  // tries to connect.
  std::ofstream(blocker) << "x";
  setenv("XDG_DOCUMENTS_DIR", blocker.c_str(), 1);
  auto log = std::make_shared<TKassaLog>();
  ASSERT_FALSE(log->Connected());
  log->SetTable("TQuorvel");
  TestServer server;
  server.Answer("/ping", 200, R"({"pong":1})");
  server.Start();
  TDM dm(log);
  ASSERT_TRUE(dm.Connect(server.BaseUrl(), "2000"));
  EXPECT_TRUE(dm.SendRequest("/ping", nullptr, nullptr, TRequestMethod::Get));
  EXPECT_EQ(dm.Response().Content, R"({"pong":1})");
}

TEST_F(DMTest, TwoThreadsMayShareTheModule) {
  server_.Answer("/ping", 200, R"({"pong":1})");
  StartAndConnect();
  // Each thread also reads the error list and the response while the other may be in the middle of
  // an exchange. Their contents are not compared, since they may belong to either thread's
  // request.
  auto run = [this] {
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(dm_.SendRequest("/ping", nullptr, nullptr, TRequestMethod::Get));
      dm_.ErrorList();
      dm_.Response();
    }
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  EXPECT_EQ(server_.Requests().size(), 10u);
}

// The worst moment to die: the host is killed the instant its receipt reaches the service, while the
// log still has a backlog to write. What it sent is in the file all the same.
TEST(DMLog, PostIsInTheFileBeforeItLeaves) {
  testing::TempHome home;
  // The child forks before any thread runs here, so it may start threads of its own.
  int port_pipe[2];
  ASSERT_EQ(::pipe(port_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::close(port_pipe[1]);
    int port = 0;
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port) ::_exit(2);
    auto log = std::make_shared<TKassaLog>();
    log->SetTable("TQuorvel");
    const std::string backlog(2u << 20, 'b');
    // Six records of 2 MiB each give the log about 12 MiB to write, so the POST's record has to
    // get to the file behind all of that before the request may leave.
    for (int i = 0; i < 6; ++i) log->AddLogApi("IN", "backlog " + std::to_string(i), backlog);
    TDM dm(log);
    dm.Connect("http://127.0.0.1:" + std::to_string(port), "10000");
    const TJson body = {{"operation_id", "ЧЕК-1"}};
    dm.SendRequest("/api/v1/receipt/", nullptr, &body, TRequestMethod::Post);
    ::_exit(0);  // only when the service answered
  }
  ::close(port_pipe[0]);
  TestServer server;
  // The child is killed from inside the handler, before the answer is sent. SIGKILL cannot be
  // caught, so no destructor or late flush in the child can add to the file afterwards.
  server.Server().Post("/api/v1/receipt/", [child](const httplib::Request&, httplib::Response& res) {
    ::kill(child, SIGKILL);
    res.set_content("{}", "application/json");
  });
  server.Start();
  const int port = server.Port();
  ASSERT_EQ(::write(port_pipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(port_pipe[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An ordinary exit would mean that the child got past its request without being killed, and the
  // log would then prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed at the request";

  TKassaLog reader;
  const std::vector<std::string> lines = reader.GetLog("LogApi_TQuorvel");
  // One start record, six of backlog and one request make 8 records, 16 lines; the request's are
  // the last two, 14 and 15.
  ASSERT_EQ(lines.size(), 2u * 8);  // the start line, the backlog and the request, nothing after it
  EXPECT_THAT(lines[14], ::testing::EndsWith(" - POST - {\"operation_id\":\"ЧЕК-1\"}"));
  EXPECT_THAT(lines[15], HasSubstr("/api/v1/receipt/"));
}

// Reads every file of the log folder as bytes: the database, and its journal if one is left.
std::string AllLogBytes(const std::filesystem::path& folder) {
  std::string bytes;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  return bytes;
}

// Sends a marked value under each secret and personal name through every kind of place a request
// has, gets them echoed back, and then searches the log files for the marker.
TEST(DMSecrets, NoSecretValueEverReachesTheLogFile) {
  testing::TempHome home;
  TestServer server;
  std::vector<std::string> secrets;
  TRequestParameterList headers, query;
  TJson body = TJson::object();
  TJson echo = {{"data", TJson::object()}};
  std::string url = "/echo/{token}?note=VISIBLE-MARKER";
  std::vector<std::string> names(SecretNames.begin(), SecretNames.end());
  names.insert(names.end(), PersonalDataNames.begin(), PersonalDataNames.end());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // The index makes each value unique, as in "S3CRET0-" followed by the first name. The letter
    // added below tells where a leaked value came from: q for the query list, b for the body, e
    // for the echo, u for the URL.
    const std::string value = "S3CRET" + std::to_string(i) + "-" + name;
    secrets.push_back(value);
    headers.push_back({name, value, TParameterKind::Header, false});
    query.push_back({name, value + "q", TParameterKind::GetOrPost, true});
    body[name] = value + "b";
    echo["data"][name] = value + "e";
    url += "&" + name + "=" + value + "u";
  }
  query.push_back({"token", "S3CRET-segment", TParameterKind::UrlSegment, false});
  echo["count"] = 4242424242;
  // A secret may be a number and not a string. It differs from the visible count in the last digit
  // alone, so finding one in the log cannot be mistaken for the other.
  echo["pwd"] = 4242424243;
  server.Server().Get(R"(/echo/.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(echo.dump(), "application/json");
  });
  server.Server().Post(R"(/echo/.*)", [&](const httplib::Request&, httplib::Response& res) {
    // The same answer as for GET but indented, so masking has to cope with white space between a
    // name and its value.
    res.set_content(echo.dump(2), "application/json");
  });
  server.Start();

  const std::filesystem::path folder = TKassaLog::GetPath();
  {
    // The block ends the module and then the log before the files are read, so the search does not
    // run while this log is still open.
    auto log = std::make_shared<TKassaLog>();
    log->SetTable("TQuorvel");
    TDM dm(log);
    ASSERT_TRUE(dm.Connect(server.BaseUrl(), "2000"));
    ASSERT_TRUE(dm.SendRequest(url, &headers, &body, TRequestMethod::Post)) << dm.ErrorList().front();
    ASSERT_TRUE(dm.SendRequest(url, &query, nullptr, TRequestMethod::Get)) << dm.ErrorList().front();
    // Here the body is ready-made indented text and not a JSON value, and in the next request it
    // is the value of a Body parameter with a harmless name. Masking has to look inside both.
    ASSERT_TRUE(dm.SendRequest(url, nullptr, nullptr, TRequestMethod::Post, body.dump(4)));
    const TRequestParameterList as_body{{"payload", body.dump(), TParameterKind::Body, false}};
    ASSERT_TRUE(dm.SendRequest(url, &as_body, nullptr, TRequestMethod::Post));
  }
  const std::string bytes = AllLogBytes(folder);
  EXPECT_THAT(bytes, HasSubstr("VISIBLE-MARKER"));  // the search does see logged text
  EXPECT_THAT(bytes, HasSubstr("4242424242"));
  EXPECT_THAT(bytes, ::testing::Not(HasSubstr("4242424243")));
  EXPECT_THAT(bytes, ::testing::Not(HasSubstr("S3CRET")));
  for (const std::string& secret : secrets) EXPECT_THAT(bytes, ::testing::Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace quorvel
