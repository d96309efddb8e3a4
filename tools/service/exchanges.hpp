// How long the outside parties took to answer, read from the API log: every request the plug-in sent
// (in this process or any other of the profile) is paired with the record that ended it, and its time
// goes into a histogram of its party, the payment terminal or the cash-register service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "metrics.hpp"

namespace quorvel::service {

class ExchangeTimes {
 public:
  // Reads the records written since the last call (all of them at the first) into today's API log
  // and into the file of the day this process started logging in, and adds each exchange they end to
  // `metrics`. Called at each scrape; a day with no log adds none.
  void Follow(const std::function<std::string(const std::string&)>& command, Metrics& metrics);

 private:
  struct Request {
    std::int64_t SentMs = 0;
    std::string Party;
  };
  // How far a day's file is read.
  struct Day {
    std::int64_t LastId = 0;
    std::map<std::string, Request> Requests;  // requests whose end is not read yet, by exchange
  };

  // Reads the new records of `day` (today's when empty); answers the day the log named, "" for none.
  std::string ReadDay(const std::function<std::string(const std::string&)>& command, Metrics& metrics,
                      const std::string& terminal, const std::string& day);

  std::mutex mutex_;
  std::string own_day_;              // the day of the first log read: the file this process writes
  std::map<std::string, Day> days_;  // today's and own_day_'s
};

// The party a request went to: "terminal" for the host of the setting PIN (as the plug-in reads it:
// an address or a name, with or without a scheme and a port) and for a device check of any host,
// "service" for every other.
std::string PartyOf(const std::string& request_detail, const std::string& terminal_setting);

// A record's local time stamp "yyyy-mm-dd hh:nn:ss.zzz" as milliseconds on a plain count, or -1.
std::int64_t RecordMs(const std::string& dt);

}  // namespace quorvel::service
