#include "transport/json_value.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(GetJsonValue(answer, "data.ticket", true), R"({"link":"https://k.kz/r?id=1"})");
}

}  // namespace
}  // namespace quorvel
