/*
 * Builds the part of the metrics page that has to be asked of the plug-in: its version, the state
 * of the journal, the token's expiry and today's log figures. Scrape sends a series of JSON
 * commands through the callback and turns each answer into gauges with Gauge. An answer that
 * cannot be used does not stop the scrape: its gauge is left out or shows a fallback, and the next
 * command is sent.
 */
#include "scrape.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "metrics.hpp"

#ifndef QUORVEL_SERVICE_VERSION
#define QUORVEL_SERVICE_VERSION "unknown"
#endif

namespace quorvel::service {
namespace {

using Json = nlohmann::json;

// Always gives an object, so callers can use value() with a default; unreadable JSON turns into a
// plain refusal.
Json Ask(const std::function<std::string(const std::string&)>& command, const Json& request) {
  const Json answer = Json::parse(command(request.dump()), nullptr, false);
  return answer.is_object() ? answer : Json{{"ok", false}};
}

// Writes a family of exactly one sample. `labels` goes in as it is, so the caller must have
// escaped the values with LabelValue.
void Gauge(std::string& out, const std::string& name, const std::string& help, const std::string& value,
           const std::string& labels = "") {
  out += "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
  out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
}

}  // namespace

// Reads a date and time with an optional fraction and an optional zone. Without a zone it is taken
// as this machine's local time; with Z or an offset it is computed in UTC. Text of another form,
// an empty one included, gives nullopt.
std::optional<std::time_t> ExpirySeconds(const std::string& text) {
  int year, month, day, hour, minute, second, consumed = 0;
  // %n stores how many characters were read and is not counted in the result, hence 6 and not 7.
  // What follows that position is the fraction and the zone.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6)
    return std::nullopt;
  std::string rest = text.substr(static_cast<std::size_t>(consumed));
  if (!rest.empty() && rest[0] == '.') {
    std::size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // The fraction is cut off, not rounded: ".999Z" leaves "Z".
    rest.erase(0, digits);
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  if (rest.empty()) {
    // Lets mktime find out whether daylight saving time applies on that day.
    tm.tm_isdst = -1;
    const std::time_t local = std::mktime(&tm);
    return local == -1 ? std::nullopt : std::optional<std::time_t>(local);
  }
  long offset = 0;
  if (rest != "Z") {
    int oh = 0, om = 0;
    char sign = 0;
    // The colon is required: "+03:00" gives three items, "+0300" only two and is refused.
    if (std::sscanf(rest.c_str(), "%c%2d:%2d", &sign, &oh, &om) != 3 || (sign != '+' && sign != '-'))
      return std::nullopt;
    // Local time is ahead of UTC by a positive offset, so it is subtracted at the end:
    // 03:00:00+03:00 takes off 10800 seconds and gives midnight UTC.
    offset = (sign == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
  }
  // The moment in UTC, by the calendar's own arithmetic (timegm is not everywhere).
  const std::chrono::year_month_day calendar(std::chrono::year(year),
                                             std::chrono::month(static_cast<unsigned>(month)),
                                             std::chrono::day(static_cast<unsigned>(day)));
  // Refuses days that do not exist, such as 30 February.
  if (!calendar.ok()) return std::nullopt;
  const std::chrono::sys_days date = calendar;
  const auto utc =
      date + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
  // Adding seconds to the date makes the sum count in seconds, so count() needs no conversion.
  return static_cast<std::time_t>(utc.time_since_epoch().count()) - offset;
}

std::string Scrape(const std::function<std::string(const std::string&)>& command, std::size_t waiting) {
  std::string out;
  Gauge(out, "quorvel_service_queue_waiting", "Operations waiting for their turn.", std::to_string(waiting));

  const Json version = Ask(command, {{"command", "version"}});
  Gauge(out, "quorvel_build_info", "The service's and the plug-in's versions and the plug-in's build.", "1",
        "service_version=\"" + LabelValue(QUORVEL_SERVICE_VERSION) + "\",library_version=\"" +
            LabelValue(version.value("version", "")) + "\",build=\"" +
            LabelValue(version.value("build", "")) + "\"");

  bool usable = true;
  std::size_t open_rows = 0;
  // Each state is asked for separately with its own limit of 1000, which is where the 3000 in the
  // help text comes from. The first refusal ends the loop and marks the journal unusable; the row
  // count is then left out, as a partial sum would mislead.
  for (const char* state : {"sending", "accepted", "uncertain"}) {
    const Json rows = Ask(command, {{"command", "journal.list"}, {"state", state}, {"limit", 1000}});
    if (!rows.value("ok", false)) {
      usable = false;
      break;
    }
    open_rows += rows["rows"].size();
  }
  Gauge(out, "quorvel_journal_usable", "Whether the receipt journal can be used (1) or not (0).",
        usable ? "1" : "0");
  if (usable)
    Gauge(out, "quorvel_journal_open_rows",
          "Receipts whose fate is open (sending, accepted, uncertain; up to 3000).",
          std::to_string(open_rows));

  const Json expiry = Ask(command, {{"command", "settings.get"}, {"name", "KTE"}});
  // With no expiry stored, or one that cannot be read, the gauge is absent and does not show 0,
  // which would look like a token long expired.
  if (const auto seconds = ExpirySeconds(expiry.value("value", "")))
    Gauge(out, "quorvel_kassa_token_expiry_timestamp_seconds",
          "When the stored kassaToken expires (Unix time).", std::to_string(*seconds));

  const Json tables = Ask(command, {{"command", "log.tables"}});
  // A missing size becomes null here, and whatever is not an unsigned number is shown as 0.
  const Json bytes = tables.value("bytes", Json());
  Gauge(out, "quorvel_api_log_bytes", "The size of today's API log file (0 when there is none yet).",
        bytes.is_number_unsigned() ? std::to_string(bytes.get<std::uint64_t>()) : "0");

  const Json summary = Ask(command, {{"command", "log.summary"}});
  if (summary.value("ok", false)) {
    long long requests = 0;
    // The log counts requests by path; the gauge shows their sum.
    for (const auto& [path, count] : summary["requests"].items()) requests += count.get<long long>();
    Gauge(out, "quorvel_round_trips_today",
          "Requests the plug-in sent to the outside parties today (the API log).", std::to_string(requests));
    out += "# HELP quorvel_exchange_failures_today Exchanges of today that failed, by transport code.\n";
    out += "# TYPE quorvel_exchange_failures_today gauge\n";
    for (const auto& [code, count] : summary["failures_per_transport_code"].items())
      out += "quorvel_exchange_failures_today{transport_code=\"" + LabelValue(code) + "\"} " +
             std::to_string(count.get<long long>()) + "\n";
  }
  return out;
}

}  // namespace quorvel::service
