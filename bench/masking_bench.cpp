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

}  // namespace
