#include "codegen/layers/movement/dynamic_slice_code.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "emit/scalar_assembler.h"
#include "emit/scalar_memory_allocator.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/builders/data_layer_builders.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;

// "data" 1 x 8 x 4 x 16 and an index "begin" of `index_type` in scalar
// memory, sliced along y by a window of 2.
std::unique_ptr<LayerGraph> SliceGraph(int index_type) {
  return GraphOf(
      {MakeInputLayer("data", 8, 4, 16),
       MakeInputLayer("begin", 1, 1, 1, index_type),
       model::MakeDynamicSliceLayer("slice", model::DIMENSION_MODE_Y, 2, "data",
                                    "begin", model::PRIMARY_LOCATION)});
}

// Loads "slice"'s index from scalar memory holding `word` at the index's
// row and clamps it; the register's value after a run.
uint32_t LoadAndClamp(int index_type, uint32_t word) {
  const std::unique_ptr<LayerGraph> graph = SliceGraph(index_type);
  testing::ContextFixture fixture;
  const Layer& slice = *graph->FindLayer("slice");
  // Rows below the index's, so that its byte address counts whole rows.
  EXPECT_TRUE(fixture->scalar_memory_allocator()
                  .AllocateKind(*graph->FindLayer("data"), 3, emit::kBottomPool,
                                emit::ScalarBufferKind::kOutput)
                  .ok());
  const absl::StatusOr<model::ScalarMemoryBuffer> buffer =
      fixture->scalar_memory_allocator().AllocateKind(
          *graph->FindLayer("begin"), 1, emit::kBottomPool,
          emit::ScalarBufferKind::kOutput);
  EXPECT_TRUE(buffer.ok());
  EXPECT_GT(buffer->StartRow(), 0);
  Program program;
  emit::ScalarAssembler assembler(&fixture->instruction_emitter(),
                                  &fixture->register_allocator(), &program);
  const absl::StatusOr<int32_t> index =
      LoadInputIndex(fixture.context(), slice, 1, assembler);
  EXPECT_TRUE(index.ok()) << index.status();
  EXPECT_TRUE(ClampSliceIndex(assembler, "input1",
                              LastSliceStart(slice.InputShape(0), 3, 2))
                  .ok());
  isa::testing::ScalarCoreInterpreter core;
  core.memory(buffer->StartRow() *
              fixture->scalar_memory_allocator().row_width() / 4) = word;
  EXPECT_TRUE(core.Run(program).ok());
  const uint32_t value = core.scalar(*index);
  assembler.CheckNamedRegistersFreed();
  return value;
}

TEST(LoadInputIndexTest, NarrowIndicesAreMaskedOutOfTheirRow) {
  // The index's neighbours in its row must not leak into it; every value
  // lies inside the window's 7 starts.
  const struct {
    int index_type;
    uint32_t word;
    uint32_t index;
  } cases[] = {
      {0, 0xABCDEF05, 5},  // one byte: 0xFF
      {1, 0xABCD0003, 3},  // two bytes: 0xFFFF
      {2, 0x00000004, 4},  // a whole word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadAndClamp(c.index_type, c.word), c.index) << c.index_type;
  }
}

// The index comes from model data: out of range it would read outside the
// tensor's block, so the scalar core clamps it to [0, 8 - 2].
TEST(ClampSliceIndexTest, OutOfRangeIndicesAreClamped) {
  const struct {
    uint32_t word;
    uint32_t index;
  } cases[] = {
      {0, 0}, {6, 6}, {7, 6}, {1000, 6}, {0xFFFFFFFF, 0}, {0x80000000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadAndClamp(2, c.word), c.index) << c.word;
  }
}

TEST(ScratchRowStrideTest, WholeRowsPerIndex) {
  EXPECT_EQ(ScratchRowStride(96, 3), 32);
  EXPECT_EQ(ScratchRowStride(64, 1), 64);
  EXPECT_DEATH(ScratchRowStride(100, 3), "bytes % rows == 0");
}

TEST(LastSliceStartTest, AlongEachAxis) {
  const std::unique_ptr<LayerGraph> graph = SliceGraph(0);
  const model::Region& data = graph->FindLayer("data")->output_region();
  EXPECT_EQ(LastSliceStart(data, 1, 4), 12);
  EXPECT_EQ(LastSliceStart(data, 2, 1), 3);
  EXPECT_EQ(LastSliceStart(data, 3, 8), 0);
}

// An update of "update" into "data", both 1 x 4 x `x` x `z`.
std::unique_ptr<LayerGraph> UpdateGraph(int x, int data_z, int update_z) {
  return GraphOf({MakeInputLayer("data", 4, x, data_z),
                  MakeInputLayer("update", 2, x, update_z),
                  MakeInputLayer("begin", 1, 1, 1, 2),
                  model::MakeDynamicUpdateSliceLayer(
                      "update_slice", model::DIMENSION_MODE_Y, "data", "update",
                      "begin", model::PRIMARY_LOCATION)});
}

TEST(CheckTileUpdateShapesTest, IrregularWidthsAndMismatchedInputs) {
  testing::ContextFixture fixture;
  const int32_t columns = fixture->parallelism().group_tile_columns();
  ASSERT_EQ(columns, 4);
  const struct {
    int x;
    bool accepted;
  } widths[] = {{6, false}, {8, true}, {3, true}, {4, true}};
  for (const auto& w : widths) {
    const std::unique_ptr<LayerGraph> graph = UpdateGraph(w.x, 8, 8);
    const absl::Status status = CheckTileUpdateShapes(
        fixture.context(), *graph->FindLayer("update_slice"));
    EXPECT_EQ(status.ok(), w.accepted) << w.x;
    if (!w.accepted) {
      EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
      EXPECT_EQ(status.message(),
                "Dynamic update slice is unimplemented for irregular "
                "distribution.");
    }
  }
  const std::unique_ptr<LayerGraph> mismatched = UpdateGraph(4, 8, 4);
  const absl::Status status = CheckTileUpdateShapes(
      fixture.context(), *mismatched->FindLayer("update_slice"));
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message().rfind(
                "DynamicUpdateSlice: inputs have different dim sizes: ", 0),
            0u)
      << status.message();
}

// The refusals of a DYNAMIC_SLICE by its window and location (the graph's
// window is 2 rows).
TEST(GenerateDynamicSliceCodeTest, RefusalsByWindowAndLocation) {
  const struct {
    int location;
    absl::StatusCode code;
    const char* message;
    size_t fences;
  } cases[] = {
      // In the tiles only single elements: refused before any copy.
      {0, absl::StatusCode::kInternal, "Compiler internal error.", 0},
      // From scratch, after the opening fence.
      {1, absl::StatusCode::kUnimplemented,
       "Dynamic slice with slice size larger than 1 is not implemented.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const std::unique_ptr<LayerGraph> graph = SliceGraph(2);
    Layer& slice = *graph->FindLayer("slice");
    slice.mutable_layer_proto().mutable_dynamic_slice()->set_read_location(
        static_cast<model::DynamicSliceLocation>(c.location));
    testing::ContextFixture fixture;
    ASSERT_TRUE(fixture->scalar_memory_allocator()
                    .AllocateKind(*graph->FindLayer("begin"), 1,
                                  emit::kBottomPool,
                                  emit::ScalarBufferKind::kOutput)
                    .ok());
    fixture->programs().emplace_back();
    const absl::Status status =
        GenerateDynamicSliceCode(fixture.context(), slice, LayerTileInfo());
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    size_t fences = 0;
    for (const isa::InstructionProto& instruction :
         fixture->current_program()) {
      if (instruction.name() == "::fence") ++fences;
    }
    EXPECT_EQ(fences, c.fences);
  }
}

TEST(GenerateIndexedSliceCodeTest, OutsideALoopIsRefused) {
  testing::ContextFixture fixture;
  const std::unique_ptr<LayerGraph> graph = SliceGraph(0);
  const absl::Status status = GenerateIndexedSliceCode(
      fixture.context(), *graph->FindLayer("slice"), LayerTileInfo());
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Loop iteration count is uninitialized.");
}

}  // namespace
}  // namespace korvex::codegen
