// A loopback HTTP or HTTPS server for tests, on 127.0.0.1 and a port the system picks. HTTPS uses a
// self-signed certificate made when the server is built; nothing secret is kept on disk.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

// What the server saw of one request.
struct RecordedRequest {
  std::string Method;
  std::string Target;  // path and query as sent, still percent-encoded
  std::string Path;    // decoded path
  httplib::Headers Headers;
  httplib::Params Params;  // decoded query parameters
  std::string Body;
  int RemotePort = 0;  // tells connections apart
};

class TestServer {
 public:
  enum class Scheme { Http, Https };

  explicit TestServer(Scheme scheme = Scheme::Http);
  // A server whose certificate names only these addresses and host names.
  TestServer(Scheme scheme, std::vector<std::string> IpAddresses, std::vector<std::string> DnsNames);
  // Releases handlers that hang, then stops and joins the server.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Add handlers here before Start; the canned ones below cover most tests.
  httplib::Server& Server() { return *server_; }
  void Start();

  int Port() const { return port_; }
  std::string BaseUrl() const;
  // The certificate of an HTTPS server, the only one a client must trust to reach it.
  const std::string& CertificatePem() const { return certificate_pem_; }

  // Canned handlers for GET and POST of path; the requests they serve are recorded.
  void Answer(const std::string& path, int status, std::string body,
              std::string content_type = "application/json");
  // Answers after the delay (or at once when the server stops).
  void Hang(const std::string& path, std::chrono::milliseconds delay, std::string body = "{}");
  // Sends the status line and headers of a 200 answer, then closes the connection without a body.
  void CloseConnection(const std::string& path);
  // Streams the answer in pieces, one every interval.
  void Slow(const std::string& path, std::vector<std::string> pieces, std::chrono::milliseconds interval);

  std::vector<RecordedRequest> Requests() const;

  // Waits up to delay; false when the server is stopping.
  bool Pause(std::chrono::milliseconds delay);

 private:
  template <class Handler>
  void OnGetAndPost(const std::string& path, Handler handler);

  Scheme scheme_;
  std::string certificate_pem_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quorvel::testing
