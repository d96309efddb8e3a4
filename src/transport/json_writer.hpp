// JSON text written as it goes out, in one pass: the same text as nlohmann's dump() of the same values,
// without a tree built first and walked again. The places of the values the API log must not show are
// kept on the way, so the log's copy needs no second reading of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A stretch [Begin, End) of a text.
struct TTextSpan {
  size_t Begin = 0;
  size_t End = 0;
};

// Text as the contents of a JSON string (no quotes), appended to Out as nlohmann's dump() escapes it:
// '"', '\\' and the control characters below U+0020 escaped ("\n", "\u001f"), everything else as it
// is. False, and nothing appended, when Text is not well-formed UTF-8.
bool AppendJsonEscaped(std::string& Out, std::string_view Text);

// Text with each span replaced by "***"; the spans are in order and do not overlap.
std::string HideSpans(std::string_view Text, const std::vector<TTextSpan>& Spans);

// A member name made ready once, for names written again and again: its text with quotes and colon,
// and whether the log hides its value.
class TJsonKey {
 public:
  explicit TJsonKey(std::string_view Name);
  const std::string& Text() const { return text_; }
  bool Masked() const { return masked_; }

 private:
  std::string text_;
  bool masked_ = false;
};

class TJsonWriter {
 public:
  // Reserve: the size the text is expected to reach, so that it grows seldom or never.
  explicit TJsonWriter(size_t Reserve = 0);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The next member's name; its value follows. The value of a name masked in the log (IsMaskedInLog)
  // goes into Hidden() as MaskJsonSecrets hides it: a string's contents (an empty one stays), a number
  // or literal whole, an array or object with its brackets; null stays.
  void Key(std::string_view Name);
  void Key(const TJsonKey& Name);
  // Text from anywhere: bytes that are not UTF-8 become U+FFFD first, as platform::ToValidUtf8 makes
  // them, so the text is always JSON.
  void String(std::string_view Text);
  // The same for a text known to be well-formed UTF-8 (one already checked, or made by the plug-in):
  // only escaped.
  void Utf8String(std::string_view ValidUtf8);
  void Int(int64_t Value);
  // As nlohmann writes a double: the shortest text that reads back as the same value, "2.0" for a whole
  // one, null for one that is not finite.
  void Double(double Value);
  void Bool(bool Value);
  void Null();

  // The text so far; where the next thing written starts.
  const std::string& Text() const { return text_; }
  size_t Size() const { return text_.size(); }
  // The last value written (a string with its quotes, a container with its brackets).
  TTextSpan LastValue() const { return last_; }
  // What the log must not show, in order.
  const std::vector<TTextSpan>& Hidden() const { return hidden_; }
  std::string TakeText() { return std::move(text_); }
  std::vector<TTextSpan> TakeHidden() { return std::move(hidden_); }

 private:
  // Before a value: the comma that separates it from the one before, and what the log hides of it.
  void BeforeValue();
  void AfterScalar(size_t Begin, size_t HiddenBegin, size_t HiddenEnd);
  void Open(char Bracket);
  void Close(char Bracket);

  // An open array or object: where it starts, and whether anything is in it yet.
  struct TLevel {
    size_t Begin = 0;
    bool Empty = true;
  };
  std::string text_;
  std::vector<TLevel> levels_;
  std::vector<TTextSpan> hidden_;
  TTextSpan last_;
  bool after_key_ = false;     // a name was written: its value needs no comma
  bool mask_next_ = false;     // the value that follows is a masked member's
  bool value_masked_ = false;  // the value being written is
  // The level of the container hidden whole, while it is open: nothing inside it is hidden again.
  size_t hidden_level_ = static_cast<size_t>(-1);
};

}  // namespace quorvel
