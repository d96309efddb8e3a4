#include "transport/json_value.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quorvel {
namespace {

TEST(GetJsonValue, ReadsMembersByPath) {
  const TJson answer = TJson::parse(R"({
    "data": {"status": 2, "sum": 100.00, "price": "12.50", "ticket": {"link": "https:\/\/k.kz\/r?id=1"},
             "code": "007", "none": null, "date": "2024-05-01", "name": "Кафе \"Уют\"", "big": 12345678901234567,
             "items": [{"n": "a"}, {"n": "b"}]}
  })");
  struct Case {
    const char* path;
    bool raw;
    const char* text;
  };
  // Without raw, a string that reads as a number is rewritten as one: "12.50" gives 12.5 and "007"
  // gives 7, while raw keeps its characters. The 17-digit integer keeps only 15 significant
  // digits. A null gives "null", but a missing key, an index past the end or a step below a number
  // gives an empty string.
  const Case cases[] = {
      {"data.status", false, "2"},
      {"data.sum", false, "100"},
      {"data.price", false, "12.5"},
      {"data.price", true, "12.50"},
      {"data.code", false, "7"},
      {"data.code", true, "007"},
      {"data.ticket.link", false, "https://k.kz/r?id=1"},
      {"data.none", false, "null"},
      {"data.date", false, "2024-05-01"},  // starts with a digit but is no number
      {"data.name", true, "Кафе \"Уют\""},
      {"data.big", false, "1.23456789012346e+16"},
      {"data.items[1].n", false, "b"},
      {"data.items[2].n", false, ""},
      {"data.missing", false, ""},
      {"data.status.deeper", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetJsonValue(answer, c.path, c.raw), c.text) << c.path;
  // An object is written out again as compact JSON, so the escaped slashes of the input come back
  // plain.
  EXPECT_EQ(GetJsonValue(answer, "data.ticket", true), R"({"link":"https://k.kz/r?id=1"})");
}

// An answer whose objects and arrays nest depth levels deep in all, "code" in the outermost.
std::string NestedAnswer(size_t depth, char open = '[') {
  const std::string inner = open == '[' ? "[" : R"({"a":)";
  const std::string outer = open == '[' ? "]" : "}";
  std::string text = R"({"code":"ok","data":)";
  // Counting starts at 1 because the outermost object is already one level: a depth of 64 adds 63
  // inner levels.
  for (size_t i = 1; i < depth; ++i) text += inner;
  text += "1";
  for (size_t i = 1; i < depth; ++i) text += outer;
  return text + "}";
}

TEST(IsJsonPath, TheShapesFindJsonValueReads) {
  const std::pair<const char*, bool> cases[] = {
      {"data", true},          {"data.ticket.fpd", true},
      {"items[0].name", true}, {"m[1][2]", true},
      {"[0]", true},           {"", false},
      {"a..b", false},         {".a", false},
      {"a.", false},           {"a[x]", false},
      {"a[1", false},          {"a]b", false},
      {"a[1]b", false},        {"a[-1]", false},
  };
  for (const auto& [path, shaped] : cases) EXPECT_EQ(IsJsonPath(path), shaped) << path;
}

TEST(ParseJsonAnswer, AnswersAreTextOfLimitedDepth) {
  const std::string brackets(1000, '[');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> code;  // "code" of the result; nothing when the result is a null value
  };
  // The lone \xc3 stands right before the closing quote; only that byte is replaced, and the quote
  // still ends the string.
  const Case cases[] = {
      {"64 levels of arrays", NestedAnswer(64), "ok"},
      {"64 levels of objects", NestedAnswer(64, '{'), "ok"},
      {"65 levels of arrays", NestedAnswer(65), std::nullopt},
      {"65 levels of objects", NestedAnswer(65, '{'), std::nullopt},
      {"brackets inside a string do not nest", R"({"code":")" + brackets + R"("})", brackets},
      {"invalid UTF-8 becomes U+FFFD", "{\"code\":\"bad \xff byte \xc3\"}",
       "bad \xEF\xBF\xBD byte \xEF\xBF\xBD"},
      {"cut off", R"({"code":"ok")", std::nullopt},
      {"not JSON", "<html>502 Bad Gateway</html>", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<const TJson> answer = ParseJsonAnswer(c.text);
    // Text that can't be used gives a JSON null value, not a null pointer, so the result may be
    // dereferenced either way.
    ASSERT_NE(answer, nullptr);
    if (c.code) {
      EXPECT_EQ(GetJsonValue(*answer, "code", true), *c.code);
    } else {
      EXPECT_TRUE(answer->is_null());
    }
  }
}

// A long array of objects, as in a receipt of many lines or an answer a hostile peer pads out, builds
// every element: a parse that walked the array again after each object would not finish here.
TEST(ParseJsonAnswer, LongArraysOfObjectsParseWhole) {
  for (const size_t items : {size_t{1000}, size_t{100000}}) {
    SCOPED_TRACE(items);
    std::string text = R"({"data":[)";
    for (size_t i = 0; i < items; ++i) text += i == 0 ? R"({"n":{}})" : R"(,{"n":{}})";
    text += "]}";
    const TJsonParsed parsed = ParseJsonLimited(text);
    ASSERT_EQ(parsed.Error, "");
    EXPECT_EQ(parsed.Value["data"].size(), items);
    EXPECT_TRUE(parsed.Value["data"].back()["n"].is_object());
  }
}

// An object of many members, as a hostile peer or a host's request may send, is built in time linear
// in its members; a name given again keeps its first place and takes the last value, as in a small
// object (where the names are compared one by one) so in a large one (where an index finds them).
TEST(ParseJsonAnswer, ObjectsOfManyMembersParseWhole) {
  for (const size_t members : {size_t{3}, size_t{1000}, size_t{100000}}) {
    SCOPED_TRACE(members);
    std::string text = "{";
    for (size_t i = 0; i < members; ++i)
      text += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":" + std::to_string(i);
    text += R"(,"m1":"again"})";
    const TJsonParsed parsed = ParseJsonLimited(text);
    ASSERT_EQ(parsed.Error, "");
    ASSERT_EQ(parsed.Value.size(), members);
    const auto second = std::next(parsed.Value.get_ref<const TJson::object_t&>().begin());
    EXPECT_EQ(second->first, "m1");
    EXPECT_EQ(second->second, "again");
    EXPECT_EQ(parsed.Value.items().begin().key(), "m0");
    EXPECT_EQ(parsed.Value["m" + std::to_string(members - 1)], members - 1);
  }
}

}  // namespace
}  // namespace quorvel
