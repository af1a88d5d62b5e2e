// Model code generation's own work, with stub generators that emit
// nothing: the driver over a chain of 1,000 layers (every step, the
// closing passes included) and the dispatcher alone over the same layers,
// both per layer; and jump resolution with the merging of the programs the
// jumps span over 10,000 programs.

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/model/jump_resolution.h"
#include "codegen/model/layer_dispatch.h"
#include "codegen/model/model_code_generation.h"
#include "codegen/model/testing/graph_context.h"
#include "emit/instruction_emitter.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// The layer count of the chain, and the divisor of the per-layer figures. The driver and
// dispatcher benchmarks run over one shared graph and stub table but build a new context for every
// iteration, since generation writes its results there. The jump benchmark needs no graph: it
// fills the context's programs, labels and loop edges by hand, then resolves and merges them.
// Building and teardown of this state happen with the clock stopped.
constexpr int32_t kLayers = 1'000;

// in -> 998 ZERO_PADDING layers -> out.
std::unique_ptr<LayerGraph> ThousandLayerChain() {
  std::vector<model::LayerProto> layers = {
      korvex::testing::MakeInputLayer("in", 1, 1, 1)};
  std::string last = "in";
  // i runs from 1 to 998, so with "in" and "out" the graph has exactly kLayers layers.
  for (int32_t i = 1; i < kLayers - 1; ++i) {
    const std::string name = "pad" + std::to_string(i);
    layers.push_back(korvex::testing::MakeLayer(name, k::kZeroPadding, {last}));
    last = name;
  }
  layers.push_back(testing::OutputLayer("out", last));
  return korvex::testing::GraphOf(layers);
}

// Stubs the three kinds ThousandLayerChain uses. A kind added to the chain needs a stub here too,
// or the figures would no longer be free of generator work.
LayerGeneratorTable StubTable() {
  LayerGeneratorTable table = BuiltLayerGenerators();
  const auto stub = [](ModelCodeGenerator&, const Layer&,
                       const LayerTileInfo&) { return absl::OkStatus(); };
  for (LayerType kind : {k::kInput, k::kZeroPadding, k::kOutput}) {
    table.Add(kind, stub);
  }
  return table;
}

// The rate counts kLayers for each iteration and the inversion turns layers per second into
// seconds per layer: 10 iterations in 20 ms are 10,000 layers, or 2 us each.
benchmark::Counter PerLayer() {
  return benchmark::Counter(kLayers,
                            benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
}

void BM_DriverOnAThousandLayers(benchmark::State& state) {
  const std::unique_ptr<LayerGraph> graph = ThousandLayerChain();
  const LayerGeneratorTable table = StubTable();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<testing::ContextFixture> f =
        testing::ContextOverGraph(*graph);
    int32_t preemption_count = 0;
    state.ResumeTiming();
    KORVEX_CHECK(GenerateModelCode(f->context(), *graph, nullptr,
                                   preemption_count, table)
                     .ok());
    state.PauseTiming();
    // Freed here because the destructor would otherwise run at the end of the loop body, on the
    // clock.
    f.reset();
    state.ResumeTiming();
  }
  state.counters["per_layer"] = PerLayer();
}
BENCHMARK(BM_DriverOnAThousandLayers)->Unit(benchmark::kMillisecond);

void BM_DispatchOnAThousandLayers(benchmark::State& state) {
  const std::unique_ptr<LayerGraph> graph = ThousandLayerChain();
  const LayerGeneratorTable table = StubTable();
  // Loops and output layers depend on the graph alone, so they are computed once and kept out of
  // the dispatcher's time.
  const LayerLoops loops(graph->layers());
  const std::vector<Layer*> outputs = graph->OutputLayers();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<testing::ContextFixture> f =
        testing::ContextOverGraph(*graph);
    // A reference into the fixture's state, valid only until the reset below.
    const std::vector<tiles::LayerTiles>& records =
        f->state().layer_tile_infos();
    state.ResumeTiming();
    for (const tiles::LayerTiles& record : records) {
      KORVEX_CHECK(GenerateLayerCode(f->context(), *record.layer, record.info,
                                     loops, outputs, table)
                       .ok());
    }
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["per_layer"] = PerLayer();
}
BENCHMARK(BM_DispatchOnAThousandLayers)->Unit(benchmark::kMillisecond);

// 10,000 programs of four instructions; every tenth program ends with a
// back edge to the program five before it, and every fifth with a labelled
// forward jump to the program after the next.
void BM_JumpResolutionOverTenThousandPrograms(benchmark::State& state) {
  constexpr int32_t kPrograms = 10'000;
  testing::ContextFixture f;
  const emit::InstructionEmitter& emitter = f->instruction_emitter();
  isa::InstructionProto move;
  KORVEX_CHECK(emitter.AluImmediate15("", 1, 0, move).ok());
  int64_t merged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Program>& programs = f->programs();
    // Merging changes the list's length, so each iteration restores all programs, with three moves
    // each; the fourth instruction is added below.
    programs.assign(kPrograms, Program(3, move));
    for (int32_t p = 0; p < kPrograms; ++p) {
      std::string label;
      // Tested first because 9, 19 and so on also satisfy the next condition. Program 9 jumps back
      // to 4, and program 4 forward to 6, inside that loop's span; the next loop covers 14 to 19.
      if (p % 10 == 9) {
        label = "l" + std::to_string(p) + "::back_edge";
        f->labels()[label] = p - 5;
        // Only back edges are recorded here as well as in the labels; a forward jump has just its
        // label.
        f->loop_program_edges()[p].insert(p - 5);
      } else if (p % 5 == 4 && p + 2 < kPrograms) {
        label = "l" + std::to_string(p) + "::jmp";
        f->labels()[label] = p + 2;
      }
      isa::InstructionProto& jump = programs[p].emplace_back();
      if (label.empty()) {
        // Programs without a jump get a fourth move, so all have the same length.
        jump = move;
      } else {
        KORVEX_CHECK(emitter.JumpInstruction(label, 0, 0, false, jump).ok());
      }
    }
    state.ResumeTiming();
    // Resolution comes first, while the program numbers stored in the labels still match the list
    // as built.
    KORVEX_CHECK(ResolveJumpTargets(f.context()).ok());
    MergeJumpRangePrograms(f.context());
    merged += static_cast<int64_t>(programs.size());
  }
  // The sum over all iterations is divided by their number, giving the mean count of programs left
  // after merging.
  state.counters["programs_after"] = benchmark::Counter(
      static_cast<double>(merged), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JumpResolutionOverTenThousandPrograms)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::codegen
