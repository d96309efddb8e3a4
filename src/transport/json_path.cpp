// The dotted paths that name a member of a JSON value ("data.ticket.fpd", "items[0].name"): one
// reading of them for the library and the command-line host, which compiles this file alone of the
// transport.
#include <charconv>

#include "transport/json_value.hpp"

namespace quorvel {
namespace {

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

bool IsJsonPath(std::string_view Path) {
  if (Path.empty()) return false;
  while (true) {
    const size_t dot = Path.find('.');
    std::string_view segment = Path.substr(0, dot);
    const size_t bracket = segment.find('[');
    if (segment.empty() || segment.substr(0, bracket).find(']') != std::string_view::npos) return false;
    std::string_view rest = bracket == std::string_view::npos ? std::string_view() : segment.substr(bracket);
    while (!rest.empty()) {
      const size_t close = rest.find(']');
      size_t index = 0;
      if (rest.front() != '[' || close == std::string_view::npos ||
          !ParseIndex(rest.substr(1, close - 1), index))
        return false;
      rest.remove_prefix(close + 1);
    }
    if (dot == std::string_view::npos) return true;
    Path.remove_prefix(dot + 1);
  }
}

}  // namespace quorvel
