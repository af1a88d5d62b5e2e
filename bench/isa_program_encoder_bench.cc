// Encoding speed of a large program: chunking, verification and bit
// encoding of 100,000 instructions under the embedded chip configuration.

#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_factory.h"
#include "isa/program_encoder.h"

namespace korvex::isa {
namespace {

constexpr int kInstructions = 100000;

// A code-generation-like mix: mostly scalar bundles, with DMA transfers,
// tensor operations and fences.
std::vector<InstructionProto> Program(const ChipConfig& chip) {
  InstructionFactory factory(chip);
  const InstructionProto bundle = *factory.Create(32);
  const InstructionProto dma = *factory.Create(15);
  const InstructionProto tensor = *factory.Create(1);
  const InstructionProto fence = *factory.Create(26);
  std::vector<InstructionProto> program;
  program.reserve(kInstructions + 2);
  program.push_back(*factory.Create(62));
  for (int i = 0; i < kInstructions - 1; ++i) {
    switch (i % 20) {
      case 0:
      case 1:
      case 2:
        program.push_back(dma);
        break;
      case 3:
      case 4:
      case 5:
        program.push_back(tensor);
        break;
      case 6:
      case 7:
        program.push_back(fence);
        break;
      default:
        program.push_back(bundle);
    }
  }
  InstructionProto halt = *factory.Create(33);
  halt.clear_predicate();
  halt.mutable_halt()->set_control_bit(false);
  halt.mutable_halt()->set_interrupt(false);
  program.push_back(halt);
  program.push_back(*factory.Create(63));
  return program;
}

void BM_EncodeProgram(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const std::vector<InstructionProto> program = Program(chip);
  ProgramEncoder encoder(chip, CompilerOptions());
  for (auto _ : state) {
    const absl::Status status = encoder.Encode(program);
    if (!status.ok()) state.SkipWithError(status.ToString().c_str());
    benchmark::DoNotOptimize(encoder.chunk_count());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.counters["chunks"] = encoder.chunk_count();
}
BENCHMARK(BM_EncodeProgram)->Unit(benchmark::kMillisecond);

void BM_EncodeInstructions(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const std::vector<InstructionProto> program = Program(chip);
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
