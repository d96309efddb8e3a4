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

bool ParseIndex(std::string_view text, size_t& index) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  return ec == std::errc() && end == text.data() + text.size();
}

// One step of a path: a member name followed by any number of "[index]".
const TJson* Step(const TJson* node, std::string_view segment) {
  const size_t bracket = segment.find('[');
  const std::string_view name = segment.substr(0, bracket);
  if (!name.empty()) {
    if (!node->is_object()) return nullptr;
    const auto it = node->find(name);
    if (it == node->end()) return nullptr;
    node = &*it;
  } else if (bracket == std::string_view::npos) {
    return nullptr;
  }
  std::string_view rest = bracket == std::string_view::npos ? std::string_view() : segment.substr(bracket);
  while (!rest.empty()) {
    const size_t close = rest.find(']');
    size_t index = 0;
    if (rest.front() != '[' || close == std::string_view::npos ||
        !ParseIndex(rest.substr(1, close - 1), index) || !node->is_array() || index >= node->size()) {
      return nullptr;
    }
    node = &(*node)[index];
    rest.remove_prefix(close + 1);
  }
  return node;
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

const TJson* FindJsonValue(const TJson& Value, std::string_view Path) {
  const TJson* node = &Value;
  while (!Path.empty()) {
    const size_t dot = Path.find('.');
    node = Step(node, Path.substr(0, dot));
    if (node == nullptr) return nullptr;
    Path = dot == std::string_view::npos ? std::string_view() : Path.substr(dot + 1);
  }
  return node;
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
