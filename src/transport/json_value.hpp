// Reading members of the outside parties' JSON answers.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvel {

using TJson = nlohmann::ordered_json;

// No real answer nests anywhere near this deep; a deeper one only serves to exhaust the stack of
// whatever walks or copies it.
inline constexpr int kMaxJsonDepth = 64;

// A text parsed with the nesting limit, or why it is none: Error is empty on success, else a
// readable reason (the parser's own message, or the depth limit). The text must already be valid
// UTF-8. Throws only when memory runs out.
struct TJsonParsed {
  TJson Value;
  std::string Error;
};
TJsonParsed ParseJsonLimited(std::string_view text);

// An answer from outside parsed as JSON: invalid UTF-8 sequences become U+FFFD first, and an answer
// that is not JSON or nests objects and arrays deeper than kMaxJsonDepth gives a null value. Never
// null, never throws; the value is shared, so handing it on copies nothing.
std::shared_ptr<const TJson> ParseJsonAnswer(std::string_view text);

// The text of the member that Path names inside Value ("data.ticket.fpd", "items[0].name"), empty when
// there is none. Quotes around a string and every backslash are dropped, so escaped slashes of a link
// come out plain. Unless Raw, a text that starts with a digit and reads as a number is written again in
// its shortest form with up to 15 significant digits ("100.00" gives "100", "007" gives "7").
std::string GetJsonValue(const TJson& Value, std::string_view Path, bool Raw);

// GetJsonValue for a value that is kept (stored, or handed to the host): a JSON null from outside is a
// missing member and gives "", never the text "null".
std::string GetJsonValueNotNull(const TJson& Value, std::string_view Path, bool Raw);

// The member that Path names, or nullptr (json_path.cpp).
const TJson* FindJsonValue(const TJson& Value, std::string_view Path);
// Whether Path is written as a path of FindJsonValue: member names separated by dots, each followed by
// any number of "[index]" (a segment may be indexes alone).
bool IsJsonPath(std::string_view Path);

// The current time in UTC to the millisecond.
std::chrono::sys_time<std::chrono::milliseconds> NowUTC();

}  // namespace quorvel
