// Starts an emulator for one test and talks to it with a plain HTTP client.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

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

class EmulatorTest : public ::testing::Test {
 protected:
  static Options TestOptions() {
    Options options;
    options.terminal_host = UniqueLoopback(1);
    options.hang_limit = std::chrono::milliseconds(3000);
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
