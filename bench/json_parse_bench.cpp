// JSON from the host (a receipt through the command export) and from outside (any answer a peer
// sends) is parsed before anything else looks at it: the parse must stay linear in the number of
// items, from a thousand to a hundred thousand.
#include <benchmark/benchmark.h>

#include <string>

#include "model/model_json.hpp"
#include "transport/json_value.hpp"

namespace quorvel {
namespace {

// A receipt as a host hands it to the command export, with Lines product lines.
std::string HostReceipt(int64_t lines) {
  std::string text =
      R"({"command":"check","request":{"OperationType":2,"Payment":[{"PaymentType":0,"Summ":1}],"Product":[)";
  for (int64_t i = 0; i < lines; ++i) {
    if (i > 0) text += ',';
    text += R"({"Name":"Молоко 3,2% 1 л, позиция )" + std::to_string(i) +
            R"(","Quantity":1,"Price":199.99,"ndspr":12,"nds":21.43,"nkt":"04600000001234"})";
  }
  return text + "]}}";
}

// An answer padded with Items empty objects.
std::string PaddedAnswer(int64_t items) {
  std::string text = R"({"data":{"operation_id":"x","pad":[)";
  for (int64_t i = 0; i < items; ++i) text += i == 0 ? "{}" : ",{}";
  return text + "]}}";
}

void BM_ParseHostReceipt(benchmark::State& state) {
  const std::string text = HostReceipt(state.range(0));
  for (auto _ : state) {
    TJsonParsed parsed = ParseJsonLimited(text);
    TKassaCheckParam request;
    FromJson(parsed.Value["request"], request);
    benchmark::DoNotOptimize(request.Product.size());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseHostReceipt)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ParseAnswerObjects(benchmark::State& state) {
  const std::string text = PaddedAnswer(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ParseJsonAnswer(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseAnswerObjects)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace quorvel
