// The executable side of a compile: the DMA hints of a 100,000-instruction
// program in 16,384-instruction chunks with a DMA launch sequence every 8
// instructions, writing and verifying its executable with 1 MiB of
// parameters and packing it, and the packed parameter writer of a 3 x 3
// convolution of 256 to 256 channels.

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "executable/dma_hints.h"
#include "executable/executable_writer.h"
#include "executable/layer_parameter_writer.h"
#include "executable/package_builder.h"
#include "isa/program_encoder.h"
#include "isa/testing/dma_launch_program.h"
#include "model/shapes/index_range.h"
#include "program/launch_values.h"
#include "program/program_analysis.h"
#include "support/check.h"

namespace korvex::executable {
namespace {

constexpr int kInstructions = 100000;

struct EncodedProgram {
  EncodedProgram()
      : chip(LoadChipConfig(kFirstGenerationChipKind)),
        program(isa::testing::DmaLaunchProgram(kInstructions)),
        encoder(chip, DefaultCompilerOptionsForChip(chip)) {
    KORVEX_CHECK(encoder.Encode(program).ok());
    chunks = EncodedChunkInstructions(encoder);
  }

  ChipConfig chip;
  std::vector<isa::InstructionProto> program;
  isa::ProgramEncoder encoder;
  std::vector<program::Chunk> chunks;
};

void BM_BuildDmaHints(benchmark::State& state) {
  const EncodedProgram encoded;
  size_t hints = 0;
  for (auto _ : state) {
    const DmaHintsRecord record = BuildDmaHints(encoded.chunks, encoded.chip);
    hints = record.hints.size();
    benchmark::DoNotOptimize(hints);
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.counters["chunks"] = static_cast<double>(encoded.chunks.size());
  state.counters["hints"] = static_cast<double>(hints);
}
BENCHMARK(BM_BuildDmaHints)->Unit(benchmark::kMillisecond);

// The launch values the hints are read from, alone.
void BM_LaunchValuesOfTheHints(benchmark::State& state) {
  const EncodedProgram encoded;
  for (auto _ : state) {
    const program::LaunchValueAnalysis analysis(encoded.chunks);
    benchmark::DoNotOptimize(analysis.LaunchesInChunk(0).size());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_LaunchValuesOfTheHints)->Unit(benchmark::kMillisecond);

// The full program analysis of the same program (what the hoister and the
// merger read), for comparison.
void BM_ProgramAnalysisOfTheHints(benchmark::State& state) {
  const EncodedProgram encoded;
  for (auto _ : state) {
    const program::ProgramAnalysis analysis(encoded.chunks, /*verify=*/false);
    benchmark::DoNotOptimize(analysis.AllLaunches().size());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_ProgramAnalysisOfTheHints)->Unit(benchmark::kMillisecond);

// The hints from a full analysis made beforehand: the prediction alone.
void BM_PredictDmaHints(benchmark::State& state) {
  const EncodedProgram encoded;
  const program::ProgramAnalysis analysis(encoded.chunks, /*verify=*/false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        BuildDmaHints(analysis, encoded.chip).hints.size());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_PredictDmaHints)->Unit(benchmark::kMillisecond);

void BM_WriteExecutableAndPackage(benchmark::State& state) {
  const EncodedProgram encoded;
  ExecutableContents contents;
  contents.name = "model";
  contents.serialized_model = "";
  contents.tile_group_count = 1;
  contents.chunks = EncodedChunks(encoded.encoder);
  contents.parameters.assign(1 << 20, 0x5A);
  contents.dma_hints = BuildDmaHints(encoded.chunks, encoded.chip);
  contents.input_layers.emplace();
  contents.output_layers.emplace();
  contents.chip_name = encoded.chip.chip_code_name();
  size_t size = 0;
  for (auto _ : state) {
    const std::string executable = WriteExecutable(contents);
    PackageBuilder package(13, "");
    package.AddExecutable(executable);
    KORVEX_CHECK(package.Finish().ok());
    size = package.package().size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["package_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_WriteExecutableAndPackage)->Unit(benchmark::kMillisecond);

// 256 output channels in blocks of 16, each block's weights 3 x 3 x 256
// bytes per channel, with output scales, biases and zero points per
// channel.
void BM_WritePackedConvolution(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const LayerParameterWriter writer(chip);
  constexpr int32_t kChannels = 256;
  constexpr int32_t kPerBlock = 16;
  tiles::PackedParameterLayout layout;
  layout.z_out_block.z_out_elements = kPerBlock;
  layout.z_out_block.prolog_rows = 3;
  layout.z_out_block.parameter_rows = 3 * 3 * kChannels / 4;
  layout.z_out_block.row_region.y = model::DenseRange(1);
  layout.z_out_block.row_region.x = model::DenseRange(4 * kPerBlock);
  layout.shape = model::DenseRegion(kChannels, 3, 3, kChannels);
  LayerChannelValues values;
  values.z_out = kChannels;
  values.scale_row = true;
  for (int32_t c = 0; c < kChannels; ++c) {
    values.output_scales.push_back(0.5f + c);
    values.int32_values.push_back(c);
    values.zero_points.push_back(static_cast<uint16_t>(c));
  }
  const WeightBlocks blocks(
      kChannels / kPerBlock,
      std::vector<uint8_t>(kPerBlock * 3 * 3 * kChannels, 0x11));
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    writer.WritePackedParameters(values, layout, blocks, out);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_WritePackedConvolution)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex::executable
