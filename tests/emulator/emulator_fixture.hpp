// Starts an emulator for one test and talks to it with a plain HTTP client.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "emulator.hpp"

namespace quorvel::emulator::testing {

using Json = nlohmann::ordered_json;

// A 127.x.y.n address of this process alone: ctest runs test processes side by side, and each
// terminal needs port 8080 of an address nobody else uses.
inline std::string UniqueLoopback(int n) {
  const unsigned pid = static_cast<unsigned>(getpid());
  return "127." + std::to_string(1 + ((pid >> 8) & 0x7f)) + "." + std::to_string(pid & 0xff) + "." +
         std::to_string(n);
}

struct Answer {
  int status = 0;  // 0: no answer arrived
  std::string body;
  httplib::Error error = httplib::Error::Success;
  Json json() const { return Json::parse(body, nullptr, false); }
};

inline Answer ToAnswer(const httplib::Result& result) {
  if (!result) return Answer{0, "", result.error()};
  return Answer{result->status, result->body, httplib::Error::Success};
}

// One client per base URL; HTTPS clients trust only the emulator's certificate.
class Client {
 public:
  Client(const std::string& base, const std::string& ca_pem = "") : client_(base) {
    client_.set_connection_timeout(std::chrono::seconds(5));
    client_.set_read_timeout(std::chrono::seconds(5));
    if (!ca_pem.empty()) {
      BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
      X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      X509_STORE* store = X509_STORE_new();
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
      client_.set_ca_cert_store(store);
      client_.enable_server_certificate_verification(true);
    }
  }
  httplib::Client& raw() { return client_; }

  Answer Get(const std::string& path, const httplib::Headers& headers = {}) {
    return ToAnswer(client_.Get(path.c_str(), headers));
  }
  Answer Post(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) {
    return ToAnswer(client_.Post(path.c_str(), headers, body, "application/json"));
  }

 private:
  httplib::Client client_;
};

// A bare TCP connection to a listener, for what no HTTP client sends: stray bytes, half a request,
// a body without a length.
class RawConnection {
 public:
  explicit RawConnection(const std::string& url) {
    const auto host_start = url.find("://") + 3;
    const auto colon = url.find(':', host_start);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1))));
    inet_pton(AF_INET, url.substr(host_start, colon - host_start).c_str(), &address.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawConnection& operator=(RawConnection&&) = delete;
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Everything until the peer closes, or what came before `quiet` passed without a byte.
  std::string Receive(std::chrono::milliseconds quiet = std::chrono::seconds(10)) {
    std::string received;
    pollfd ready{fd_, POLLIN, 0};
    char buffer[4096];
    while (::poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }

 private:
  int fd_ = -1;
};

// Status and body of a raw HTTP answer; status 0 when none arrived.
inline Answer ParseRawAnswer(const std::string& text) {
  Answer answer;
  if (text.rfind("HTTP/1.", 0) != 0 || text.size() < 12) return answer;
  answer.status = std::stoi(text.substr(9, 3));
  const auto end_of_headers = text.find("\r\n\r\n");
  if (end_of_headers != std::string::npos) answer.body = text.substr(end_of_headers + 4);
  return answer;
}

class EmulatorTest : public ::testing::Test {
 protected:
  static Options TestOptions() {
    Options options;
    options.terminal_host = UniqueLoopback(1);
    options.hang_limit = std::chrono::milliseconds(3000);
    return options;
  }
  // The test options with one change, for fixtures that need a different emulator.
  template <class Change>
  static Options TestOptions(Change change) {
    Options options = TestOptions();
    change(options);
    return options;
  }
  explicit EmulatorTest(Options options = TestOptions()) : emulator_(std::move(options)) {}

  void SetUp() override {
    emulator_.Start();
    service_ = std::make_unique<Client>(emulator_.ServiceUrl());
    terminal_ = std::make_unique<Client>(emulator_.TerminalUrl());
    token_ = emulator_.MintKassaToken();
  }

  httplib::Headers Auth() const { return {{"X-Kassa-Auth-Token", token_}}; }
  Answer ServiceGet(const std::string& path) { return service_->Get(path, Auth()); }
  Answer ServicePost(const std::string& path, const Json& body) {
    return service_->Post(path, body.dump(), Auth());
  }

  Emulator emulator_;
  std::unique_ptr<Client> service_;
  std::unique_ptr<Client> terminal_;
  std::string token_;
};

}  // namespace quorvel::emulator::testing
