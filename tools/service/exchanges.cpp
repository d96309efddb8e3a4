#include "exchanges.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

namespace quorvel::service {
namespace {

using Json = nlohmann::json;

// The newest records come first in small pages, since a scrape usually finds few new ones.
constexpr int kFirstPage = 50;
constexpr int kPage = 1000;
// The most records one scrape reads back (the first scrape of a busy day); older ones are not timed.
constexpr int kMostRecords = 20000;
// Requests whose end never came (their process ended) are forgotten past this many.
constexpr std::size_t kMostOpen = 1000;

std::string Trim(const std::string& text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The host of "scheme://host:port/path", of "host:port" and of "host".
std::string HostOf(std::string address) {
  if (const auto scheme = address.find("://"); scheme != std::string::npos) address.erase(0, scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  if (const auto colon = address.rfind(':'); colon != std::string::npos) address.erase(colon);
  return Lower(Trim(address));
}

Json Ask(const std::function<std::string(const std::string&)>& command, const Json& request) {
  const Json answer = Json::parse(command(request.dump()), nullptr, false);
  return answer.is_object() && answer.value("ok", false) ? answer : Json();
}

std::string Text(const Json& record, const char* name) {
  const auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::int64_t RecordMs(const std::string& dt) {
  int year, month, day, hour, minute, second, milli = 0;
  if (std::sscanf(dt.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &year, &month, &day, &hour, &minute, &second,
                  &milli) < 6)
    return -1;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
  if (!date.ok()) return -1;
  using namespace std::chrono;
  return duration_cast<milliseconds>(
             (sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(milli))
                 .time_since_epoch())
      .count();
}

std::string PartyOf(const std::string& request_detail, const std::string& terminal_setting) {
  const std::string line = request_detail.substr(0, request_detail.find_first_of("\r\n"));
  if (line.rfind("URL: ", 0) != 0) return "service";
  const std::string url = line.substr(5);
  const std::string terminal = HostOf(terminal_setting);
  if (!terminal.empty() && HostOf(url) == terminal) return "terminal";
  // The device check asks a would-be terminal for its identity.
  const auto scheme = url.find("://");
  const auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  const bool device_check =
      path != std::string::npos && url.substr(path, url.find_first_of("?#", path) - path) == "/v2/deviceinfo";
  return device_check ? "terminal" : "service";
}

void ExchangeTimes::Follow(const std::function<std::string(const std::string&)>& command, Metrics& metrics) {
  std::lock_guard lock(mutex_);
  const Json pin = Ask(command, {{"command", "settings.get"}, {"name", "PIN"}});
  const std::string terminal = pin.is_object() ? Text(pin, "value") : "";
  const std::string today = ReadDay(command, metrics, terminal, "");
  if (today.empty()) return;  // no log today yet
  // The plug-in keeps writing the file of the day it was loaded on, past midnight too.
  if (own_day_.empty()) own_day_ = today;
  if (own_day_ != today) ReadDay(command, metrics, terminal, own_day_);
  for (auto it = days_.begin(); it != days_.end();)
    it = it->first == today || it->first == own_day_ ? std::next(it) : days_.erase(it);
}

std::string ExchangeTimes::ReadDay(const std::function<std::string(const std::string&)>& command,
                                   Metrics& metrics, const std::string& terminal, const std::string& day) {
  // The new records, oldest first, page by page back from the newest.
  std::vector<Json> pages;
  std::string named;
  Day* cursor = nullptr;
  for (int offset = 0, limit = kFirstPage; offset < kMostRecords; offset += limit, limit = kPage) {
    Json request = {{"command", "log.records"}, {"limit", limit}, {"offset", offset}};
    if (!day.empty()) request["day"] = day;
    Json page = Ask(command, request);
    if (!page.is_object() || !page["records"].is_array()) return named;  // no file that day
    if (cursor == nullptr) {
      named = Text(page, "day");
      cursor = &days_[named];
    } else if (Text(page, "day") != named) {
      break;  // the day turned between two pages: the next scrape reads the rest
    }
    Json& records = page["records"];
    const bool whole = static_cast<int>(records.size()) == limit;
    const bool reached = !records.empty() && records.front().value("id", std::int64_t(0)) <= cursor->LastId;
    pages.push_back(std::move(records));
    if (!whole || reached) break;
  }
  if (cursor == nullptr) return named;
  for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
    for (const Json& record : *page) {
      const std::int64_t id = record.value("id", std::int64_t(0));
      if (id <= cursor->LastId) continue;
      cursor->LastId = id;
      const std::string method = Text(record, "method");
      const std::string exchange = Text(record, "exchange");
      if (method == "GET" || method == "POST") {
        if (cursor->Requests.size() >= kMostOpen) cursor->Requests.clear();
        cursor->Requests[exchange] = {RecordMs(Text(record, "dt")),
                                      PartyOf(Text(record, "detail"), terminal)};
        continue;
      }
      if (method != "IN" && method != "FAIL") continue;
      const auto it = cursor->Requests.find(exchange);
      if (it == cursor->Requests.end()) continue;
      const std::int64_t ended = RecordMs(Text(record, "dt"));
      if (it->second.SentMs >= 0 && ended >= it->second.SentMs)
        metrics.Exchange(it->second.Party, static_cast<double>(ended - it->second.SentMs) / 1000);
      cursor->Requests.erase(it);
    }
  }
  return named;
}

}  // namespace quorvel::service
