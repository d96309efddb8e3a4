#include "transport/masking.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>

#include "model/text.hpp"

namespace quorvel {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t SkipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

size_t FindQuote(std::string_view text, size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* hit = std::memchr(text.data() + from, '"', text.size() - from);
  return hit == nullptr ? std::string_view::npos
                        : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

std::string_view KindName(TParameterKind kind) {
  switch (kind) {
    case TParameterKind::Cookie:
      return "COOKIE";
    case TParameterKind::GetOrPost:
      return "GET/POST";
    case TParameterKind::UrlSegment:
      return "URL-SEGMENT";
    case TParameterKind::Header:
      return "HEADER";
    case TParameterKind::Body:
      return "BODY";
    case TParameterKind::File:
      return "FILE";
    case TParameterKind::Query:
      return "QUERY";
  }
  return "";
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t hit = text.find(what); hit != std::string::npos; hit = text.find(what, from)) {
    out.append(text, from, hit - from).append(with);
    from = hit + what.size();
  }
  out.append(text, from);
  text = std::move(out);
}

// The names masked in the log grouped by their length: a name is compared only with the few as long as
// it, and most names have no such one at all.
constexpr size_t LongestOf(std::span<const std::string_view> names) {
  size_t longest = 0;
  for (std::string_view name : names) longest = std::max(longest, name.size());
  return longest;
}
constexpr size_t kLongestName = std::max(LongestOf(SecretNames), LongestOf(PersonalDataNames));

template <size_t N>
struct TNamesByLength {
  std::array<std::string_view, N> names{};
  std::array<uint8_t, kLongestName + 2> first{};  // names of length n are names[first[n], first[n + 1])

  constexpr bool HasLength(size_t length) const {
    return length <= kLongestName && first[length] != first[length + 1];
  }
  constexpr bool Contains(std::string_view name) const {
    if (!HasLength(name.size())) return false;
    for (size_t i = first[name.size()]; i < first[name.size() + 1]; ++i) {
      if (EqualsIgnoringAsciiCase(name, names[i])) return true;
    }
    return false;
  }
};

template <size_t N>
constexpr TNamesByLength<N> GroupByLength(const std::array<std::string_view, N>& list) {
  TNamesByLength<N> by;
  size_t at = 0;
  for (size_t length = 0; length <= kLongestName; ++length) {
    by.first[length] = static_cast<uint8_t>(at);
    for (std::string_view name : list) {
      if (name.size() == length) by.names[at++] = name;
    }
  }
  by.first[kLongestName + 1] = static_cast<uint8_t>(at);
  return by;
}

constexpr auto kSecrets = GroupByLength(SecretNames);
constexpr auto kMaskedInLog = GroupByLength([] {
  std::array<std::string_view, SecretNames.size() + PersonalDataNames.size()> all{};
  std::copy(PersonalDataNames.begin(), PersonalDataNames.end(),
            std::copy(SecretNames.begin(), SecretNames.end(), all.begin()));
  return all;
}());

// Masked names are made of ASCII letters, "_" and "-" only, so of the JSON escapes only "\u" can
// stand for one of their characters.
constexpr bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}
static_assert(std::all_of(kMaskedInLog.names.begin(), kMaskedInLog.names.end(), [](std::string_view name) {
  return std::all_of(name.begin(), name.end(), IsNameCharacter);
}));

// Written with escapes, a character of a masked name takes at most six bytes ("\u0074") in JSON and
// three ("%74") in a query: a longer name decodes to one too long to be masked.
constexpr size_t kLongestJsonName = 6 * kLongestName;
constexpr size_t kLongestQueryName = 3 * kLongestName;

// The closing quote of the JSON string whose opening quote is at open, stepping over escaped
// characters; npos when there is none.
size_t StringEnd(std::string_view text, size_t open) {
  for (size_t from = open + 1;;) {
    const size_t quote = FindQuote(text, from);
    if (quote == std::string_view::npos) return quote;
    // Escaped when an odd number of backslashes stands right before it.
    size_t backslashes = 0;
    while (quote - backslashes > from && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
}

// One past the bracket that closes the array or object opening at open, strings stepped over; the end
// of the text when nothing closes it (a cut body), so that no part of the value shows.
size_t ContainerEnd(std::string_view text, size_t open) {
  size_t depth = 0;
  for (size_t at = open; at < text.size(); ++at) {
    switch (text[at]) {
      case '"':
        at = StringEnd(text, at);
        if (at == std::string_view::npos) return text.size();
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return at + 1;
        break;
      default:
        break;
    }
  }
  return text.size();
}

// Whether the member name quoted (its quotes included) is masked, compared as a JSON reader decodes
// it. A name that no reader can decode is nobody's secret.
bool IsMaskedJsonName(std::string_view quoted) {
  const std::string_view name = quoted.substr(1, quoted.size() - 2);
  if (name.find('\\') == std::string_view::npos) return kMaskedInLog.Contains(name);
  // Ruled out before it is decoded when an escape other than "\u" is in it, or when no masked name has
  // the length it would decode to.
  size_t length = 0;
  for (size_t at = 0; at < name.size(); ++at, ++length) {
    if (name[at] != '\\') continue;
    if (at + 1 >= name.size() || name[at + 1] != 'u') return false;
    at += 5;
  }
  if (!kMaskedInLog.HasLength(length)) return false;
  const nlohmann::json decoded = nlohmann::json::parse(quoted.begin(), quoted.end(), nullptr, false);
  return decoded.is_string() && kMaskedInLog.Contains(decoded.get_ref<const std::string&>());
}

// Whether a query parameter's name is masked, compared once its percent-encoding is undone.
bool IsMaskedQueryName(std::string_view name) {
  if (name.find('%') == std::string_view::npos) return kMaskedInLog.Contains(name);
  if (name.size() > kLongestQueryName) return false;
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, name.data(), static_cast<int>(name.size()), &length);
  if (decoded == nullptr) return true;  // out of memory: rather mask an ordinary value
  const bool masked = kMaskedInLog.Contains(std::string_view(decoded, static_cast<size_t>(length)));
  curl_free(decoded);
  return masked;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  return kSecrets.Contains(name);
}

bool IsMaskedInLog(std::string_view name) {
  return kMaskedInLog.Contains(name);
}

std::string MaskParameter(const TRequestParameter& parameter) {
  std::string line = "[";
  line.append(KindName(parameter.Kind));
  if (parameter.Encode) line += " / E";
  line.append("] ").append(parameter.Name).append("=").append(parameter.Value);
  if (!parameter.Value.empty() && IsMaskedInLog(parameter.Name))
    ReplaceAll(line, parameter.Value, kSecretMask);
  return line;
}

std::string MaskQuerySecrets(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, question + 1));
  size_t start = question + 1;
  while (true) {
    const size_t amp = url.find('&', start);
    const std::string_view piece = url.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos && eq >= 1 && eq + 1 < piece.size() &&
        IsMaskedQueryName(piece.substr(0, eq))) {
      out.append(piece.substr(0, eq + 1)).append(kSecretMask);
    } else {
      out.append(piece);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

std::string MaskJsonSecrets(std::string_view text) {
  // Every double quote may open a member name, an escaped one too, so that a text that is not JSON
  // still has its secrets found (and a name ending in an escaped quote and a masked name is masked as
  // well). Walking from quote to quote, each character is visited a bounded number of times.
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this position is already in out (or hidden)
  auto mask = [&](size_t from, size_t to) {
    if (to <= copied) return;  // inside a value already hidden
    out.append(text.substr(copied, from > copied ? from - copied : 0)).append(kSecretMask);
    copied = to;
  };
  size_t open = FindQuote(text, 0);
  while (open != std::string_view::npos) {
    const size_t next = FindQuote(text, open + 1);
    if (next == std::string_view::npos) break;
    // A masked name holds no quote and no backslash, so a candidate that ends in a backslash (its quote
    // escaped, or a backslash escaped) is none; nor is one too long for a masked name, however escaped.
    if (next - open - 1 > kLongestJsonName || text[next - 1] == '\\') {
      open = next;
      continue;
    }
    const size_t colon = SkipBlanks(text, next + 1);
    // Only a name has a colon after it: the cheaper test goes first, so values are never compared.
    if (colon >= text.size() || text[colon] != ':' || !IsMaskedJsonName(text.substr(open, next - open + 1))) {
      open = next;
      continue;
    }
    const size_t value = SkipBlanks(text, colon + 1);
    if (value >= text.size()) break;
    if (text[value] == '"') {
      const size_t end = StringEnd(text, value);
      if (end == std::string_view::npos) {
        // Cut off inside the secret (an answer that arrived cut): hidden to the end, and no quote is
        // left that could close a name.
        if (value + 1 < text.size()) mask(value + 1, text.size());
        break;
      }
      if (end > value + 1) mask(value + 1, end);
      open = end;
      continue;
    }
    if (text[value] == '{' || text[value] == '[') {
      // Hidden whole: its names, its values and how many there are.
      const size_t end = ContainerEnd(text, value);
      mask(value, end);
      open = FindQuote(text, end);
      continue;
    }
    size_t end = value;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != ',' && text[end] != ']' &&
           text[end] != '}') {
      ++end;
    }
    if (end > value && !EqualsIgnoringAsciiCase(text.substr(value, end - value), "null")) mask(value, end);
    // On after it: a token that runs on without a separator is hidden whole, and is not scanned again
    // from each quote inside it.
    open = FindQuote(text, end);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace quorvel
