/*
 * Runs an httplib server on its own thread and adds handlers that record a request before they
 * answer, stall, drip or break it off. Handlers are registered first, then Start binds the port
 * and waits until the server runs. One mutex guards both the recorded requests and the released
 * flag; waiting handlers sleep on that flag through Pause, so the destructor can wake them before
 * it joins the thread.
 */
#include "test_server.hpp"

#include <openssl/pem.h>

#include <stdexcept>

#include "self_signed_cert.hpp"

namespace quorvel::testing {
namespace {

std::unique_ptr<httplib::Server> MakeHttpsServer(const tools::SelfSignedCertificate& cert) {
  // The BIOs read cert's strings in place and are freed once parsing is done. A PEM that fails to
  // parse gives null, and the throw waits until both objects are freed.
  BIO* cert_bio = BIO_new_mem_buf(cert.CertPem.data(), static_cast<int>(cert.CertPem.size()));
  BIO* key_bio = BIO_new_mem_buf(cert.KeyPem.data(), static_cast<int>(cert.KeyPem.size()));
  X509* x509 = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  std::unique_ptr<httplib::Server> server;
  if (x509 != nullptr && key != nullptr) server = std::make_unique<httplib::SSLServer>(x509, key);
  // The server's context holds its own references.
  X509_free(x509);
  EVP_PKEY_free(key);
  if (!server || !server->is_valid()) throw std::runtime_error("test server: cannot set up TLS");
  return server;
}

}  // namespace

TestServer::TestServer(Scheme scheme) : TestServer(scheme, {"127.0.0.1"}, {"localhost"}) {}

TestServer::TestServer(Scheme scheme, std::vector<std::string> IpAddresses, std::vector<std::string> DnsNames)
    : scheme_(scheme) {
  if (scheme_ == Scheme::Https) {
    const tools::SelfSignedCertificate cert = tools::MakeSelfSignedCertificate(IpAddresses, DnsNames);
    certificate_pem_ = cert.CertPem;
    server_ = MakeHttpsServer(cert);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Many requests may share one connection, so a test that checks reuse is not cut off by a low
  // limit.
  server_->set_keep_alive_max_count(1000);
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a handler between testing the flag and falling asleep cannot miss
    // the wake-up.
    released_ = true;
  }
  released_cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void TestServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string TestServer::BaseUrl() const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestServer::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // wait_for returns the flag: true as soon as it is released, false after the full delay, hence
  // the negation.
  return !released_cv_.wait_for(lock, delay, [this] { return released_; });
}

template <class Handler>
void TestServer::OnGetAndPost(const std::string& path, Handler handler) {
  // Recorded inside the handler, where the body has been read, before any answer leaves.
  auto recording = [this, handler](const httplib::Request& req, httplib::Response& res) {
    {
      RecordedRequest r{req.method, req.target, req.path, req.headers, req.params, req.body, req.remote_port};
      // The lock ends with this block: Pause takes the same mutex, so a handler called under it
      // would deadlock.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
    }
    handler(req, res);
  };
  server_->Get(path, recording);
  server_->Post(path, recording);
}

void TestServer::Answer(const std::string& path, int status, std::string body, std::string content_type) {
  OnGetAndPost(path, [status, body, content_type](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, content_type.c_str());
  });
}

void TestServer::Hang(const std::string& path, std::chrono::milliseconds delay, std::string body) {
  OnGetAndPost(path, [this, delay, body](const httplib::Request&, httplib::Response& res) {
    Pause(delay);
    res.set_content(body, "application/json");
  });
}

void TestServer::CloseConnection(const std::string& path) {
  // Announces 100 bytes and sends none, so the client holds complete headers and an unfinished
  // body.
  OnGetAndPost(path, [](const httplib::Request&, httplib::Response& res) {
    // Returning false from the provider makes the server drop the connection after the headers.
    res.set_content_provider(100, "application/json",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
  });
}

void TestServer::Slow(const std::string& path, std::vector<std::string> pieces,
                      std::chrono::milliseconds interval) {
  OnGetAndPost(path, [this, pieces, interval](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [this, pieces, interval](size_t, httplib::DataSink& sink) {
                                       // The wait comes before each piece, the first included:
                                       // five pieces at 120 ms take at least 600 ms. pieces is
                                       // captured by value, since the provider runs after the
                                       // handler has returned.
                                       for (const std::string& piece : pieces) {
                                         if (!Pause(interval) || !sink.write(piece.data(), piece.size()))
                                           return false;
                                       }
                                       sink.done();
                                       return true;
                                     });
  });
}

}  // namespace quorvel::testing
