// The client against an in-process emulator, with a clock the test moves and pauses that take no time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/quorvel.hpp"
#include "emulator.hpp"
#include "loopback_hosts.hpp"
#include "manual_clock.hpp"
#include "model/state.hpp"
#include "platform/clock.hpp"
#include "temp_home.hpp"
#include "transport/kassa_log.hpp"

namespace quorvel::testing {

using emulator::Emulator;
using emulator::Fault;
using emulator::HttpRequest;
using emulator::Role;
using std::chrono::system_clock;

// The service's resources, as the service names them.
namespace path {
inline constexpr std::string_view kShiftList = "/api/v1/shift/get-shift-list/";
inline constexpr std::string_view kReport = "/api/v1/shift/get-report/";
inline constexpr std::string_view kClose = "/api/v1/shift/manual-close-shift/";
inline constexpr std::string_view kCreate = "/api/v1/receipt/create_new_receipt/";
inline constexpr std::string_view kStatus = "/api/v1/receipt/status/";
inline constexpr std::string_view kPrint = "/api/v1/receipt/print/";
inline constexpr std::string_view kCash = "/api/v1/cash-transaction/create-new/";
}  // namespace path

// A cash sale of one item for 100, under the host's ExternalGuid when one is given.
inline TKassaCheckParam CashSale(std::string ExternalGuid = {}) {
  TKassaCheckParam r;
  r.OperationType = 2;
  TKassaCheckProduct line;
  line.Name = "Товар";
  line.Quantity = 1;
  line.Price = 100;
  r.Product = {line};
  r.Payment = {{0, 100, ""}};
  r.ExternalGuid = std::move(ExternalGuid);
  return r;
}

// What the operator reads when no token can be had from the terminal.
inline constexpr std::string_view kRenewalFailedText =
    "Токен продлить не удалось. Отключите интеграцию в приложении Kaspi Pay и зарегистрируйте её заново в "
    "настройках плагина";

class ClientTest : public ::testing::Test {
 protected:
  static emulator::Options DefaultOptions() {
    emulator::Options options;
    options.terminal_enabled = false;
    options.hang_limit = std::chrono::milliseconds(2000);
    return options;
  }
  explicit ClientTest(emulator::Options options = DefaultOptions())
      : emu_(std::make_unique<Emulator>(std::move(options))) {}

  void SetUp() override {
    emu_->Start();
    platform::SetClock(clock_);
    TKassaAuthorization settings;
    settings.Name = "ТОО «Из настроек»";
    settings.Bin = "990340001234";
    settings.ZNK = "30001234";
    LoginData.Set(settings);
    token_ = emu_->MintKassaToken();
    // A token renewal that looks for the terminal must never sweep the computer's real subnets.
    client_.SetScanTargets([] { return std::vector<std::string>(); });
  }
  void TearDown() override {
    platform::SetClock(nullptr);
    LoginData.Set({});
  }

  // The settings of a till that uses the emulated service with a valid token.
  TKassaAuthorization Settings() const {
    TKassaAuthorization login = LoginData.Get();
    login.URL = emu_->ServiceUrl();
    login.Password = token_;
    login.Timeout = "3000";
    return login;
  }
  // Logs in as an export does before its operation.
  void LogIn(const TKassaAuthorization& login) {
    const TKassaAuthorizationResult result = client_.IntLoginData(login);
    ASSERT_EQ(result.Status, "Ok") << result.ErrorMessage;
  }
  void LogIn() { LogIn(Settings()); }

  // The requests the service got whose path starts with prefix.
  std::vector<HttpRequest> Requests(std::string_view prefix) const {
    std::vector<HttpRequest> found;
    for (HttpRequest& r : emu_->Journal(Role::kService)) {
      if (r.path.rfind(prefix, 0) == 0) found.push_back(std::move(r));
    }
    return found;
  }
  // The API log records of the client whose method is method: "message" lines.
  std::vector<std::string> LogMessages(std::string_view method) const {
    std::vector<std::string> found;
    const std::vector<std::string> lines = log_->GetLog("LogApi_" + std::string(kClientLogTable));
    const std::string marker = " - " + std::string(method) + " - ";
    for (size_t i = 0; i < lines.size(); i += 2) {
      const size_t at = lines[i].find(marker);
      if (at != std::string::npos) found.push_back(lines[i].substr(at + marker.size()));
    }
    return found;
  }

  TempHome home_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(system_clock::now());
  std::unique_ptr<Emulator> emu_;
  std::shared_ptr<TKassaLog> log_ = std::make_shared<TKassaLog>();
  std::shared_ptr<TDM> dm_ = std::make_shared<TDM>(log_);
  TQuorvel client_{dm_};
  std::string token_;
};

}  // namespace quorvel::testing
