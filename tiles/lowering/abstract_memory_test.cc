#include "tiles/lowering/abstract_memory.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/lowering/testing/lowering_graphs.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::Located;
using testing::Nest;

// Wide rows of `row_bytes` bytes, `rows` of them.
AccessWidthTable WideRows(int32_t row_bytes, int32_t rows) {
  AccessWidthTable table(isa::testing::FirstGenerationChip());
  MemoryAccessWidths compute;
  compute.minimum = 4;
  compute.widths = {4};
  compute.geometry = model::DenseRegion2D({0, 0}, {0, row_bytes - 1});
  table.Set(9, compute);
  MemoryAccessWidths moves = compute;
  moves.geometry = model::DenseRegion2D({0, rows - 1}, {0, 0});
  table.Set(8, moves);
  return table;
}

class AbstractMemoryTest : public ::testing::Test {
 protected:
  // A compute node of `type` reading `zo` x `zi` parameters (or partial
  // sums) of `bytes` bytes through loops zi and zo.
  TensorGraphObject* Operand(int32_t type, int slot, int32_t zi, int32_t zo,
                             int32_t bytes = 4) {
    compute_ = graph_->AddCompute(type, false, false);
    compute_->inputs[kComputeInputSlot].object =
        graph_->AddObject(1, Boxed(1, 1, 1, zi), Located(1));
    compute_->outputs[0].object =
        graph_->AddObject(1, Boxed(1, 1, 1, zo), Located(1));
    TensorGraphObject* object =
        graph_->AddObject(bytes, Boxed(zo, 1, 1, zi), Located(1));
    compute_->inputs[slot].object = object;
    TensorTraversalLoops& loops = compute_->inputs[slot].loops;
    loops = Nest({{"zi", 0, zi, 1}, {"zo", 0, zo, 1}});
    loops.At(0).SetTensorAttribute(kGenericSlot, Walks(0));
    loops.At(1).SetTensorAttribute(kGenericSlot, Walks(3));
    return object;
  }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  std::unique_ptr<TensorGraph> graph_ = std::make_unique<TensorGraph>("g");
  TensorGraphCompute* compute_ = nullptr;
};

TEST_F(AbstractMemoryTest, InputsAndUnreadObjectsGoToNarrowMemory) {
  TensorGraphObject* parameters = Operand(1, kComputeParamSlot, 16, 4);
  const model::Region output_region = compute_->outputs[0].object->region;
  LowerAbstractMemory(config_, WideRows(64, 4), *graph_);
  EXPECT_EQ(compute_->inputs[kComputeInputSlot].object->location.memory_type,
            10);
  EXPECT_EQ(compute_->outputs[0].object->location.memory_type, 10);
  EXPECT_EQ(compute_->outputs[0].object->region, output_region);
  EXPECT_EQ(parameters->location.memory_type, 9);
  // Every original record is kept beside the converted one.
  for (const Loop& loop : compute_->inputs[kComputeParamSlot].loops.loops) {
    EXPECT_TRUE(loop.Has(kOriginalSlot));
  }
  // A second run meets no abstract object.
  const std::string before = compute_->DebugString();
  LowerAbstractMemory(config_, WideRows(64, 4), *graph_);
  EXPECT_EQ(compute_->DebugString(), before);
}

TEST_F(AbstractMemoryTest, StridesOfTheWideRows) {
  // 8 input channels of 4 bytes; rows of 64 bytes hold 16 elements.
  struct Case {
    int32_t type;
    int slot;
    std::array<int32_t, 4> strides;  // batch, y, x, z
  };
  for (const Case& c : {
           // Type 2 rounds x up to the row, others y.
           Case{2, kComputeParamSlot, {64, 16, 16, 1}},
           Case{1, kComputeParamSlot, {64, 16, 8, 1}},
           // Partial sums keep z in batch and output channels in x, dense.
           Case{1, kComputePartialSlot, {64, 4, 1, 1}},
       }) {
    graph_ = std::make_unique<TensorGraph>("g");
    TensorGraphObject* object = Operand(c.type, c.slot, 8, 4);
    LowerAbstractMemory(config_, WideRows(64, 4), *graph_);
    EXPECT_EQ(object->region.box.strides, c.strides)
        << c.type << "/" << c.slot << ": " << object->ToString();
  }
}

TEST_F(AbstractMemoryTest, BatchStrideAtMostTheWideMemory) {
  // 16 elements a row of 64 bytes, one row: a y stride of 16 elements fits
  // exactly, 17 rounded up to 32 does not.
  TensorGraphObject* fits = Operand(1, kComputeParamSlot, 16, 1);
  LowerAbstractMemory(config_, WideRows(64, 1), *graph_);
  EXPECT_EQ(fits->region.box.strides[0], 16);

  graph_ = std::make_unique<TensorGraph>("g");
  Operand(1, kComputeParamSlot, 17, 1);
  EXPECT_EXIT(LowerAbstractMemory(config_, WideRows(64, 1), *graph_),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(AbstractMemoryTest, ElementSizeMustDivideTheRow) {
  Operand(1, kComputeParamSlot, 8, 4, /*bytes=*/3);
  EXPECT_EXIT(LowerAbstractMemory(config_, WideRows(64, 4), *graph_),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(AbstractMemoryTest, ParameterSyncBlocksMoveToX) {
  TensorGraphObject* parameters = Operand(1, kComputeParamSlot, 16, 4);
  TensorTraversalLoops& loops = compute_->inputs[kComputeParamSlot].loops;
  loops.At(0).SetIntAttribute(kParamSyncSlot);
  LowerAbstractMemory(config_, WideRows(64, 4), *graph_);
  const TensorAttribute& record = loops.At(0).GetTensorAttribute(kGenericSlot);
  EXPECT_EQ(record.dimension, 1);
  EXPECT_EQ(record.divisor, 1);
  EXPECT_EQ(parameters->location.memory_type, 9);

  // Blocks of 4 input channels over 3 columns: each block steps over the
  // columns of one block.
  graph_ = std::make_unique<TensorGraph>("g");
  Operand(1, kComputeParamSlot, 16, 4);
  TensorTraversalLoops& blocks = compute_->inputs[kComputeParamSlot].loops;
  blocks = Nest({{"zi", 0, 16, 4}, {"x", 0, 3, 1}, {"zo", 0, 4, 1}});
  blocks.At(0).SetTensorAttribute(kGenericSlot, Walks(0));
  blocks.At(0).SetIntAttribute(kParamSyncSlot);
  blocks.At(1).SetTensorAttribute(kGenericSlot, Walks(1));
  blocks.At(2).SetTensorAttribute(kGenericSlot, Walks(3));
  compute_->inputs[kComputeParamSlot].object->region = Boxed(4, 1, 3, 16);
  LowerAbstractMemory(config_, WideRows(64, 4), *graph_);
  const TensorAttribute& block = blocks.At(0).GetTensorAttribute(kGenericSlot);
  EXPECT_EQ(block.dimension, 1);
  EXPECT_EQ(block.multiplier, 3);
  EXPECT_EQ(block.offset, 0);
  EXPECT_EQ(block.divisor, 4);
}

// How each loop's record of the operand moves to the rows (y, batch) and
// columns (x, z) of wide memory, over an operand whose y starts at 1.
TEST_F(AbstractMemoryTest, RecordsMoveToTheWideDimensions) {
  struct Record {
    int32_t dimension, multiplier, offset, divisor;
  };
  struct Case {
    const char* what;
    int32_t type;
    int slot;
    int32_t z_step;
    // Role slots of the z loop and of the output-channel loop.
    std::vector<int> z_roles, zo_roles;
    // Records of the z, x, y and output-channel loops afterwards.
    std::array<Record, 4> want;
  };
  const Record x_stays{1, 1, 0, 1}, y_into_x{1, 3, -3, 1};
  const Record x_into_z{0, 1, 0, 1}, y_into_z{0, 3, -3, 1};
  const Record batch_into_x{1, 1, 0, 1};
  // Compute type 2 scales by the 4 cells of a group.
  const Case cases[] = {
      {"parameters, type 2",
       2,
       kComputeParamSlot,
       1,
       {},
       {},
       {Record{0, 1, 0, 4}, x_stays, y_into_x, Record{3, 4, 0, 1}}},
      {"parameters by cell and block",
       1,
       kComputeParamSlot,
       2,
       {kCellSlot},
       {kZOutBlockSlot},
       {Record{3, 1, 0, 2}, x_stays, y_into_x, Record{2, 1, 0, 2}}},
      {"partial sums",
       1,
       kComputePartialSlot,
       1,
       {},
       {},
       {Record{3, 1, 0, 1}, x_into_z, y_into_z, batch_into_x}},
      {"partial sums by block, type 2",
       2,
       kComputePartialSlot,
       1,
       {kZOutBlockSlot},
       {},
       {Record{2, 1, 0, 8}, x_into_z, y_into_z, batch_into_x}},
      {"partial sums double-buffered",
       1,
       kComputePartialSlot,
       1,
       {kDoubleSlot},
       {kZOutBlockSlot},
       {Record{2, 1, 0, 2}, x_into_z, y_into_z, batch_into_x}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graph_ = std::make_unique<TensorGraph>("g");
    compute_ = graph_->AddCompute(c.type, false, false);
    compute_->inputs[kComputeInputSlot].object =
        graph_->AddObject(1, Boxed(1, 1, 1, 8), Located(1));
    compute_->outputs[0].object =
        graph_->AddObject(1, Boxed(1, 1, 1, 4), Located(1));
    model::Region region =
        model::RegionFromIntervals({0, 3}, {1, 2}, {0, 2}, {0, 7});
    region.box = model::MakeStridedBox(region);
    compute_->inputs[c.slot].object = graph_->AddObject(4, region, Located(1));
    TensorTraversalLoops& loops = compute_->inputs[c.slot].loops;
    loops = Nest({{"z", 0, 8, c.z_step},
                  {"x", 0, 3, 1},
                  {"y", 1, 3, 1},
                  {"zo", 0, 4, 1}});
    for (int d = 0; d < 4; ++d) {
      loops.At(d).SetTensorAttribute(kGenericSlot, Walks(d));
    }
    for (int role : c.z_roles) loops.At(0).SetIntAttribute(role, 2);
    for (int role : c.zo_roles) loops.At(3).SetIntAttribute(role, 2);
    LowerAbstractMemory(config_, WideRows(64, 64), *graph_);
    for (int d = 0; d < 4; ++d) {
      const TensorAttribute& got = loops.At(d).GetTensorAttribute(kGenericSlot);
      const Record& want = c.want[d];
      EXPECT_EQ(got.dimension, want.dimension) << loops.At(d).name;
      EXPECT_EQ(got.multiplier, want.multiplier) << loops.At(d).name;
      EXPECT_EQ(got.offset, want.offset) << loops.At(d).name;
      EXPECT_EQ(got.divisor, want.divisor) << loops.At(d).name;
    }
  }
}

TEST_F(AbstractMemoryTest, BrokenOperands) {
  TensorGraphObject* parameters = Operand(1, kComputeParamSlot, 8, 4);
  // Read by a second node.
  TensorGraphCompute* other = graph_->AddCompute(1, false, false);
  other->inputs[kComputeInputSlot].object = parameters;
  EXPECT_EXIT(LowerAbstractMemory(config_, WideRows(64, 4), *graph_),
              ::testing::ExitedWithCode(1), "");
  // Parameters somebody writes.
  other->inputs[kComputeInputSlot].object = compute_->outputs[0].object;
  other->outputs[0].object = parameters;
  EXPECT_EXIT(LowerAbstractMemory(config_, WideRows(64, 4), *graph_),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
