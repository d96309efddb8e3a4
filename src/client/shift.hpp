// The decisions about shifts, apart from the requests that feed them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "client/conversions.hpp"
#include "transport/json_value.hpp"

namespace quorvel {

// The service's shift list: the login checks its token with it, the shift checks read it.
inline constexpr std::string_view kShiftList = "/api/v1/shift/get-shift-list/";

// The service refuses receipts in a shift this old; one that ended sooner than kShiftClosedEarly after
// its start was closed in time.
inline constexpr std::chrono::hours kShiftLimit{24};
inline constexpr std::chrono::seconds kShiftClosedEarly{86100};

// A shift of the service's shift list, its members as received.
struct TShiftEntry {
  std::string Number;
  std::string StartTime;
  std::string EndTime;
};

// The current shift of a shift list's "data" array: the latest start, on equal starts the higher number
// (a number that is not one counts as -1). All empty when the array holds none.
TShiftEntry ChooseCurrentShift(const TJson& Shifts);

struct TShiftVerdict {
  bool Expired = false;
  std::string Decision;  // the reason, as the log shows it
};

// Whether Shift has lasted kShiftLimit by Now (UTC). ErrorText explains a shift that could not be found.
TShiftVerdict JudgeShiftDuration(const TShiftEntry& Shift, std::string_view ErrorText, TDateTime Now);

}  // namespace quorvel
