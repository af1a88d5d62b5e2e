// The code generators' services on large programs: per-tile instruction
// lists, the virtual-register pass and the legalisation of wide scalar
// addresses.

#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "config/compiler_options.pb.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "emit/load_store_code_generator.h"
#include "emit/register_allocator.h"
#include "isa/instruction.pb.h"
#include "support/check.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

// Built on the first call and deliberately kept for the life of the process, so the pointers and
// references handed to emitters, allocators and lists stay valid.
const ChipConfig& Chip() {
  static const ChipConfig* const chip =
      new ChipConfig(LoadChipConfig(kFirstGenerationChipKind));
  return *chip;
}

// N distinct fences, each added on all 16 tiles, then merged.
void BM_InstructionListAddAndFinalize(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  const CompilerOptions options;
  const InstructionEmitter emitter(&Chip(), &options);
  std::vector<InstructionProto> fences(count);
  for (int32_t i = 0; i < count; ++i) {
    FenceSettings settings;
    // The bit cycles through 19 positions and the value through 30,000. As these share no factor,
    // a pair repeats only after 570,000 fences, so all 100,000 differ: fence 30,000 has value 0
    // again, but bit 18 instead of bit 0.
    settings.flag_mask = 1u << (i % 19);
    settings.flag_value = i % 30000;
    settings.pipeline_mask = 1;
    KORVEX_CHECK(emitter.Fence("f", settings, fences[i]).ok());
  }
  const int32_t bank = 0;
  for (auto _ : state) {
    InstructionList list(Chip(), options.parallelism());
    for (const InstructionProto& fence : fences) {
      for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 4; ++column) {
          list.Add(0, {row, column}, {&bank, 1}, fence);
        }
      }
    }
    std::vector<InstructionProto> out;
    list.Finalize(out);
    // The 16 copies of a fence, one per tile of the 4 x 4 grid, must merge into one: 1,600,000
    // additions come out as 100,000 instructions.
    KORVEX_CHECK(static_cast<int32_t>(out.size()) == count);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count * 16);
}
BENCHMARK(BM_InstructionListAddAndFinalize)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// N bundles: each pair writes a fresh virtual register and reads it back.
void BM_AssignRegisters(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  const CompilerOptions options;
  const InstructionEmitter emitter(&Chip(), &options);
  RegisterAllocator allocator(Chip());
  std::vector<InstructionProto> original;
  // Stepping by two while i + 1 < count emits whole pairs only, so an odd count loses its last
  // bundle: 5 would give 4.
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const int32_t value = allocator.NextVirtualScalar();
    // The emitter fills the element just appended through the returned reference, which is used up
    // before the next append can move the storage.
    KORVEX_CHECK(
        emitter.AluImmediate15("", value, i, original.emplace_back()).ok());
    KORVEX_CHECK(
        emitter.AluOperation(1, "", i % 8, value, 1, original.emplace_back())
            .ok());
  }
  std::vector<InstructionProto> program = original;
  // Computed once, while the program still names virtual registers. It fits every iteration
  // because each one starts from the same instruction sequence.
  const tiles::InstructionLiveness liveness(program, {}, {}, {});
  for (auto _ : state) {
    state.PauseTiming();
    // Assignment rewrites the program in place, so without this copy later iterations would have
    // no virtual registers left to assign.
    program = original;
    state.ResumeTiming();
    allocator.AssignRegisters(liveness, program);
    benchmark::DoNotOptimize(program.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AssignRegisters)->Arg(100000)->Unit(benchmark::kMillisecond);

// N load bundles, every `stride`-th with an address above the immediate
// range (0 for none); with `looped`, a hardware loop around them all, whose
// body every insertion adjusts.
void BM_LegalizeAddresses(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  const int32_t stride = static_cast<int32_t>(state.range(1));
  const bool looped = state.range(2) != 0;
  const CompilerOptions options;
  const InstructionEmitter emitter(&Chip(), &options);
  RegisterAllocator allocator(Chip());
  const auto generator =
      MakeLoadStoreCodeGenerator(Chip(), &emitter, &allocator);
  std::vector<InstructionProto> original(count);
  for (int32_t i = 0; i < count; ++i) {
    // Testing the stride first avoids a remainder by zero. A stride of 100 makes bundles 0, 100,
    // 200 and so on wide, 1,000 out of 100,000; the others stay at 4095 or below.
    const bool wide = stride > 0 && i % stride == 0;
    KORVEX_CHECK(
        emitter
            .ScalarOperation1("", i % 32, wide ? 9000 : i % 4096, original[i])
            .ok());
  }
  if (looped) {
    // The loop goes into the first bundle, and count - 1 is the number of bundles after it, 99,999
    // here.
    KORVEX_CHECK(
        emitter.LoopInstruction("", 2, count - 1, original.front()).ok());
  }
  std::vector<InstructionProto> program;
  for (auto _ : state) {
    state.PauseTiming();
    // Legalisation inserts instructions into the program, so each iteration needs the unlegalised
    // bundles back.
    program = original;
    state.ResumeTiming();
    KORVEX_CHECK(generator->LegalizeAddresses(program).ok());
    benchmark::DoNotOptimize(program.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
// The cases are no wide address, which leaves just the scan, then 1,000 wide ones, then the same
// 1,000 stride with the hardware loop to adjust.
BENCHMARK(BM_LegalizeAddresses)
    ->Args({100000, 0, 0})
    ->Args({100000, 100, 0})
    ->Args({100000, 100, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::emit
