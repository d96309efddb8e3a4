// The road of every answer from outside: bytes -> parsed JSON -> error decoding and member reads. Any
// device on the shop's network can send these bytes, so nothing here may crash or recurse without
// bound, and a parsed answer never nests deeper than the limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/quorvel.hpp"
#include "transport/json_value.hpp"

namespace {

int Depth(const quorvel::TJson& node) {
  // Bounded by the parser's limit, so recursing here is safe.
  int deepest = 0;
  if (node.is_structured()) {
    for (const auto& child : node) deepest = std::max(deepest, Depth(child));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const std::shared_ptr<const quorvel::TJson> answer = quorvel::ParseJsonAnswer(text);
  if (!answer || Depth(*answer) > quorvel::kMaxJsonDepth) __builtin_trap();
  // Whatever was parsed is valid UTF-8 now: writing it strictly must not throw.
  (void)answer->dump();
  for (std::string_view path : {"code", "message", "detail", "data.status", "data.error.code",
                                "data.error.message", "data.ticket.fpd", "data[0].id", "data.items[3]"}) {
    (void)quorvel::GetJsonValue(*answer, path, false);
    (void)quorvel::GetJsonValue(*answer, path, true);
  }
  // The path itself may come from anywhere too.
  (void)quorvel::FindJsonValue(*answer, text.substr(0, 64));
  quorvel::TErrorState errors;
  (void)quorvel::ParseServiceError(answer->is_null() ? nullptr : answer.get(), errors);
  (void)quorvel::UnifiedErrorCode(errors);
  return 0;
}
