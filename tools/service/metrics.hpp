// What the service counts itself, shown with what the plug-in reports in the Prometheus text format.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quorvel::service {

class Metrics {
 public:
  // One request answered: its route (a fixed name, never the path a client sent), status and time.
  void Request(const std::string& route, int status, double seconds);
  // One receipt's result: its Status ("Ok", "Error") and ErrorCode ("" when none).
  void Receipt(const std::string& status, const std::string& error_code);
  // An operation of the plug-in: its kind and how long it ran.
  void Operation(const std::string& kind, double seconds);

  // One exchange of the plug-in with an outside party ("terminal", "service"), as the API log timed it.
  void Exchange(const std::string& party, double seconds);

  // The service's own series, in the text format.
  std::string Text() const;

  // The buckets of every duration histogram, in seconds.
  static constexpr std::array<double, 12> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                      0.5,   1,    2.5,   5,    10,  30};

 private:
  struct Histogram {
    std::array<std::uint64_t, kBuckets.size()> Counts{};
    std::uint64_t Count = 0;
    double Sum = 0;
    void Add(double seconds);
  };

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, std::uint64_t> requests_;
  std::map<std::string, Histogram> request_seconds_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> receipts_;
  std::map<std::string, Histogram> operation_seconds_;
  std::map<std::string, Histogram> exchange_seconds_;
};

// A label value escaped for the text format.
std::string LabelValue(const std::string& text);

}  // namespace quorvel::service
