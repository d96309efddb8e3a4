// A receipt body is built on the till's path for every sale; it must stay linear in its lines. Beside
// it, the library's own way of writing the same text: the body as an nlohmann tree dumped into a
// string reserved for it (what a tree costs to build and to destroy comes on top).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "client/receipt_body.hpp"

namespace quorvel {
namespace {

TKassaCheckParam ReceiptOf(int64_t lines) {
  TKassaCheckParam r;
  r.OperationType = 2;
  r.ExternalGuid = "{11111111-2222-3333-4444-555555555555}";
  r.DiscountM = 17.35L;
  r.MarkupM = 3.1L;
  for (int64_t i = 0; i < lines; ++i) {
    TKassaCheckProduct p;
    p.Name = "Молоко пастеризованное 3,2% 1 л, позиция " + std::to_string(i);
    p.Quantity = 1 + static_cast<long double>(i % 4) * 0.25L;  // pieces and weights as typed
    p.Price = 199.99L + static_cast<long double>(i % 13);
    p.Discount = i % 5 == 0 ? 1.5L : 0;
    p.ndspr = 12;
    p.nkt = "0460000000" + std::to_string(1000 + i % 9000);
    r.Product.push_back(p);
  }
  r.Payment = {{0, 1000, ""}, {1, 100000, ""}};
  return r;
}

void BM_BuildReceiptBody(benchmark::State& state) {
  const TKassaCheckParam receipt = ReceiptOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(BuildReceiptBody(receipt, true, {}));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildReceiptBody)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

void BM_ReceiptBodyLibraryDump(benchmark::State& state) {
  using Json = nlohmann::ordered_json;
  const std::string text = BuildReceiptBody(ReceiptOf(state.range(0)), true, {}).Text;
  const Json tree = Json::parse(text);
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ');
    serializer.dump(tree, false, false, 0);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReceiptBodyLibraryDump)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
