/*
 * Keeps counters and duration histograms in maps keyed by their label values and writes them out
 * in the Prometheus text format. The recording methods and Text take the same mutex, so they may
 * be called from different threads, and a scrape shows one consistent moment. A series comes into
 * being at its first event, when the map's operator[] makes it with zero counts. Nothing is ever
 * reset, so the numbers grow for as long as the object lives.
 */
#include "metrics.hpp"

#include <cstdio>

namespace quorvel::service {
namespace {

// Twelve significant digits without trailing zeros: 0.005 stays "0.005" and 30 becomes "30", where
// std::to_string would give "30.000000". The bucket bounds are part of a series' identity, so
// their spelling must stay the same.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.12g", value);
  return text;
}

}  // namespace

// A backslash or a quote gets a backslash before it, and a line break becomes the two characters
// \n, since a raw one would end the sample's line.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// The buckets are cumulative, as the format wants: 0.3 s raises the six from 0.5 to 30 and leaves
// the lower six alone. A time above 30 s raises none of them and shows only in Count, which Text
// writes as the +Inf bucket.
void Metrics::Histogram::Add(double seconds) {
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++Counts[i];
  }
  ++Count;
  Sum += seconds;
}

void Metrics::Request(const std::string& route, int status, double seconds) {
  std::lock_guard lock(mutex_);
  ++requests_[{route, status}];
  request_seconds_[route].Add(seconds);
}

void Metrics::Receipt(const std::string& status, const std::string& error_code) {
  std::lock_guard lock(mutex_);
  ++receipts_[{status, error_code}];
}

void Metrics::Operation(const std::string& kind, double seconds) {
  std::lock_guard lock(mutex_);
  operation_seconds_[kind].Add(seconds);
}

void Metrics::Exchange(const std::string& party, double seconds) {
  std::lock_guard lock(mutex_);
  exchange_seconds_[party].Add(seconds);
}

std::string Metrics::Text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  // Writes one family's samples, with the series in key order. The caller writes the HELP and TYPE
  // lines first, so a family without samples still shows its header.
  const auto histogram = [&](const std::string& name, const std::string& label,
                             const std::map<std::string, Histogram>& series) {
    for (const auto& [key, h] : series) {
      const std::string labels = label + "=\"" + LabelValue(key) + "\"";
      for (std::size_t i = 0; i < kBuckets.size(); ++i)
        out += name + "_bucket{" + labels + ",le=\"" + Number(kBuckets[i]) + "\"} " +
               std::to_string(h.Counts[i]) + "\n";
      out += name + "_bucket{" + labels + ",le=\"+Inf\"} " + std::to_string(h.Count) + "\n";
      out += name + "_sum{" + labels + "} " + Number(h.Sum) + "\n";
      out += name + "_count{" + labels + "} " + std::to_string(h.Count) + "\n";
    }
  };
  out += "# HELP quorvel_receipts_total Receipts the service ran, by the result's Status and ErrorCode.\n";
  out += "# TYPE quorvel_receipts_total counter\n";
  for (const auto& [key, count] : receipts_)
    out += "quorvel_receipts_total{result=\"" + LabelValue(key.first) + "\",error_code=\"" +
           LabelValue(key.second) + "\"} " + std::to_string(count) + "\n";
  out += "# HELP quorvel_service_requests_total Requests the service answered, by route and HTTP status.\n";
  out += "# TYPE quorvel_service_requests_total counter\n";
  for (const auto& [key, count] : requests_)
    out += "quorvel_service_requests_total{route=\"" + LabelValue(key.first) + "\",code=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
  out +=
      "# HELP quorvel_service_request_duration_seconds Time from a request read to its answer, by route.\n";
  out += "# TYPE quorvel_service_request_duration_seconds histogram\n";
  histogram("quorvel_service_request_duration_seconds", "route", request_seconds_);
  out += "# HELP quorvel_operation_duration_seconds Time the plug-in took for an operation, by kind.\n";
  out += "# TYPE quorvel_operation_duration_seconds histogram\n";
  histogram("quorvel_operation_duration_seconds", "kind", operation_seconds_);
  out +=
      "# HELP quorvel_exchange_duration_seconds Time an outside party took to answer the plug-in (the API "
      "log), by party: the terminal or the cash-register service.\n";
  out += "# TYPE quorvel_exchange_duration_seconds histogram\n";
  histogram("quorvel_exchange_duration_seconds", "party", exchange_seconds_);
  return out;
}

}  // namespace quorvel::service
