#include "transport/json_value.hpp"

#include <charconv>

#include "platform/clock.hpp"
#include "platform/codepage.hpp"

namespace quorvel {
namespace {

// One null value for every answer that is none; handing it out allocates nothing, so it cannot fail.
std::shared_ptr<const TJson> NullAnswer() noexcept {
  static const TJson kNull;
  return std::shared_ptr<const TJson>(std::shared_ptr<const TJson>(), &kNull);
}

// The library's own tree builder, told to stop as soon as an object or array would open deeper than
// the limit. Its callback form cannot be used for that: after every object it walks the whole
// enclosing array in search of a discarded member, so a long array of objects parses in quadratic
// time, and any peer could hold a receipt for minutes with a small answer.
class TDepthLimitedBuilder {
 public:
  using Builder = nlohmann::detail::json_sax_dom_parser<TJson>;
  using number_integer_t = TJson::number_integer_t;
  using number_unsigned_t = TJson::number_unsigned_t;
  using number_float_t = TJson::number_float_t;
  using string_t = TJson::string_t;
  using binary_t = TJson::binary_t;

  explicit TDepthLimitedBuilder(TJson& root) : builder_(root) {}

  bool TooDeep() const { return too_deep_; }

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return builder_.number_float(value, text); }
  bool string(string_t& value) { return builder_.string(value); }
  bool binary(binary_t& value) { return builder_.binary(value); }
  bool key(string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) { return Open() && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return Open() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return builder_.parse_error(position, token, error);  // throws it
  }

 private:
  bool Open() {
    if (depth_ >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;  // the parse ends here
    }
    ++depth_;
    return true;
  }

  Builder builder_;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

// The parser keeps its own stack on the heap; only what is built from its result recurses, so the
// depth is checked as each object or array opens.
TJsonParsed ParseJsonLimited(std::string_view text) {
  TJsonParsed parsed;
  bool too_deep = false;
  try {
    TDepthLimitedBuilder builder(parsed.Value);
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
