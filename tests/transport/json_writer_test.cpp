/*
 * Checks the text TJsonWriter builds, byte for byte, against what nlohmann::ordered_json dumps for
 * the same data. Fixed tables cover strings and numbers, one recursive generator feeds the writer
 * and builds the library's tree in step, and long inputs check size and growth in time. On the
 * library's side broken text first goes through platform::ToValidUtf8, because its dump throws on
 * invalid UTF-8 by default. The random test also applies the writer's own list of hidden spans and
 * expects the same result as masking the finished text.
 */
#include "transport/json_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/codepage.hpp"
#include "transport/masking.hpp"

namespace quorvel {
namespace {

using Json = nlohmann::ordered_json;

// A lone string is a whole JSON text, so the result carries its surrounding quotes.
std::string Written(std::string_view text) {
  TJsonWriter out;
  out.String(text);
  return out.TakeText();
}

TEST(JsonWriter, StringsAreEscapedAsTheLibraryDumpsThem) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  // Broken bytes are replaced one U+FFFD at a time: the lone lead byte gives one, the two bytes of
  // the overlong form two, the three of the surrogate three. The controls need an explicit length
  // of 3, or the text would end at its leading zero byte.
  const Case cases[] = {
      {"plain", "abc 123", R"("abc 123")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls in lower-case hex", std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL and slash as they are", "\x7f/", "\"\x7f/\""},
      {"Cyrillic", "Молоко", "\"Молоко\""},
      {"three and four bytes", "€ 😀", "\"€ 😀\""},
      {"a broken byte becomes U+FFFD",
       "a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"a cut sequence", "\xd0", "\"\xef\xbf\xbd\""},
      {"an overlong form", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"a surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spelled-out text pins the exact form; the comparison after it shows that the library
    // agrees.
    EXPECT_EQ(Written(c.text), c.json);
    EXPECT_EQ(Written(c.text), Json(platform::ToValidUtf8(c.text)).dump());
  }
  // Starting from "x" shows two things at once: a refused text leaves earlier output alone, and
  // its valid beginning "ok" is not left behind.
  std::string out = "x";
  EXPECT_FALSE(AppendJsonEscaped(out, "ok\xff"));
  EXPECT_EQ(out, "x");  // nothing of a text that is not UTF-8
}

TEST(JsonWriter, NumbersAndLiteralsAsTheLibraryDumpsThem) {
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            1.5,
                            -2.25,
                            0.1 + 0.2,
                            1.0 / 3,
                            1e15,
                            1e16,
                            1e20,
                            1e-5,
                            1.5e-7,
                            123456.789,
                            1e308,
                            5e-324,
                            -1e-300,
                            2.5e15,
                            1234.0,
                            0.0001,
                            0.00001,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
  // NaN and the infinities have no JSON form; the library dumps them as null, and the writer has
  // to do the same.
  for (const double d : doubles) {
    TJsonWriter out;
    out.Double(d);
    EXPECT_EQ(out.Text(), Json(d).dump()) << d;
  }
  const int64_t ints[] = {
      0, 1, -1, 42, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (const int64_t i : ints) {
    TJsonWriter out;
    out.Int(i);
    EXPECT_EQ(out.Text(), Json(i).dump());
  }
  // Commas are the writer's own work: none after an opening bracket, one between neighbours, also
  // after an empty object or array has closed.
  TJsonWriter out;
  out.BeginArray();
  out.Bool(true);
  out.Bool(false);
  out.Null();
  out.BeginObject();
  out.EndObject();
  out.BeginArray();
  out.EndArray();
  out.EndArray();
  EXPECT_EQ(out.Text(), R"([true,false,null,{},[]])");
}

// Texts of every kind of character a host may send, broken bytes included.
std::string RandomText(std::mt19937& rng, size_t max_length) {
  static const std::vector<std::string> kPieces = {
      "a",
      "Z",
      "0",
      " ",
      "\"",
      "\\",
      "/",
      "\b",
      "\t",
      "\n",
      "\f",
      "\r",
      std::string(1, '\0'),
      "\x01",
      "\x1f",
      "\x7f",
      "д",
      "Ё",
      "€",
      "😀",
      "\xff",
      "\xd0",
      "\xe2\x82",
      "\xed\xa0\x80",
      "\xc0\xaf",
      "\\u0074",
      "token",
  };
  std::string text;
  // The limit counts pieces, not bytes, and zero pieces give an empty text.
  for (size_t n = rng() % (max_length + 1); n > 0; --n) text += kPieces[rng() % kPieces.size()];
  return text;
}

// The same random value written by the writer and built as a tree by the library.
constexpr const char* kKeys[] = {"name", "total_price", "token",  "PassWord", "buyer_iin_bin",
                                 "auth", "items",       "Молоко", "a\"b",     "code"};

// Every value goes to both sides before the next is drawn, so writer and tree stay in step.
// Objects and arrays are drawn only below depth 4; from there just the six plain kinds remain,
// which ends the recursion.
Json RandomValue(std::mt19937& rng, TJsonWriter& out, int depth) {
  const int kind = static_cast<int>(rng() % (depth < 4 ? 9 : 6));
  switch (kind) {
    case 0: {
      const std::string text = RandomText(rng, 8);
      out.String(text);
      return platform::ToValidUtf8(text);
    }
    case 1: {
      // The generator yields 32 unsigned bits, so the shift gives -2147483648 to 2147483647.
      const auto value = static_cast<int64_t>(rng()) - (1ll << 31);
      out.Int(value);
      return value;
    }
    case 2: {
      // Scaling by powers of two from -100 to 99 reaches both very small and very large numbers,
      // so both plain and exponent forms turn up.
      const double value = std::ldexp(static_cast<double>(rng()) - 2e9, static_cast<int>(rng() % 200) - 100);
      out.Double(value);
      return value;
    }
    case 3: {
      const bool value = rng() % 2 == 0;
      out.Bool(value);
      return value;
    }
    case 4:
      out.Null();
      return nullptr;
    case 5:
      out.String("");
      return "";
    case 6:
    case 7: {
      Json object = Json::object();
      out.BeginObject();
      for (size_t n = rng() % 5; n > 0; --n) {
        std::string key = kKeys[rng() % std::size(kKeys)];
        if (object.contains(key)) continue;  // a tree holds each name once
        out.Key(key);
        object[key] = RandomValue(rng, out, depth + 1);
      }
      out.EndObject();
      return object;
    }
    default: {
      Json array = Json::array();
      out.BeginArray();
      for (size_t n = rng() % 5; n > 0; --n) array.push_back(RandomValue(rng, out, depth + 1));
      out.EndArray();
      return array;
    }
  }
}

TEST(JsonWriter, AgreesWithTheLibraryAndItsLogCopyWithMaskJsonSecrets) {
  std::mt19937 rng(20250301);
  for (int i = 0; i < 5000; ++i) {
    TJsonWriter out;
    out.BeginObject();
    Json tree = Json::object();
    for (const char* key : kKeys) {
      // Each key is visited once, so the outermost object needs no check for repeats. The
      // library's ordered tree keeps insertion order, which lets the two texts be compared
      // directly.
      if (rng() % 2 == 0) continue;
      out.Key(key);
      tree[key] = RandomValue(rng, out, 0);
    }
    out.EndObject();
    ASSERT_EQ(out.Text(), tree.dump());
    // The spans are positions in this very text, so they must be applied to it unchanged.
    ASSERT_EQ(HideSpans(out.Text(), out.Hidden()), MaskJsonSecrets(out.Text())) << out.Text();
  }
}

TEST(JsonWriter, LongTextsAgreeWithTheLibrary) {
  std::mt19937 rng(7);
  for (const size_t length : {1000u, 100000u}) {
    const std::string text = RandomText(rng, length);
    ASSERT_EQ(Written(text), Json(platform::ToValidUtf8(text)).dump());
  }
  const std::string plain(1 << 20, 'x');
  EXPECT_EQ(Written(plain), Json(plain).dump());
}

// The time to write n items, the best of three.
std::chrono::nanoseconds TimeToWrite(size_t items, std::string& text) {
  std::chrono::nanoseconds best = std::chrono::hours(1);
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    TJsonWriter out;
    out.BeginObject();
    out.Key("cart_items");
    out.BeginArray();
    for (size_t i = 0; i < items; ++i) {
      out.BeginObject();
      out.Key("name");
      out.String("Молоко \"3,2%\"\t1 л");
      out.Key("quantity");
      out.Double(1.25);
      out.Key("buyer_iin_bin");
      out.String("123456789012");
      out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    // The clock is read before the text is taken out, so handing it over is not timed.
    best = std::min(best, std::chrono::steady_clock::now() - start);
    text = out.TakeText();
  }
  return best;
}

// From a thousand items to a hundred thousand the text is the library's, and the time grows with the
// items, not with their square.
TEST(JsonWriter, GrowsLinearlyWithTheItemsAndAgreesWithTheLibrary) {
  std::string text;
  // This run is the yardstick for the largest one. If it took 0.5 ms, the limit would be 500 ms:
  // linear growth needs about 50 ms, quadratic about 5 s.
  const auto small = TimeToWrite(1000, text);
  for (const size_t items : {1000u, 10000u, 100000u}) {
    const auto time = TimeToWrite(items, text);
    const Json tree = Json::parse(text);
    ASSERT_EQ(tree["cart_items"].size(), items);
    ASSERT_EQ(tree.dump(), text);
    // A hundred times the items: linear is about a hundred times the time, quadratic ten thousand.
    if (items == 100000u) {
      EXPECT_LT(time.count(), small.count() * 1000) << small.count() << " " << time.count();
    }
  }
}

// A span runs from its first position up to, not including, its second: {1, 2} hides "b" and {4,
// 6} hides "ef". The mask is three stars whatever the length hidden.
TEST(HideSpans, ReplacesEachSpanWithTheMask) {
  EXPECT_EQ(HideSpans("abcdef", {}), "abcdef");
  EXPECT_EQ(HideSpans("abcdef", {{1, 2}, {4, 6}}), "a***cd***");
  EXPECT_EQ(HideSpans("abc", {{0, 3}}), "***");
}

}  // namespace
}  // namespace quorvel
