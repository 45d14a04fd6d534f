// How fast the card program reads commands and writes events: the input
// thread handles every line itself, so this bounds the command rate.
#include <benchmark/benchmark.h>

#include <string>

#include "cards/protocol/command.h"
#include "cards/protocol/event.h"

namespace {

void BM_ReadPost(benchmark::State& state) {
  const std::string line =
      R"({"cmd":"post","id":"build-42","title":"Build finished","body":"All 312 tests passed in 4 min.",)"
      R"("kind":"success","timeout_ms":5000,"actions":[{"id":"open","label":"Open"},["later","Later"]]})";
  for (auto _ : state) benchmark::DoNotOptimize(cardwick::command_from_json(line));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ReadPost);

void BM_ReadLongestLine(benchmark::State& state) {
  const std::string line = R"({"cmd":"post","title":")" + std::string(262144 - 40, 'a') + R"("})";
  for (auto _ : state) benchmark::DoNotOptimize(cardwick::command_from_json(line));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ReadLongestLine);

void BM_RefuseDeepNesting(benchmark::State& state) {
  const std::string line = "[\"post\"," + std::string(200, '[');
  for (auto _ : state) benchmark::DoNotOptimize(cardwick::command_from_json(line));
}
BENCHMARK(BM_RefuseDeepNesting);

void BM_WriteCardsEvent(benchmark::State& state) {
  cardwick::CardsEvent e;
  for (int i = 0; i < 50; ++i) e.ids.push_back("card-" + std::to_string(i));
  for (auto _ : state) benchmark::DoNotOptimize(cardwick::write_event(e));
}
BENCHMARK(BM_WriteCardsEvent);

void BM_EchoOfALongLine(benchmark::State& state) {
  const std::string line(262144, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(cardwick::command_echo(line));
}
BENCHMARK(BM_EchoOfALongLine);

}  // namespace

BENCHMARK_MAIN();
