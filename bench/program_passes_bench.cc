// The program passes over a model's finished programs: NOP and dummy-fence
// insertion and the program optimisation, on 100,000 instructions of
// code-generation-like scalar code (DMA launch sequences, loads and EUP
// operations read right away, sync-flag operations, loops), under the
// command line's options and under the MLIR path's defaults.

#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "isa/instruction_factory.h"
#include "isa/program_encoder.h"
#include "isa/testing/instructions.h"
#include "program/instruction_operands.h"
#include "program/instruction_scheduler.h"
#include "program/program_optimizer.h"
#include "program/program_spacing.h"
#include "program/testing/dma_launches.h"
#include "program/testing/tensor_graphs.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;

constexpr int kInstructions = 100000;
constexpr int kTiles = 16;
constexpr int kPipelines = 10;

InstructionProto SyncOperation(int first_pipeline) {
  InstructionProto instruction;
  for (int t = 0; t < kTiles; ++t) instruction.add_tile_enables(true);
  isa::SyncFlagOperationProto& operation =
      *instruction.mutable_sync_flag_operation();
  for (int l = 0; l < kPipelines; ++l) {
    operation.add_pipeline_mask(l == first_pipeline || l == 1 || l == 2);
  }
  return instruction;
}

InstructionProto Eup(int32_t destination, int32_t source) {
  InstructionProto instruction;
  isa::EupSlotProto& eup = *instruction.mutable_scalar_bundle()->mutable_eup();
  eup.set_opcode(isa::EUP_RECIPROCAL);
  eup.set_destination_register(destination);
  eup.set_source_register(source);
  return instruction;
}

// One block of about 25 instructions: a DMA launch sequence (pairs of
// touching launches), two sync-flag operations that need a dummy fence, a
// load and an EUP result read right away; every eighth block is a loop.
// Chunks are cut where a group of eight blocks starts, so that no loop
// crosses a chunk edge.
std::vector<std::vector<InstructionProto>> Program(size_t chunk_size) {
  using isa::testing::AluInstruction;
  std::vector<std::vector<InstructionProto>> chunks(1);
  size_t total = 0;
  for (int block = 0; total < kInstructions; ++block) {
    if (block % 8 == 0 && chunks.back().size() >= chunk_size) {
      chunks.emplace_back();
    }
    std::vector<InstructionProto>& program = chunks.back();
    const size_t before = program.size();
    if (block % 8 == 0) program.push_back(isa::testing::LoopInstruction(0));
    testing::AppendLaunch({.offset = 16 * (block % 2),
                           .length = 16,
                           .kind = block % 3 == 0 ? 1 : 0},
                          program);
    program.push_back(SyncOperation(3));
    program.push_back(SyncOperation(4));
    program.push_back(isa::testing::LoadInstruction(20));
    program.push_back(AluInstruction(isa::ALU_ADD, 21, 20, 1, true));
    program.push_back(Eup(22, 21));
    program.push_back(AluInstruction(isa::ALU_ADD, 23, 22, 0, true));
    program.push_back(AluInstruction(isa::ALU_SHIFT_LEFT, 24, 23, 2, true));
    if (block % 8 == 0) {
      program[before].mutable_loop()->set_body_length(
          static_cast<int32_t>(program.size() - before - 1));
    }
    total += program.size() - before;
  }
  return chunks;
}

InstructionProto EmptyFence() {
  InstructionProto fence;
  fence.set_name("::fence");
  for (int l = 0; l < kPipelines; ++l) {
    fence.mutable_sync_flag_operation()->add_pipeline_mask(false);
  }
  return fence;
}

void RunPasses(const ProgramOptimizer& optimizer, size_t chunk_size,
               benchmark::State& state) {
  const std::vector<std::vector<InstructionProto>> program =
      Program(chunk_size);
  const InstructionProto fence = EmptyFence();
  size_t instructions = 0;
  std::vector<std::vector<InstructionProto>> chunks;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh copy each time, laid out in memory as a program just built;
    // with room to grow in place (1) or without (0).
    chunks.clear();
    chunks = program;
    if (state.range(0) != 0) {
      for (auto& chunk : chunks) chunk.reserve(chunk.size() * 3 / 2);
    }
    state.ResumeTiming();
    optimizer.OptimizePrograms(absl::MakeSpan(chunks), kAtCodeGeneration);
    InsertNopsAndDummyFences(true, true, fence, absl::MakeSpan(chunks));
    instructions = 0;
    for (const auto& chunk : chunks) instructions += chunk.size();
    benchmark::DoNotOptimize(instructions);
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.counters["instructions_after"] = instructions;
}

void BM_NopsFencesAndOptimizationCommandLine(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const ProgramOptimizer optimizer(DefaultCompilerOptionsForChip(chip), chip);
  RunPasses(optimizer, 2 * kInstructions, state);
}
BENCHMARK(BM_NopsFencesAndOptimizationCommandLine)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The MLIR path's defaults switch on the three scalar passes; DMA merging
// and hoisting happen at encoding there (the embedded chip keeps sync pairs
// in one chunk), so this call runs the scalar passes only.
void BM_NopsFencesAndOptimizationMlirDefaults(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const ProgramOptimizer optimizer(DefaultCompilerOptionsForMlir(chip), chip);
  RunPasses(optimizer, 16384, state);
}
BENCHMARK(BM_NopsFencesAndOptimizationMlirDefaults)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The encoder's cost of handing the cut chunks to the optimiser on the
// command line, where it changes nothing: without (0) and with (1) it.
void BM_EncodeWithCommandLineOptimizer(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  const ProgramOptimizer optimizer(options, chip);
  isa::InstructionFactory factory(chip);
  const InstructionProto bundle = *factory.Create(32);
  const InstructionProto dma = *factory.Create(15);
  const InstructionProto fence = *factory.Create(26);
  std::vector<InstructionProto> program;
  program.reserve(kInstructions + 2);
  program.push_back(*factory.Create(62));
  for (int i = 0; i < kInstructions; ++i) {
    program.push_back(i % 10 == 0 ? dma : i % 10 == 1 ? fence : bundle);
  }
  program.push_back(*factory.Create(63));
  isa::ProgramEncoder encoder(chip, options);
  if (state.range(0) != 0) encoder.SetChunkOptimizer(&optimizer);
  for (auto _ : state) {
    const absl::Status status = encoder.Encode(program);
    if (!status.ok()) state.SkipWithError(status.ToString().c_str());
    benchmark::DoNotOptimize(encoder.chunk_count());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_EncodeWithCommandLineOptimizer)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// A layer graph over the 16 tiles: on every tile, pairs of moves that load
// a piece from wide into narrow memory and store it back, each store
// waiting on its load; `nodes` moves in all. With `one_buffer` every piece
// passes through the same narrow addresses of its tile, as the pieces of a
// gathered tensor do.
std::unique_ptr<tiles::TensorGraph> LayerGraph(const ChipConfig& chip,
                                               int nodes,
                                               bool one_buffer = false) {
  auto graph = std::make_unique<tiles::TensorGraph>("layer");
  for (int k = 0; k < nodes / 32; ++k) {
    for (int tile = 0; tile < kTiles; ++tile) {
      const int32_t row = tile / 4;
      const int32_t column = tile % 4;
      tiles::TensorGraphObject* wide =
          testing::ObjectIn(*graph, 8, row, column, 512 * k);
      tiles::TensorGraphObject* narrow =
          testing::ObjectIn(*graph, 10, row, column, one_buffer ? 0 : 64 * k);
      testing::MoveBetween(chip, *graph, wide, narrow, 4);
      testing::MoveBetween(
          chip, *graph, narrow,
          testing::ObjectIn(*graph, 8, row, column, 512 * k + 256), 4);
    }
  }
  return graph;
}

// Scheduling and operands of one layer graph; the time per node should not
// grow with the graph.
void ScheduleLayerGraph(benchmark::State& state, bool one_buffer) {
  const int nodes = static_cast<int>(state.range(0));
  testing::SchedulingServices services;
  const std::unique_ptr<tiles::TensorGraph> graph =
      LayerGraph(services.chip, nodes, one_buffer);
  const emit::SystemConfig system =
      emit::MakeSystemConfig(services.chip, services.options);
  const TileBaseGrid no_bases;
  size_t instructions = 0;
  for (auto _ : state) {
    absl::StatusOr<std::vector<InstructionProto>> list = ScheduleInstructions(
        *graph, false, no_bases, &services.sync_flags, &services.channels);
    if (!list.ok() ||
        !BuildInstructionOperands(&services.chip, system, *list).ok()) {
      state.SkipWithError("scheduling failed");
      break;
    }
    instructions = list->size();
  }
  state.SetItemsProcessed(state.iterations() * nodes);
  state.counters["instructions"] = instructions;
  state.counters["per_node"] = benchmark::Counter(
      state.iterations() * nodes,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_ScheduleLayerGraph(benchmark::State& state) {
  ScheduleLayerGraph(state, false);
}
BENCHMARK(BM_ScheduleLayerGraph)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);

// Every tile's pieces through one narrow buffer: the writes of one buffer
// must not order every pair of moves (thousands of moves gave millions of
// ordering edges).
void BM_ScheduleThroughOneBuffer(benchmark::State& state) {
  ScheduleLayerGraph(state, true);
}
BENCHMARK(BM_ScheduleThroughOneBuffer)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::program
