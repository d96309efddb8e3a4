#include "transport/json_value.hpp"

#include <charconv>

#include "model/json_tree.hpp"
#include "platform/clock.hpp"
#include "platform/codepage.hpp"

namespace quorvel {
namespace {

// One null value for every answer that is none; handing it out allocates nothing, so it cannot fail.
std::shared_ptr<const TJson> NullAnswer() noexcept {
  static const TJson kNull;
  return std::shared_ptr<const TJson>(std::shared_ptr<const TJson>(), &kNull);
}

}  // namespace

// The parser keeps its own stack on the heap; only what is built from its result recurses, so the
// depth is checked as each object or array opens.
TJsonParsed ParseJsonLimited(std::string_view text) {
  TJsonParsed parsed;
  bool too_deep = false;
  try {
    TJsonTreeBuilder builder(parsed.Value, kMaxJsonDepth);
    TJson::sax_parse(text, &builder);
    too_deep = builder.TooDeep();
  } catch (const TJson::exception& e) {  // a syntax error, or a number beyond any double
    parsed.Value = TJson();
    parsed.Error = e.what();
    return parsed;
  }
  if (too_deep) {
    parsed.Value = TJson();
    parsed.Error = "objects and arrays nest deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  }
  return parsed;
}

std::shared_ptr<const TJson> ParseJsonAnswer(std::string_view text) {
  try {
    TJsonParsed parsed =
        platform::IsValidUtf8(text) ? ParseJsonLimited(text) : ParseJsonLimited(platform::ToValidUtf8(text));
    if (!parsed.Error.empty() || parsed.Value.is_null()) return NullAnswer();
    return std::make_shared<const TJson>(std::move(parsed.Value));
  } catch (...) {
    return NullAnswer();  // out of memory: as good as no answer
  }
}

std::string GetJsonValue(const TJson& Value, std::string_view Path, bool Raw) {
  const TJson* found = FindJsonValue(Value, Path);
  if (found == nullptr) return {};
  // Answers may carry bytes that are not UTF-8; they are replaced rather than failing the read.
  std::string text = found->dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  std::erase(text, '\\');
  if (text.empty() || Raw || text.front() < '0' || text.front() > '9') return text;

  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return text;
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 15);
  return std::string(buffer, written.ptr);
}

std::string GetJsonValueNotNull(const TJson& Value, std::string_view Path, bool Raw) {
  const TJson* found = FindJsonValue(Value, Path);
  if (found == nullptr || found->is_null()) return {};
  return GetJsonValue(Value, Path, Raw);
}

std::chrono::sys_time<std::chrono::milliseconds> NowUTC() {
  return std::chrono::floor<std::chrono::milliseconds>(platform::Clock()->Now());
}

}  // namespace quorvel
