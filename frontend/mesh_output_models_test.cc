// Model outputs through the real compile on a copy of the embedded chip
// with the tile mesh. An output whose depth is no whole number of narrow
// rows is kept on the tiles with its z padded and split as the layer
// before split it; on its way out each tile's piece is first moved into
// its share of the output ("merge_output_buffer"), then copied without
// the padding into the halves of its "output_double_buffer", which the
// pushes to the host send as they fill. What is emitted encodes, leaves no
// wait open and orders every access.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/layers/io/output_layer_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "codegen/movement/testing/mesh_generator.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "program/instruction_plan.h"
#include "program/testing/counter_use.h"
#include "tflite/testing/convolution_models.h"

namespace korvex::frontend {
namespace {

using tflite::testing::ConvolutionModel;
using tflite::testing::ConvolutionShape;

// The per-tile counters of the double-buffered way out: halves sent, and
// halves filled.
constexpr int32_t kHalvesSent = 16;
constexpr int32_t kHalvesFilled = 20;

struct CompiledOutput {
  std::vector<test_graphs::CompiledPartition> partitions;
  codegen::ModelCodeGenerator* context = nullptr;
  const Layer* output = nullptr;
};

CompiledOutput Compile(const ConvolutionShape& shape, const ChipConfig& chip,
                       int32_t row_groups = 1) {
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.mutable_parallelism()->set_row_groups(row_groups);
  CompiledOutput compiled;
  compiled.partitions = test_graphs::CompilePartitions(
      ConvolutionModel(shape, false), chip, options);
  EXPECT_EQ(compiled.partitions.size(), 1u);
  compiled.context = compiled.partitions.front().compilation->code_generator();
  compiled.output = &codegen::testing::FirstLayerOfKind(*compiled.context,
                                                        layer_kind::kOutput);
  return compiled;
}

// The output layer's code of a whole-model generation under the checkers,
// on a fresh thread, which numbers the graphs from 0 as the compile does.
codegen::Program OutputLayerCode(const ChipConfig& chip,
                                 CompiledOutput& compiled) {
  codegen::Program code;
  std::thread([&] {
    codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
    codegen::testing::RecordLayerCode(table, layer_kind::kOutput, &code);
    codegen::testing::GenerateCheckedModelCode(
        chip, *compiled.context, *compiled.partitions.front().graph, table);
  }).join();
  return code;
}

// The tiles an instruction runs on.
int Tiles(const isa::InstructionProto& instruction) {
  int enabled = 0;
  for (const bool on : instruction.tile_enables()) enabled += on ? 1 : 0;
  return enabled;
}

// The values an instruction's steps wait for on a tile counter, in step
// order (read side, then write side), as encoded.
std::vector<uint32_t> WaitedValues(const ChipConfig& chip,
                                   const isa::InstructionProto& instruction,
                                   int32_t counter) {
  const program::PlanGeometry geometry(isa::IsaConfigFromChipConfig(chip));
  const program::InstructionPlan plan =
      program::PlanInstruction(instruction, geometry);
  std::vector<uint32_t> values;
  for (const std::vector<program::StepSpec>* side :
       {&plan.steps, &plan.write_steps}) {
    for (const program::StepSpec& step : *side) {
      for (const program::WaitSpec& wait : step.waits) {
        if (!wait.counter.global && wait.counter.index == counter) {
          values.push_back(wait.value);
        }
      }
    }
  }
  return values;
}

bool Keeps(const TileInfo& tile, NarrowMemoryBufferKind kind) {
  return tile.narrow_buffers.count(kind) > 0;
}

// Outputs the memory plan merges and double-buffers are admitted where
// every tile's piece is whole blocks of the host alignment; the others
// stay on the CPU.
TEST(MeshOutputModelsTest, MergedOutputsAreAdmittedOnlyWhenAligned) {
  const ChipConfig chip = codegen::testing::MeshChip();
  const struct {
    ConvolutionShape shape;
    bool laid_out;
    bool covered;
  } cases[] = {
      {{8, 8, 16, 3, 3, 1, 16}, false, true},
      {{8, 8, 16, 3, 3, 1, 5}, true, true},
      {{4, 4, 16, 1, 1, 1, 3}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.shape.y << "x" << c.shape.x << " to " << c.shape.out_z);
    const CompiledOutput compiled = Compile(c.shape, chip);
    const TileInfo& first = compiled.context->compile_target()
                                .TileInfoOf(*compiled.output)
                                .rows[0][0];
    EXPECT_EQ(Keeps(first, NarrowMemoryBufferKind::kMergeOutputBuffer),
              c.laid_out);
    EXPECT_EQ(Keeps(first, NarrowMemoryBufferKind::kOutputDoubleBuffer),
              c.laid_out);
    EXPECT_EQ(codegen::OutputCodeCovers(*compiled.context, *compiled.output),
              c.covered);
  }
  // Without the staged narrow-to-narrow copies the halves cannot be
  // filled.
  ChipConfig without = chip;
  without.mutable_tile_config()->set_narrow_to_narrow_variant(false);
  const CompiledOutput compiled = Compile({8, 8, 16, 3, 3, 1, 5}, without);
  EXPECT_FALSE(codegen::OutputCodeCovers(*compiled.context, *compiled.output));
}

// Results of a few channels over the tiles, z padded to a narrow row. An
// 8 x 8 image of 5 (2 x 2 pixels a tile) is merged: the pieces are moved
// into half rows of the image and a fence lets them land. A 16 x 16 one
// keeps its pieces (4 x 4 pixels) and sends them in halves of 20 bytes. A
// 16 x 1 image of 1 lies on one column of tiles, each merged onto itself.
// Every way each tile's unpadded bytes are copied into its halves, each
// once the way out has sent it before (flag 16), and each tile's own push
// sends each half once it is filled (flag 20): one host DMA of the
// output's bytes, from its address on.
TEST(MeshOutputModelsTest, NarrowDepthsLeaveLaidOutAndUnpadded) {
  const ChipConfig chip = codegen::testing::MeshChip();
  const struct {
    ConvolutionShape shape;
    bool merged;
    int halves;
    int tiles;
  } cases[] = {
      {{8, 8, 16, 3, 3, 1, 5}, true, 1, 16},
      {{16, 16, 16, 1, 1, 1, 5}, false, 4, 16},
      // One column of tiles, each merged onto itself: their flags no
      // longer step alike, and two pushes may look the same.
      {{16, 1, 16, 1, 1, 1, 1}, true, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shape.y << "x" << c.shape.x);
    CompiledOutput compiled = Compile(c.shape, chip);
    codegen::ModelCodeGenerator& context = *compiled.context;
    ASSERT_TRUE(codegen::OutputCodeCovers(context, *compiled.output));
    const codegen::Program code = OutputLayerCode(chip, compiled);
    ASSERT_FALSE(code.empty());

    // Where each step lies in the layer's code.
    size_t first_move = code.size();
    size_t fence_after_moves = code.size();
    std::vector<size_t> copies;
    std::vector<size_t> sends;
    int copied_tiles = 0;
    int sending_tiles = 0;
    for (size_t i = 0; i < code.size(); ++i) {
      const isa::InstructionProto& instruction = code[i];
      const program::testing::CounterUse filled =
          program::testing::TileCounterUse(chip, instruction, kHalvesFilled);
      const program::testing::CounterUse sent =
          program::testing::TileCounterUse(chip, instruction, kHalvesSent);
      if (filled.signals > 0) {
        copies.push_back(i);
        copied_tiles += Tiles(instruction);
        EXPECT_EQ(filled.signals, c.halves) << i;
        EXPECT_EQ(sent.waits, c.halves) << i;
        // Half k is refilled once k - 1 halves are sent (the first at
        // once), so that one half fills while the other leaves.
        const std::vector<uint32_t> waited =
            WaitedValues(chip, instruction, kHalvesSent);
        for (size_t k = 0; k < waited.size(); ++k) {
          EXPECT_EQ(static_cast<uint16_t>(waited[k] + 1), k) << i;
        }
      } else if (filled.waits > 0) {
        sends.push_back(i);
        sending_tiles += Tiles(instruction);
        EXPECT_EQ(filled.waits, c.halves) << i;
        EXPECT_EQ(sent.signals, c.halves) << i;
      } else if (instruction.name() == "::RingToNarrow" &&
                 first_move == code.size()) {
        first_move = i;
      } else if (instruction.name() == "::fence" && first_move < i &&
                 fence_after_moves == code.size()) {
        fence_after_moves = i;
      }
    }
    EXPECT_EQ(copied_tiles, c.tiles);
    EXPECT_EQ(sending_tiles, c.tiles);
    ASSERT_FALSE(copies.empty());
    ASSERT_FALSE(sends.empty());
    EXPECT_LT(copies.back(), sends.front());
    if (c.merged) {
      EXPECT_LT(first_move, fence_after_moves);
      EXPECT_LT(fence_after_moves, copies.front());
    } else {
      EXPECT_EQ(first_move, code.size());
    }

    const emit::RegisterPair output =
        context.output_registers().at(compiled.output->OutputTensorName())[0];
    isa::testing::ScalarCoreInterpreter core(64);
    core.scalar(output[0]) = 1;
    core.scalar(output[1]) = 0x4000;
    const absl::Status ran = core.Run(code);
    ASSERT_TRUE(ran.ok()) << ran;
    ASSERT_EQ(core.issued_descriptors().size(), 1u);
    EXPECT_EQ(core.issued_descriptors()[0].address_high, 1u);
    EXPECT_EQ(core.issued_descriptors()[0].address_low, 0x4000u);
    EXPECT_EQ(core.issued_descriptors()[0].length,
              static_cast<uint32_t>(c.shape.y * c.shape.x * c.shape.out_z));
  }
}

// Small images of 12 channels keep no merge buffer: each tile's piece is
// pushed to the scalar core and outfed into the scalar-memory stage, and
// what reads the stage rows (the copies, the transfers to the host) waits
// until the outfeeds have written them.
TEST(MeshOutputModelsTest, StagedOutputsReadTheStageOnceOutfed) {
  const ChipConfig chip = codegen::testing::MeshChip();
  for (const auto& [y, x] : {std::pair{1, 2}, {2, 2}, {4, 6}}) {
    SCOPED_TRACE(::testing::Message() << y << "x" << x);
    CompiledOutput compiled = Compile({y, x, 16, 1, 1, 1, 12}, chip);
    codegen::ModelCodeGenerator& context = *compiled.context;
    ASSERT_TRUE(codegen::OutputCodeCovers(context, *compiled.output));
    ASSERT_FALSE(
        context.compile_target()
            .TileInfoOf(*compiled.output)
            .rows[0][0]
            .narrow_buffers.count(NarrowMemoryBufferKind::kMergeOutputBuffer));
    const codegen::Program code = OutputLayerCode(chip, compiled);
    int outfeeds = 0;
    for (const isa::InstructionProto& instruction : code) {
      outfeeds += instruction.has_outfeed() ? 1 : 0;
    }
    EXPECT_GE(outfeeds, 1);
  }
}

// Over two row groups of tiles the halves are filled once, by copies
// that serve both groups, while each group's tiles push their own halves.
TEST(MeshOutputModelsTest,
     DoubleBufferedOutputsOfTwoGroupsFillTheirHalvesOnce) {
  const ChipConfig chip = codegen::testing::MeshChip();
  CompiledOutput compiled =
      Compile({16, 16, 16, 1, 1, 1, 5}, chip, /*row_groups=*/2);
  codegen::ModelCodeGenerator& context = *compiled.context;
  ASSERT_TRUE(codegen::OutputCodeCovers(context, *compiled.output));
  const codegen::Program code = OutputLayerCode(chip, compiled);
  int copied_tiles = 0;
  int sending_tiles = 0;
  for (const isa::InstructionProto& instruction : code) {
    const program::testing::CounterUse filled =
        program::testing::TileCounterUse(chip, instruction, kHalvesFilled);
    if (filled.signals > 0) copied_tiles += Tiles(instruction);
    if (filled.signals == 0 && filled.waits > 0) {
      sending_tiles += Tiles(instruction);
    }
  }
  EXPECT_EQ(copied_tiles, 16);
  EXPECT_EQ(sending_tiles, 16);
}

}  // namespace
}  // namespace korvex::frontend
