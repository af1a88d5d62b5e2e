// The code-generation context's own bookkeeping on the 4 x 4 tile grid:
// instruction groups flushed into the current program.

#include <string>

#include "benchmark/benchmark.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/testing/context_fixture.h"
#include "emit/instruction_emitter.h"
#include "isa/instruction.pb.h"
#include "program/instruction_groups.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

// 10,000 distinct fences filed in group 0 round the 16 tiles, then one
// flush that merges them into the program.
void BM_FlushTenThousandInstructions(benchmark::State& state) {
  testing::ContextFixture f;
  std::vector<isa::InstructionProto> fences(10'000);
  for (int32_t i = 0; i < 10'000; ++i) {
    emit::FenceSettings settings;
    settings.flag_mask = static_cast<uint32_t>(i / 64 + 1);
    settings.flag_value = i % 64;
    KORVEX_CHECK(f->instruction_emitter()
                     .Fence("t" + std::to_string(i), settings, fences[i])
                     .ok());
  }
  int64_t merged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f->programs().assign(1, Program());
    for (int32_t i = 0; i < 10'000; ++i) {
      f->instruction_groups().Add(0, program::GroupTag{{i / 4 % 4, i % 4}, {}},
                                  fences[i]);
    }
    state.ResumeTiming();
    FlushInstructionGroups(f.context());
    merged += static_cast<int64_t>(f->current_program().size());
  }
  state.counters["instructions"] = benchmark::Counter(
      static_cast<double>(merged), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FlushTenThousandInstructions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::codegen
