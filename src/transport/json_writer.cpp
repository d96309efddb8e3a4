#include "transport/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/codepage.hpp"
#include "transport/masking.hpp"

namespace quorvel {
namespace {

// What a byte needs in a JSON string: kPlain is copied as it is, kEscape is written as the escape
// kEscapes gives it ('u': "\u00xx"), kMultiByte starts (or is part of) a sequence above U+007F.
enum : uint8_t { kPlain, kEscape, kMultiByte };

constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kEscape;
  classes['"'] = kEscape;
  classes['\\'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kMultiByte;
  return classes;
}();

constexpr std::array<char, 0x60> kEscapes = [] {
  std::array<char, 0x60> escapes{};
  for (int c = 0; c < 0x20; ++c) escapes[c] = 'u';
  escapes['\b'] = 'b';
  escapes['\t'] = 't';
  escapes['\n'] = 'n';
  escapes['\f'] = 'f';
  escapes['\r'] = 'r';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  return escapes;
}();

constexpr size_t kNowhere = static_cast<size_t>(-1);

// Whether any of the eight bytes of Word needs a look of its own: an escape ('"', '\\', below 0x20)
// or, when Checked, a byte of a sequence above U+007F. Exact for "any": a reported byte may be a
// neighbour of the real one, never one where there is none.
template <bool Checked>
bool NeedsALook(uint64_t Word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const auto zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  uint64_t hit = zero_byte(Word ^ (kOnes * '"')) | zero_byte(Word ^ (kOnes * '\\')) |
                 ((Word - kOnes * 0x20) & ~Word & kHighs);
  if (Checked) hit |= Word & kHighs;
  return hit != 0;
}

// Text's contents escaped onto Out; when Checked, false at the first sequence that is not UTF-8 (Out
// then holds a part of the text: the caller cuts it off).
template <bool Checked>
bool Escape(std::string& Out, std::string_view Text) {
  const char* const data = Text.data();
  const size_t size = Text.size();
  size_t copied = 0;  // Text before this position is in Out already
  size_t at = 0;
  while (at < size) {
    // Plain runs eight bytes at a time; the eight that stopped it, and what they start, byte by byte.
    uint64_t word = 0;
    while (at + sizeof word <= size) {
      std::memcpy(&word, data + at, sizeof word);
      if (NeedsALook<Checked>(word)) break;
      at += sizeof word;
    }
    for (const size_t look_to = std::min(size, at + sizeof word); at < look_to;) {
      const auto byte = static_cast<unsigned char>(data[at]);
      const uint8_t kind = kClasses[byte];
      if (kind == kPlain || (kind == kMultiByte && !Checked)) {
        ++at;
      } else if (kind == kMultiByte) {
        // Two bytes, the Cyrillic letters, without a call.
        if (byte >= 0xC2 && byte <= 0xDF && at + 1 < size &&
            (static_cast<unsigned char>(data[at + 1]) & 0xC0) == 0x80) {
          at += 2;
          continue;
        }
        const size_t length = platform::Utf8SequenceLength(Text.substr(at));
        if (length == 0) return false;
        at += length;
      } else {
        Out.append(data + copied, at - copied);
        const char escape = kEscapes[byte];
        if (escape == 'u') {
          constexpr char kHex[] = "0123456789abcdef";
          const char code[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
          Out.append(code, sizeof code);
        } else {
          const char code[] = {'\\', escape};
          Out.append(code, sizeof code);
        }
        copied = ++at;
      }
    }
  }
  Out.append(data + copied, size - copied);
  return true;
}

}  // namespace

bool AppendJsonEscaped(std::string& Out, std::string_view Text) {
  const size_t start = Out.size();
  if (Escape<true>(Out, Text)) return true;
  Out.resize(start);
  return false;
}

std::string HideSpans(std::string_view Text, const std::vector<TTextSpan>& Spans) {
  std::string out;
  out.reserve(Text.size());
  size_t copied = 0;
  for (const TTextSpan& span : Spans) {
    out.append(Text.substr(copied, span.Begin - copied)).append(kSecretMask);
    copied = span.End;
  }
  out.append(Text.substr(copied));
  return out;
}

TJsonWriter::TJsonWriter(size_t Reserve) {
  text_.reserve(Reserve);
  levels_.reserve(8);
}

void TJsonWriter::BeforeValue() {
  value_masked_ = mask_next_ && hidden_level_ == kNowhere;
  mask_next_ = false;
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!levels_.empty()) {
    if (!levels_.back().Empty) text_ += ',';
    levels_.back().Empty = false;
  }
}

void TJsonWriter::AfterScalar(size_t Begin, size_t HiddenBegin, size_t HiddenEnd) {
  last_ = {Begin, text_.size()};
  if (value_masked_ && HiddenEnd > HiddenBegin) hidden_.push_back({HiddenBegin, HiddenEnd});
}

void TJsonWriter::Open(char Bracket) {
  BeforeValue();
  if (value_masked_) hidden_level_ = levels_.size();
  levels_.push_back({text_.size(), true});
  text_ += Bracket;
}

void TJsonWriter::Close(char Bracket) {
  text_ += Bracket;
  last_ = {levels_.back().Begin, text_.size()};
  levels_.pop_back();
  if (hidden_level_ == levels_.size()) {
    hidden_.push_back(last_);
    hidden_level_ = kNowhere;
  }
}

void TJsonWriter::BeginObject() {
  Open('{');
}
void TJsonWriter::EndObject() {
  Close('}');
}
void TJsonWriter::BeginArray() {
  Open('[');
}
void TJsonWriter::EndArray() {
  Close(']');
}

TJsonKey::TJsonKey(std::string_view Name) : masked_(IsMaskedInLog(Name)) {
  text_ += '"';
  if (!AppendJsonEscaped(text_, Name)) Escape<false>(text_, platform::ToValidUtf8(Name));
  text_ += "\":";
}

void TJsonWriter::Key(std::string_view Name) {
  Key(TJsonKey(Name));
}

void TJsonWriter::Key(const TJsonKey& Name) {
  if (!levels_.back().Empty) text_ += ',';
  levels_.back().Empty = false;
  text_ += Name.Text();
  after_key_ = true;
  mask_next_ = Name.Masked();
}

void TJsonWriter::String(std::string_view Text) {
  BeforeValue();
  const size_t begin = text_.size();
  text_ += '"';
  if (!AppendJsonEscaped(text_, Text)) Escape<false>(text_, platform::ToValidUtf8(Text));
  text_ += '"';
  AfterScalar(begin, begin + 1, text_.size() - 1);
}

void TJsonWriter::Utf8String(std::string_view ValidUtf8) {
  BeforeValue();
  const size_t begin = text_.size();
  text_ += '"';
  Escape<false>(text_, ValidUtf8);
  text_ += '"';
  AfterScalar(begin, begin + 1, text_.size() - 1);
}

void TJsonWriter::Int(int64_t Value) {
  BeforeValue();
  const size_t begin = text_.size();
  char digits[24];
  text_.append(digits, std::to_chars(digits, digits + sizeof digits, Value).ptr);
  AfterScalar(begin, begin, text_.size());
}

void TJsonWriter::Double(double Value) {
  if (!std::isfinite(Value)) {
    Null();
    return;
  }
  BeforeValue();
  const size_t begin = text_.size();
  // nlohmann's own conversion, so that a double reads as its dump() writes it.
  std::array<char, 64> digits{};
  text_.append(digits.data(),
               nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), Value));
  AfterScalar(begin, begin, text_.size());
}

void TJsonWriter::Bool(bool Value) {
  BeforeValue();
  const size_t begin = text_.size();
  text_ += Value ? "true" : "false";
  AfterScalar(begin, begin, text_.size());
}

void TJsonWriter::Null() {
  BeforeValue();
  const size_t begin = text_.size();
  text_ += "null";
  AfterScalar(begin, begin, begin);  // a null stays in the log
}

}  // namespace quorvel
