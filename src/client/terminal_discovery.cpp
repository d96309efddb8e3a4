// Finding the Smart POS terminal on the shop's network: the scan targets from the computer's own
// subnets, a TCP sweep of port 8080 with many connections open side by side, and a device check of
// the hosts that answered, one at a time, while the sweep goes on.
//
// Every host the sweep reaches may be any device at all, so its answers are hostile: a device check
// reads at most kDeviceCheckAnswerLimit of them, parses them like every answer from outside, and the
// stored access token goes only to a host that has already answered as a Smart POS.
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>

#include "client/terminal.hpp"
#include "model/state.hpp"
#include "model/text.hpp"
#include "platform/clock.hpp"
#include "settings/settings_store.hpp"

namespace quorvel {

namespace {
constexpr std::string_view kDeviceInfo = "/v2/deviceinfo";
constexpr std::string_view kNoTerminalId = "Не задан ID терминала SmartPOS в настройках плагина";

bool HasStatusCode(const TJson& answer) {
  return FindJsonValue(answer, "statusCode") != nullptr;
}

// One GET "/v2/deviceinfo" with a client of its own; the answer parsed, or a null value.
std::shared_ptr<const TJson> AskDevice(TDM& probe, const std::string& base, const std::string& access_token) {
  TRequestParameterList params;
  if (!access_token.empty()) params.push_back({"accessToken", access_token, TParameterKind::Header, false});
  const TEndpoint device =
      MakeEndpoint(base, std::to_string(kDeviceCheckTimeout.count()), TPeer::Terminal, false);
  return probe.Send(device, {kDeviceInfo, &params, nullptr, TRequestMethod::Get, {}, {}}).Json();
}

// The sweep of the terminal port on a thread of its own: the hosts that accepted are handed over in
// the order their connections opened while the sweep goes on, so a terminal that answers early is
// checked (and ends the search) without waiting for silent addresses to time out.
class TPortSweep {
 public:
  // Abandon ends the sweep early, as the end of the search does.
  TPortSweep(const std::vector<std::string>& Targets, std::stop_token Abandon)
      : thread_([this, &Targets](std::stop_token stop) {
          try {
            SweepTcpPort(
                Targets, kPosPort, kPortProbeTimeout, kMaxOpenProbes,
                [this](const std::string& host) {
                  std::lock_guard guard(mutex_);
                  opened_.push_back(host);
                  changed_.notify_one();
                },
                stop);
          } catch (...) {
            // What was found so far stands; the rest counts as silent.
          }
          std::lock_guard guard(mutex_);
          ended_ = true;
          changed_.notify_one();
        }),
        abandoned_(std::move(Abandon), [this] { thread_.request_stop(); }) {}

  // The next host that accepted; none once the sweep has ended and every host was handed over.
  std::optional<std::string> Next() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return !opened_.empty() || ended_; });
    if (opened_.empty()) return std::nullopt;
    std::string host = std::move(opened_.front());
    opened_.pop_front();
    return host;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> opened_;
  bool ended_ = false;
  // Stopped and joined before the rest goes, so a sweep cut short has closed its connections by then.
  std::jthread thread_;
  const std::stop_callback<std::function<void()>> abandoned_;
};
}  // namespace

uint32_t ParseIPv4(std::string_view Text) {
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = Text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return 0;
    const std::string_view octet = Text.substr(0, dot);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(octet.data(), octet.data() + octet.size(), value);
    if (octet.empty() || ec != std::errc() || end != octet.data() + octet.size() || value > 255) return 0;
    address = (address << 8) | value;
    Text = part < 3 ? Text.substr(dot + 1) : std::string_view();
  }
  return address;
}

std::string FormatIPv4(uint32_t Address) {
  return std::to_string(Address >> 24) + "." + std::to_string((Address >> 16) & 0xFF) + "." +
         std::to_string((Address >> 8) & 0xFF) + "." + std::to_string(Address & 0xFF);
}

std::vector<std::string> ListLocalHosts(const std::vector<platform::Ipv4Address>& Addresses) {
  std::set<std::string> targets;  // text order: 192.168.1.10 before 192.168.1.2
  for (const platform::Ipv4Address& entry : Addresses) {
    const uint32_t ip = ParseIPv4(entry.Address);
    uint32_t mask = ParseIPv4(entry.Mask);
    if (ip == 0 || mask == 0 || (ip >> 24) == 127 || (ip >> 16) == 0xA9FE) continue;
    uint32_t hosts = ~mask;
    if (hosts < 2) continue;
    if (hosts > 1024) {  // a /21 or wider: only the /24 of the own address
      mask = 0xFFFFFF00;
      hosts = 255;
    }
    const uint32_t net = ip & mask;
    for (uint32_t k = 1; k < hosts; ++k) {
      if (net + k != ip) targets.insert(FormatIPv4(net + k));
    }
  }
  return {targets.begin(), targets.end()};
}

bool RescanThrottled(TDateTime LastScan, TDateTime Now) {
  return LastScan != 0 && std::chrono::abs(FromDateTime(Now) - FromDateTime(LastScan)) < kRescanInterval;
}

void TTerminal::SetScanTargets(TScanTargets Source) {
  auto lock = Acquire();
  scan_targets_ = std::move(Source);
}

std::vector<std::string> TTerminal::ScanTargets() {
  return scan_targets_ ? scan_targets_() : ListLocalHosts(platform::AdapterAddresses());
}

bool TTerminal::ProbePort(const std::string& Host, int Port) {
  return ProbeTcpPort(Host, Port, kPortProbeTimeout);
}

bool TTerminal::ConfiguredPosAnswers() {
  if (Trim(fLoginData.Pin).empty()) return false;
  ParsePosAddress(fLoginData.Pin);
  int port = 0;
  const char* end = fSposPort.data() + fSposPort.size();
  const auto [stop, ec] = std::from_chars(fSposPort.data(), end, port);
  return !fPosHost.empty() && ec == std::errc() && stop == end && port > 0 && port < 65536 &&
         ProbePort(fPosHost, port);
}

bool TTerminal::ProbeDevice(const std::string& Host, std::string& TerminalId, std::string_view Port) {
  TerminalId.clear();
  try {
    const std::string access_token = ReadSetting(setting::AccessToken);
    TDM probe;  // of its own, and logging nothing
    probe.SetAnswerLimit(kDeviceCheckAnswerLimit);
    for (const std::string_view scheme : {"http://", "https://"}) {
      const std::string base = std::string(scheme) + Host + ":" + std::string(Port);
      std::shared_ptr<const TJson> answer = AskDevice(probe, base, "");
      if (!HasStatusCode(*answer)) continue;
      if (!access_token.empty() && GetJsonValue(*answer, "statusCode", true) != "0") {
        // It answers as a Smart POS: now it may see the token that makes it tell its ID.
        std::shared_ptr<const TJson> again = AskDevice(probe, base, access_token);
        if (HasStatusCode(*again)) answer = std::move(again);
      }
      if (GetJsonValue(*answer, "statusCode", true) == "0")
        TerminalId = GetJsonValueNotNull(*answer, "data.terminalId", true);
      fSposConfirmed = base;
      return true;
    }
  } catch (...) {
    // A device that cannot be asked is not the terminal.
  }
  TerminalId.clear();
  return false;
}

bool TTerminal::DiscoverPos(std::string& Host, std::string& TerminalId) {
  Host.clear();
  TerminalId.clear();
  const bool configured = !Trim(fLoginData.Pin).empty();
  if (ConfiguredPosAnswers()) {
    std::string id;
    if (ProbeDevice(fPosHost, id, fSposPort)) {
      Host = Trim(fLoginData.Pin);  // its scheme and port stay with it
      TerminalId = id;
      return true;
    }
  }
  if (Trim(ReadSetting(setting::Scan)) == "0") {
    errors_.Add(configured ? "Smart POS по адресу из настроек плагина не отвечает, а поиск терминала в сети "
                             "отключён (SCN = 0). Проверьте адрес Smart POS и что терминал включён"
                           : "Поиск терминала в сети отключён в настройках плагина (SCN = 0). Укажите адрес "
                             "Smart POS вручную");
    return false;
  }

  const std::vector<std::string> targets = ScanTargets();
  if (targets.empty()) {
    errors_.Add("Не удалось определить локальную сеть. Укажите адрес Smart POS вручную");
    return false;
  }
  bool any_alive = false;
  if (!scans_stopped_.stop_requested()) {
    TPortSweep sweep(targets, scans_stopped_.get_token());
    while (const std::optional<std::string> host = sweep.Next()) {
      any_alive = true;
      std::string id;
      if (ProbeDevice(*host, id)) {
        Host = *host;
        TerminalId = id;
        return true;
      }
    }
  }
  errors_.Add(!any_alive ? "Терминал в сети не найден. Проверьте, что Smart POS включён и подключён к той же "
                           "сети, либо укажите адрес вручную"
                         : "В сети есть устройства на этом порту, но ни одно не отвечает как Smart POS. "
                           "Укажите адрес вручную");
  return false;
}

void TTerminal::AdoptTerminalId(const std::string& Id) {
  fLoginData.ZNK = Id;
  LoginData.Update([&](TKassaAuthorization& s) { s.ZNK = Id; });
  WriteSetting(setting::ZNK, Id);
}

bool TTerminal::TerminalIdKnown() {
  if (!Trim(fLoginData.ZNK).empty()) return true;
  errors_.Add(std::string(kNoTerminalId));
  return false;
}

bool TTerminal::RecoverPosAddress() {
  if (ConfiguredPosAnswers()) {
    std::string id;
    if (Trim(fLoginData.ZNK).empty() && ProbeDevice(fPosHost, id, fSposPort) && !id.empty())
      AdoptTerminalId(id);
    return TerminalIdKnown();
  }
  const TDateTime now = ToDateTime(NowUTC());
  if (RescanThrottled(fLastScan, now)) {
    errors_.Add(std::string(kNoTerminalId));
    return false;
  }
  fLastScan = now;  // a failed scan counts too

  std::string host, id;
  if (!DiscoverPos(host, id)) return false;
  fLoginData.Pin = host;
  LoginData.Update([&](TKassaAuthorization& s) { s.Pin = host; });
  WriteSetting(setting::Pin, host);
  if (TKassaLog* log = dm_.Log())
    log->AddLogApi("SPOS", "terminal address recovered by scan", "host=" + host);
  if (!id.empty() && Trim(fLoginData.ZNK).empty()) AdoptTerminalId(id);
  return TerminalIdKnown();
}

TKassaAuthorizationResult TTerminal::IntDiscoverPos() {
  auto lock = Acquire();
  TKassaAuthorizationResult result = BeginTerminalOperation();
  std::string host, id;
  if (!DiscoverPos(host, id)) {
    result.ErrorMessage = ErrorText();
    return result;
  }
  LoginData.Update([&](TKassaAuthorization& s) { s.Pin = host; });
  WriteSetting(setting::Pin, host);
  bool id_was_blank = false;
  if (!id.empty()) {
    LoginData.Update([&](TKassaAuthorization& s) {
      id_was_blank = Trim(s.ZNK).empty();
      if (id_was_blank) s.ZNK = id;
    });
  }
  if (id_was_blank) WriteSetting(setting::ZNK, id);  // an ID already set is never overwritten
  fLoginData = LoginData.Get();
  result.Status = "Ok";
  result.Token = host;
  result.ErrorMessage = "Терминал найден: " + host + (id.empty() ? "" : " (ID терминала " + id + ")");
  return result;
}

}  // namespace quorvel
