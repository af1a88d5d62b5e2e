// The instruction road: emitter primitives filling instructions and the
// operand builder completing them (100,000 of the kinds most generators
// emit: tensor operations, narrow/wide transfers, fences and scalar
// bundles, a quarter each), and the tensor operations of every compute node
// of the lowered 100-layer chain.

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/hundred_layer_chain.h"
#include "benchmark/benchmark.h"
#include "emit/compute_node_operation.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/tensor_operation_streams.h"
#include "isa/id_manager.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/parallelism.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/lowering/post_processing.h"
#include "tiles/stages/loop_lowering_stage.h"
#include "tiles/stages/testing/lowerable_graphs.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/wide_memory/testing/fake_solver_allocator.h"

namespace korvex::emit {
namespace {

using tiles::NestLoop;

// The streams and emitter every instruction of the road uses: a tensor
// operation's in 64-byte rows, and a walk of rows.
struct Road {
  Road() : emitter(&config, &options), streams(64) {
    rows.base = 0;
    rows.has_geometry = true;
    rows.row_width = 64;
    rows.AddLoop(NestLoop("row", 0, 4, 1, true));
    rows.AddLoop(NestLoop("block", 0, 8, 4, true));
    args = streams.Args();
  }

  // Instruction i of the road: a tensor operation, a narrow-to-wide
  // transfer, a full fence or a load-and-add bundle in turn, or only the
  // kind `only` (0..3) names.
  absl::Status Fill(int i, int only, isa::InstructionProto& instruction) const {
    switch (only >= 0 && only < 4 ? only : i % 4) {
      case 0:
        return emitter.TypedTensorOperation(args, instruction);
      case 1:
        return emitter.NarrowToWide("n2w", rows, std::nullopt, rows, {}, {}, 0,
                                    instruction);
      case 2:
        return emitter.Fence("layer",
                             FenceSettings{.flag_mask = 0x7ffff & ~0x60000u,
                                           .clear_modes = true},
                             instruction);
      default: {
        absl::Status status = emitter.LoadScalar("s", 1, 2, instruction);
        if (!status.ok()) return status;
        return emitter.AluOperation(1, "s", 3, 1, 7, instruction);
      }
    }
  }

  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options;
  const InstructionEmitter emitter;
  const testing::TensorOperationStreams streams;
  LoopNest rows;
  TensorOperationArgs args;
};

constexpr int kInstructions = 100000;

// A dropped program's memory stays with the process, as in a compile that
// keeps emitting. Left to itself, glibc hands the heap's top back to the
// kernel once it exceeds the trim threshold; whether that happens after a
// program is dropped depends on which chunk happens to sit at the top, and
// when it does the next program pays half a million page faults that have
// nothing to do with the emitter.
void KeepFreedMemory() {
  static const bool kept = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
  }();
  (void)kept;
}

// Instructions on the heap, as a std::vector program holds them; the
// argument picks one kind (0..3) or the mix (4).
void BM_FillAndCompleteInstructions(benchmark::State& bench) {
  KeepFreedMemory();
  const Road road;
  const int only = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    // A fresh program each time; dropping it is not timed.
    bench.PauseTiming();
    auto program = std::make_unique<std::vector<isa::InstructionProto>>();
    program->reserve(kInstructions);
    bench.ResumeTiming();
    for (int i = 0; i < kInstructions; ++i) {
      const absl::Status status = road.Fill(i, only, program->emplace_back());
      if (!status.ok()) {
        bench.SkipWithError(std::string(status.message()).c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(program->data());
    bench.PauseTiming();
    program.reset();
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * kInstructions);
}

BENCHMARK(BM_FillAndCompleteInstructions)
    ->Arg(4)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

void BM_ComputeNodesOfTheHundredLayerChain(benchmark::State& bench) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options;
  const std::unique_ptr<LayerGraph> graph = tiles::HundredLayerChain();
  tiles::testing::FakeSolverScript script;
  tiles::TensorGraphStages stages;
  stages.build_layer_graphs = tiles::testing::LowerableStandInGraphs();
  stages.lower_loops = tiles::LowerModelLoops;
  stages.post_process = tiles::PostProcessTensorGraph;
  model::PoolingPartialSumModes modes;
  tiles::TensorGraphCompiler compiler(config, &options, &modes, stages,
                                      tiles::testing::TestServices(&script));
  auto state = compiler.Run(*graph);
  if (!state.ok()) {
    bench.SkipWithError(std::string(state.status().message()).c_str());
    return;
  }
  struct Graph {
    const tiles::TensorGraph* graph;
    GenericGraph<int32_t> dependencies;
  };
  std::vector<Graph> graphs;
  for (const Layer* layer : (*state)->layers()) {
    for (const auto& lowered : (*state)->Record(*layer).graphs) {
      graphs.push_back({lowered.get(), tiles::BuildTensorGraphDependencyGraph(
                                           *lowered, true)});
    }
  }
  const Parallelism parallelism(config, options.parallelism());
  const isa::IdManager ids(config);
  const tiles::SyncFlags flags(&config, &config.interconnect(), &parallelism,
                               &ids);
  int64_t operations = 0;
  for (auto _ : bench) {
    operations = 0;
    for (const Graph& g : graphs) {
      for (const auto& node : g.graph->nodes()) {
        if (!node->IsCompute()) continue;
        absl::StatusOr<isa::InstructionProto> instruction =
            TensorOperationForComputeNode(config, *g.graph, g.dependencies,
                                          *node->AsCompute(), &flags);
        if (!instruction.ok()) {
          bench.SkipWithError(
              std::string(instruction.status().message()).c_str());
          return;
        }
        benchmark::DoNotOptimize(*instruction);
        ++operations;
      }
    }
  }
  bench.counters["operations"] = static_cast<double>(operations);
  bench.SetItemsProcessed(bench.iterations() * operations);
}

BENCHMARK(BM_ComputeNodesOfTheHundredLayerChain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::emit
