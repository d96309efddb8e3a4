// Secret masking of log texts. Raw bytes must never crash it; and for any valid JSON document (and any
// query string), no value below a masked member or parameter, whatever its shape and however the
// name is written, may survive into what the log receives.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "model/text.hpp"
#include "transport/masking.hpp"

namespace {

using Json = nlohmann::ordered_json;

// A value that cannot occur by chance: inputs holding the marker are skipped.
constexpr std::string_view kCanary = "CaNaRy";
constexpr long long kCanaryNumber = 7351937519375193LL;

std::string CanaryText(FuzzedDataProvider& extra) {
  // May carry quotes and backslashes, which the scan must step over.
  return std::string(kCanary) + extra.ConsumeRandomLengthString(8);
}

// Every value below a masked name becomes a canary, whatever its depth; null stays, as it is shown.
void PlantEverywhere(Json& node, FuzzedDataProvider& extra) {
  if (node.is_structured()) {
    for (auto& element : node) PlantEverywhere(element, extra);
  } else if (!node.is_null()) {
    node = node.is_string() || extra.ConsumeBool() ? Json(CanaryText(extra)) : Json(kCanaryNumber);
  }
}

void Plant(Json& node, FuzzedDataProvider& extra) {
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (!quorvel::IsMaskedInLog(key)) {
        Plant(value, extra);
      } else if (!value.is_string() || !value.get_ref<const std::string&>().empty()) {
        PlantEverywhere(value, extra);  // an empty string is shown as it is
      }
    }
  } else if (node.is_array()) {
    for (auto& element : node) Plant(element, extra);
  }
}

// The JSON text with some characters of its member names written as \u00XX escapes, as another
// writer may: the name stays the same to a reader. The text is a valid document, so strings are
// found exactly.
std::string EscapeSomeNameCharacters(const std::string& text, FuzzedDataProvider& extra) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '"') {
      out += text[at];
      continue;
    }
    size_t end = at + 1;
    while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    const size_t after = text.find_first_not_of(" \t\r\n", end + 1);
    if (after == std::string::npos || text[after] != ':') {
      out.append(text, at, end + 1 - at);
    } else {
      out += '"';
      for (size_t c = at + 1; c < end; ++c) {
        const auto byte = static_cast<unsigned char>(text[c]);
        if (byte == '\\') {
          const size_t length = text[c + 1] == 'u' ? 6 : 2;
          out.append(text, c, length);
          c += length - 1;
        } else if (byte < 0x80 && extra.ConsumeBool()) {
          // Lower-case digits: an upper-case one and the letters after it could spell the marker.
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          out += escape;
        } else {
          out += text[c];
        }
      }
      out += '"';
    }
    at = end;
  }
  return out;
}

void CheckJson(std::string_view text, FuzzedDataProvider& extra) {
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return;
  // Escapes in the input may spell the marker that its bytes do not hold.
  const std::string before = doc.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  if (before.find(kCanary) != std::string::npos ||
      before.find(std::to_string(kCanaryNumber)) != std::string::npos)
    return;
  Plant(doc, extra);
  const int indent = extra.ConsumeIntegralInRange<int>(-1, 3);
  const char blank = extra.ConsumeBool() ? ' ' : '\t';
  const std::string planted = EscapeSomeNameCharacters(
      doc.dump(indent, blank, false, nlohmann::detail::error_handler_t::replace), extra);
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
    // Some characters of the name percent-encoded: the same name to the server.
    std::string written;
    for (const char c : name) {
      if (data.ConsumeBool()) {
        char escape[4];  // lower-case digits, which cannot spell the marker
        std::snprintf(escape, sizeof escape, "%%%02x", static_cast<unsigned char>(c));
        written += escape;
      } else {
        written += c;
      }
    }
    url += written + "=" + value + "&";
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
