// Secret masking of log texts. Raw bytes must never crash it; and for any valid JSON document (and any
// query string), no value of a secret member or parameter may survive into what the log receives.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "model/text.hpp"
#include "transport/masking.hpp"

namespace {

using Json = nlohmann::ordered_json;

// A value that cannot occur by chance: inputs holding the marker are skipped.
constexpr std::string_view kCanary = "CaNaRy";
constexpr long long kCanaryNumber = 7351937519375193LL;

void Plant(Json& node, FuzzedDataProvider& extra) {
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (quorvel::IsMaskedInLog(key) && !value.is_structured() && !value.is_null() &&
          !(value.is_string() && value.get_ref<const std::string&>().empty())) {
        // String secrets may carry quotes and backslashes, which the scan must step over.
        if (value.is_string() || extra.ConsumeBool()) {
          value = std::string(kCanary) + extra.ConsumeRandomLengthString(8);
        } else {
          value = kCanaryNumber;
        }
      } else {
        Plant(value, extra);
      }
    }
  } else if (node.is_array()) {
    for (auto& element : node) Plant(element, extra);
  }
}

void CheckJson(std::string_view text, FuzzedDataProvider& extra) {
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return;
  Plant(doc, extra);
  const int indent = extra.ConsumeIntegralInRange<int>(-1, 3);
  const char blank = extra.ConsumeBool() ? ' ' : '\t';
  const std::string planted = doc.dump(indent, blank, false, nlohmann::detail::error_handler_t::replace);
  const std::string masked = quorvel::MaskJsonSecrets(planted);
  if (masked.find(kCanary) != std::string::npos ||
      masked.find(std::to_string(kCanaryNumber)) != std::string::npos) {
    __builtin_trap();
  }
}

void CheckQuery(FuzzedDataProvider& data) {
  std::string url = "https://h/p?";
  while (data.remaining_bytes() > 0) {
    const std::string name = data.ConsumeRandomLengthString(24);
    if (name.find_first_of("&=") != std::string::npos) continue;
    const bool secret = !name.empty() && quorvel::IsMaskedInLog(name);
    std::string value = secret ? std::string(kCanary) : data.ConsumeRandomLengthString(12);
    if (!secret && value.find(kCanary) != std::string::npos) continue;
    url += name + "=" + value + "&";
  }
  if (quorvel::MaskQuerySecrets(url).find(kCanary) != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes), size);
  (void)quorvel::MaskJsonSecrets(raw);
  (void)quorvel::MaskQuerySecrets(raw);
  if (raw.find(kCanary) != std::string_view::npos ||
      raw.find(std::to_string(kCanaryNumber)) != std::string_view::npos)
    return 0;
  FuzzedDataProvider data(bytes, size);
  FuzzedDataProvider extra(bytes, size);
  CheckJson(raw, extra);
  CheckQuery(data);
  return 0;
}
