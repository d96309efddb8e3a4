// Timestamps from the service and the terminal: any bytes read as "none" (0) or as a real moment.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/conversions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  for (const quorvel::TDateTime t : {quorvel::ParseIsoDateTime(text), quorvel::ParseServiceDateTime(text)}) {
    // 0 is "unreadable"; anything else is a date from 2020 on (about 43800 days after 1899-12-30)
    // and before the year 10000.
    if (!std::isfinite(t) || (t != 0 && (t < 43000 || t > 2958466))) __builtin_trap();
  }
  return 0;
}
