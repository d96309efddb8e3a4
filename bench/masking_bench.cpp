// Masking must stay one pass over the text: an answer of 10 MB with thousands of secret members
// within 100 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "transport/masking.hpp"

namespace {

std::string AnswerWithSecrets(size_t bytes) {
  std::string text = "{\"items\":[";
  for (size_t i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
            " with a longer description of the goods sold\",\"price\":\"1250.00\"";
    // Every fourth element carries secrets: thousands of them in 10 MB.
    if (i % 4 == 0) text += ",\"kassaToken\":\"tok-" + std::to_string(i) + "\",\"pwd\":12345,\"token\":null";
    text += ",\"note\":\"" + std::string(40, 'n') + "\"}";
  }
  return text + "]}";
}

void BM_MaskJsonSecrets(benchmark::State& state) {
  const std::string text = AnswerWithSecrets(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::MaskJsonSecrets(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// Linear: the time per byte stays flat from 1 MB to 10 MB.
BENCHMARK(BM_MaskJsonSecrets)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// An array of n objects whose members are masked in every shape: an array, an object holding more
// secrets, a string behind an escaped name, a name with escaped quotes before a secret; and ordinary
// members beside them.
std::string SecretObjects(size_t n) {
  std::string text = "[";
  for (size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    if (i > 0) text += ',';
    text += R"({"id":)" + id + R"(,"token":["t)" + id + R"(","u)" + id + R"("],"auth":{"pass":"p)" + id +
            R"(","list":[1,{"x":"]}"}]},"\u0074oken":"e)" + id + R"(","a\"b\"c":1,"buyer_iin_bin":"99014)" +
            id + R"(","name":"goods"})";
  }
  return text + "]";
}

void BM_MaskSecretObjects(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string text = SecretObjects(n);
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::MaskJsonSecrets(text));
  state.SetComplexityN(static_cast<int64_t>(n));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
// Linear in the number of items: the time per item stays flat from 1 000 to 100 000, and the fit
// reported as the big O is N.
BENCHMARK(BM_MaskSecretObjects)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// 10 MB answers made to be slow: every quote escaped, nothing but quotes, every member a secret behind
// an escaped name, and secrets whose arrays never close or whose values never end (once, each of those
// cost a scan to the end of the text: quadratic). The same goal as any answer.
void BM_MaskHostileAnswer(benchmark::State& state, const char* unit) {
  std::string text;
  while (text.size() < (10u << 20)) text += unit;
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::MaskJsonSecrets(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_MaskHostileAnswer, escaped_quotes, R"(\")")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskHostileAnswer, quotes, R"(")")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskHostileAnswer, escaped_secret_names, R"("\u0074oken":"x",)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskHostileAnswer, open_arrays, R"("token":[)")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskHostileAnswer, values_without_separators, R"("token":x)")
    ->Unit(benchmark::kMillisecond);

}  // namespace
