// DYNAMIC_UPDATE_SLICE through the real compile and its generator: the
// update written into the scratch copy of a tensor at the row the run-time
// index names.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/model/layer_dispatch.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/spill_memory_layout.h"
#include "frontend/compiled_partitions.h"
#include "frontend/compiled_slices.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/build/layer_loops.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/wait_checker.h"
#include "support/internal_errors.h"

namespace korvex::frontend {
namespace {

using test_graphs::CompiledSlice;
using test_graphs::CompileSlice;

model::LayerProto OutputOf(const std::string& input, int y, int x, int z) {
  model::LayerProto out =
      korvex::testing::MakeLayer("out_" + input, layer_kind::kOutput, {input});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 1,
                              y, x, z);
  return out;
}

// The scratch area's base as the loader patches it into the scratch
// region's two immediates.
constexpr int32_t kScratchBase = 0x4000;
constexpr int32_t kScratchPatch = 4;

// A SPILL of "data" (8 rows of 4 x 16), the update of one row "update" at
// the index "begin", and the DYNAMIC_SLICE of one row that reads it back,
// all in the scratch area; the spill, the update and the slice generated
// through the table (all must be admitted). A larger tensor spilled and
// fetched around them takes the area's first block, so the layers' block
// lies above it. The scalar core runs the program with the index `index`
// in scalar memory: the host DMAs it issues write the tiles' update at
// base + the block's offset + the clamped index x (the tiles' aligned
// update bytes / the update's y size) and read the slice's row back from
// the same place.
TEST(DynamicUpdateSliceModelsTest, ScratchWriteLandsAtTheIndexRow) {
  const struct {
    uint32_t index;
    int64_t row;  // clamped to [0, 8 - 1]
  } cases[] = {{0, 0}, {2, 2}, {7, 7}, {9, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    CompiledSlice compiled = CompileSlice(
        model::MakeDynamicSliceLayer("slice", model::DIMENSION_MODE_Y, 1, "dus",
                                     "begin", model::SECONDARY_LOCATION),
        4, 16, 1, 1, /*spilled=*/true,
        {korvex::testing::MakeInputLayer("update", 1, 4, 16),
         korvex::testing::MakeInputLayer("other", 8, 4, 256),
         model::MakeSpillLayer("other_spill", model::DRAM, "other"),
         model::MakeDynamicUpdateSliceLayer("dus", model::DIMENSION_MODE_Y,
                                            "spill", "update", "begin",
                                            model::SECONDARY_LOCATION),
         model::MakeFetchLayer("other_fetch", model::DRAM, "other_spill"),
         OutputOf("other_fetch", 8, 4, 256)});
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();

    const absl::StatusOr<model::ScalarMemoryBuffer> index_buffer =
        context.scalar_memory_allocator().AllocateKind(
            *compiled.graph->FindLayer("begin"), 1, emit::kBottomPool,
            emit::ScalarBufferKind::kOutput);
    ASSERT_TRUE(index_buffer.ok());
    const tiles::ModelCompileState& state =
        *compiled.compilation->compile_state();
    const codegen::LayerGeneratorTable& table = codegen::BuiltLayerGenerators();
    const tiles::SyncFlags start = context.sync_flags();
    const Layer& dus = *compiled.graph->FindLayer("dus");
    ASSERT_EQ(dus.kind(), layer_kind::kDynamicUpdateSlice);
    const Layer* spill = compiled.graph->FindLayer("spill");
    const Layer* slice = compiled.graph->FindLayer("slice");
    for (const Layer* layer : {spill, &dus, slice}) {
      ASSERT_TRUE(codegen::HasLayerGenerator(table, context, *layer))
          << layer->name();
      const absl::Status status =
          codegen::GenerateLayerCode(context, *layer, state.TileInfoOf(*layer),
                                     LayerLoops(state.layers()), {}, table);
      ASSERT_TRUE(status.ok()) << layer->name() << ": " << status;
    }
    const absl::Status encoded =
        codegen::testing::EncodePrograms(context.config(), context.programs());
    EXPECT_TRUE(encoded.ok()) << encoded;
    for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
             context.programs(), context.id_manager(), start)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }

    int64_t update_bytes = 0;
    for (const std::vector<TileInfo>& row : state.TileInfoOf(dus).rows) {
      for (const TileInfo& tile : row) {
        update_bytes += context.spill_memory_layout().AlignedBytes(
            tile.input_buffers.at(1));
      }
    }
    ASSERT_GT(update_bytes, 0);
    const int64_t stride = update_bytes / model::RangeSize(dus.InputShape(1).y);
    const int64_t offset = context.spill_memory_layout().ForLayer(dus).offset;
    ASSERT_GT(offset, 0);
    const int64_t expected = kScratchBase + offset + c.row * stride;

    // The model's programs in order: the scratch region is loaded in the
    // first.
    codegen::Program program;
    for (const codegen::Program& part : context.programs()) {
      program.insert(program.end(), part.begin(), part.end());
    }
    int patched = 0;
    for (isa::InstructionProto& instruction : program) {
      if (instruction.patch().kind() != kScratchPatch) continue;
      ASSERT_TRUE(instruction.scalar_bundle().alu().y_is_immediate());
      instruction.mutable_scalar_bundle()->mutable_alu()->set_y_immediate(
          instruction.patch().part() == isa::PATCH_PART_1 ? kScratchBase : 0);
      ++patched;
    }
    ASSERT_EQ(patched, 2);
    isa::testing::ScalarCoreInterpreter core(1024, 64);
    core.memory(index_buffer->StartRow() *
                context.scalar_memory_allocator().row_width() / 4) = c.index;
    const absl::Status ran = core.Run(program);
    ASSERT_TRUE(ran.ok()) << ran;
    // The last two DMAs the scalar core issues are the update's, the
    // tiles' update buffers and no more, so that the last row stays inside
    // the block (the tiles' output buffers hold the whole tensor), and the
    // slice's read of that row.
    const auto& issued = core.issued_descriptors();
    ASSERT_GE(issued.size(), 2u);
    for (const auto* dma : {&issued[issued.size() - 2], &issued.back()}) {
      EXPECT_EQ(dma->address_low, expected);
      EXPECT_EQ(dma->address_high, 0u);
      EXPECT_EQ(dma->length, update_bytes);
    }
  }
}

// The whole model through model code generation with the built table (the
// inputs' code a fence): the scratch blocks are laid out before the first
// layer asks for its block, the spill, the update and the slice all
// generate, encode and leave no wait open, and the update's block is the
// spill's.
TEST(DynamicUpdateSliceModelsTest, ModelCodeLaysOutTheScratchBlocks) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  model::LayerProto out =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {"slice"});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 1,
                              1, 4, 16);
  const std::unique_ptr<LayerGraph> source = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("data", 8, 4, 16),
       model::MakeSpillLayer("spill", model::DRAM, "data"),
       korvex::testing::MakeInputLayer("begin", 1, 1, 1, 2),
       korvex::testing::MakeInputLayer("update", 1, 4, 16),
       model::MakeDynamicUpdateSliceLayer("dus", model::DIMENSION_MODE_Y,
                                          "spill", "update", "begin",
                                          model::SECONDARY_LOCATION),
       model::MakeDynamicSliceLayer("slice", model::DIMENSION_MODE_Y, 1, "dus",
                                    "begin", model::SECONDARY_LOCATION),
       out});
  test_graphs::CompiledPartition compiled =
      test_graphs::CompileLayerGraph(*source, config, options);
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  // The index lies in scalar memory, where its producer leaves it.
  codegen::LayerGeneratorTable table =
      codegen::testing::BuiltGeneratorsWithFencedInputs();
  table.Add(layer_kind::kInput, [](codegen::ModelCodeGenerator& c,
                                   const Layer& layer, const LayerTileInfo&) {
    if (layer.name() == "begin" &&
        !c.scalar_memory_allocator()
             .AllocateKind(layer, 1, emit::kBottomPool,
                           emit::ScalarBufferKind::kOutput)
             .ok()) {
      return CompilerInternalError();
    }
    return codegen::EmitFullFence(c, false);
  });
  std::thread([&] {
    codegen::testing::GenerateCheckedModelCode(config, context, *compiled.graph,
                                               table);
  }).join();
  const emit::SpillMemoryLayout& layout = context.spill_memory_layout();
  EXPECT_EQ(layout.ForLayer(*compiled.graph->FindLayer("dus")).offset,
            layout.ForLayer(*compiled.graph->FindLayer("spill")).offset);
}

}  // namespace
}  // namespace korvex::frontend
