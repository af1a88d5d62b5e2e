// Decoding speed: the chunks of the 100,000-instruction programs of the
// encoder benchmark (isa_program_encoder_bench.cc) decoded back into
// instructions under the embedded chip configuration, size table included.
// Arg 0 is the DMA launch program, arg 1 the mix heavy in tile
// instructions.

#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "debug/instruction_decoder.h"
#include "isa/program_encoder.h"
#include "isa/testing/dma_launch_program.h"
#include "isa/testing/mixed_program.h"

namespace korvex::debug {
namespace {

constexpr int kInstructions = 100000;

void BM_DecodeProgram(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const std::vector<isa::InstructionProto> program =
      state.range(0) == 0 ? isa::testing::DmaLaunchProgram(kInstructions)
                          : isa::testing::MixedProgram(chip, kInstructions);
  isa::ProgramEncoder encoder(chip, DefaultCompilerOptionsForChip(chip));
  const absl::Status status = encoder.Encode(program);
  if (!status.ok()) {
    state.SkipWithError(status.ToString().c_str());
    return;
  }
  std::vector<InstructionChunk> chunks;
  for (int32_t c = 0; c < encoder.chunk_count(); ++c) {
    chunks.push_back(encoder.ChunkBytes(c));
  }
  const DecoderContext context(chip);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeProgram(context, chunks, {}));
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.counters["chunks"] = encoder.chunk_count();
}
BENCHMARK(BM_DecodeProgram)
    ->ArgName("mixed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::debug
