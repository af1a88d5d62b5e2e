// Encoding speed of a large program: chunking, verification and bit
// encoding of 100,000 instructions under the embedded chip configuration,
// in 16,384-instruction chunks. BM_EncodeProgram encodes the scalar-core
// code of DMA launch sequences, one every 8 instructions, with the
// instruction records the command line asks for (records:1) and without;
// BM_EncodeMixedProgram encodes a mix heavy in tile instructions.

#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_factory.h"
#include "isa/program_encoder.h"
#include "isa/testing/dma_launch_program.h"
#include "isa/testing/mixed_program.h"

namespace korvex::isa {
namespace {

constexpr int kInstructions = 100000;

// The encoder options of a command-line compile, with or without the
// instruction records.
CompilerOptions EncoderOptions(const ChipConfig& chip, bool records) {
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.mutable_extension()->set_enabled(records);
  return options;
}

void RunEncode(benchmark::State& state,
               const std::vector<InstructionProto>& program) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const bool records = state.range(0) != 0;
  ProgramEncoder encoder(chip, EncoderOptions(chip, records));
  for (auto _ : state) {
    const absl::Status status = encoder.Encode(program);
    if (!status.ok()) state.SkipWithError(status.ToString().c_str());
    benchmark::DoNotOptimize(encoder.chunk_count());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.counters["chunks"] = encoder.chunk_count();
}

void BM_EncodeProgram(benchmark::State& state) {
  RunEncode(state, testing::DmaLaunchProgram(kInstructions));
}
BENCHMARK(BM_EncodeProgram)
    ->ArgName("records")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// Reading the records of an encoded program: they are kept compact while
// encoding and made into messages when first read.
void BM_ReadEncoderRecords(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const std::vector<InstructionProto> program =
      testing::DmaLaunchProgram(kInstructions);
  ProgramEncoder encoder(chip, EncoderOptions(chip, /*records=*/true));
  for (auto _ : state) {
    state.PauseTiming();
    const absl::Status status = encoder.Encode(program);
    if (!status.ok()) state.SkipWithError(status.ToString().c_str());
    state.ResumeTiming();
    benchmark::DoNotOptimize(encoder.encoded_program().instructions_size());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_ReadEncoderRecords)->Unit(benchmark::kMillisecond);

void BM_EncodeMixedProgram(benchmark::State& state) {
  RunEncode(state,
            testing::MixedProgram(LoadChipConfig(kFirstGenerationChipKind),
                                  kInstructions));
}
BENCHMARK(BM_EncodeMixedProgram)
    ->ArgName("records")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void BM_EncodeInstructions(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const std::vector<InstructionProto> program =
      testing::MixedProgram(chip, kInstructions);
  InstructionEncoder encoder(chip);
  for (auto _ : state) {
    encoder.Reset();
    for (size_t i = 1; i + 1 < program.size(); ++i) {
      if (!encoder.EncodeAndPad(program[i]).ok()) {
        state.SkipWithError("encoding failed");
        break;
      }
    }
    benchmark::DoNotOptimize(encoder.bit_length());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_EncodeInstructions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::isa
