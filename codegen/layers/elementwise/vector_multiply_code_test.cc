#include "codegen/layers/elementwise/vector_multiply_code.h"

#include <memory>
#include <vector>

#include "codegen/transfers/testing/transfer_fixture.h"
#include "gtest/gtest.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using model::Interval;
using model::TensorBox;

// The broadcast's dimension codes: 2 repeats rows, 3 columns, 4 the depth,
// which the multiply takes for a repeat along the batch.
constexpr int kNoBroadcast = 0;
constexpr int kRepeatRows = 2;
constexpr int kRepeatColumns = 3;
constexpr int kRepeatBatch = 4;

// A MULTIPLY of the 4 x 3 x 32 input "a" by "b": "b" itself, or a broadcast
// of the `in_y` x `in_x` x 32 "in" along `dimension`.
std::unique_ptr<LayerGraph> MultiplyGraph(int dimension, int in_y, int in_x) {
  std::vector<model::LayerProto> layers = {
      korvex::testing::MakeInputLayer("a", 4, 3, 32)};
  if (dimension == kNoBroadcast) {
    layers.push_back(korvex::testing::MakeInputLayer("b", 4, 3, 32));
  } else {
    layers.push_back(korvex::testing::MakeInputLayer("in", in_y, in_x, 32));
    model::LayerProto broadcast =
        korvex::testing::MakeLayer("b", layer_kind::kBroadcast, {"in"});
    broadcast.mutable_broadcast()->add_dimensions(
        static_cast<model::DimensionKind>(dimension));
    broadcast.mutable_broadcast()->set_y_out_dim(4);
    broadcast.mutable_broadcast()->set_x_out_dim(3);
    broadcast.mutable_broadcast()->set_z_out_dim(32);
    broadcast.mutable_broadcast()->set_batch_out_dim(1);
    layers.push_back(broadcast);
  }
  model::LayerProto multiply =
      korvex::testing::MakeLayer("mul", layer_kind::kVector, {"a", "b"});
  multiply.mutable_vector()->set_op(model::VectorLayerParameters::MULTIPLY);
  layers.push_back(multiply);
  return korvex::testing::GraphOf(layers);
}

// The second operand's view starts at byte 0 and spans the operand's
// allocated rows and columns, or the first input's slice along a
// dimension of one broadcast position (its slice then starts where the
// operand's does); its depth is the operand's slice, or
// the first input's when the operand repeats along the batch. The first
// input's slice (rows 1 to 2, columns 0 to 1, 24 deep) and the operand's
// (rows 1 to 3, columns 1 to 2, 16 deep, in a box of 4 x 3 x 48) differ on
// every side, so each rule picks its own value.
TEST(MakeMultiplyOperandBufferTest, ViewTakesEachExtentFromItsOwnBuffer) {
  struct Case {
    const char* name;
    int dimension;
    int in_y;
    int in_x;
    TensorBox box;
    TensorBox slice;
  };
  const Case cases[] = {
      {"plain operand",
       kNoBroadcast,
       4,
       3,
       {{0, 15}, {0, 2}, {0, 3}, {0, 0}, {0, 0}},
       {{0, 15}, {1, 2}, {1, 3}, {0, 0}, {0, 0}}},
      {"one broadcast row",
       kRepeatRows,
       1,
       3,
       {{0, 15}, {0, 2}, {0, 1}, {0, 0}, {0, 0}},
       {{0, 15}, {1, 2}, {1, 1}, {0, 0}, {0, 0}}},
      {"one broadcast column",
       kRepeatColumns,
       4,
       1,
       {{0, 15}, {0, 1}, {0, 3}, {0, 0}, {0, 0}},
       {{0, 15}, {1, 1}, {1, 3}, {0, 0}, {0, 0}}},
      {"broadcast along the batch",
       kRepeatBatch,
       4,
       3,
       {{0, 23}, {0, 2}, {0, 3}, {0, 0}, {0, 0}},
       {{0, 23}, {1, 2}, {1, 3}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto graph = MultiplyGraph(c.dimension, c.in_y, c.in_x);
    const model::MemoryBuffer first =
        testing::NarrowBuffer(testing::Box({0, 3}, {0, 2}, 32),
                              testing::Box({1, 2}, {0, 1}, 24), 512);
    model::MemoryBuffer second =
        testing::NarrowBuffer(testing::Box({0, 3}, {0, 2}, 48),
                              testing::Box({1, 3}, {1, 2}, 16), 1024);
    second.row_width = 8;
    const model::MemoryBuffer view =
        MakeMultiplyOperandBuffer(graph->LayerByName("mul"), first, second);
    EXPECT_EQ(view.row_width, 8);
    EXPECT_EQ(view.data_type, second.data_type);
    EXPECT_EQ(view.byte_address, 0);
    EXPECT_EQ(model::TensorBoxToString(view.allocated().box),
              model::TensorBoxToString(c.box));
    EXPECT_EQ(model::TensorBoxToString(view.slice().box),
              model::TensorBoxToString(c.slice));
  }
}

// An operand allocated past its slice (in place in a padding of it) gives a
// view that ends where its slice does: the rows and columns after it are
// no operand, and a copy walking them would outrun the product's reads.
TEST(MakeMultiplyOperandBufferTest, ViewEndsWhereTheOperandsSliceDoes) {
  auto graph = MultiplyGraph(kNoBroadcast, 4, 3);
  const model::MemoryBuffer first = testing::NarrowBuffer(
      testing::Box({0, 3}, {0, 2}, 32), testing::Box({1, 2}, {0, 1}, 32), 512);
  model::MemoryBuffer second = testing::NarrowBuffer(
      testing::Box({0, 3}, {0, 2}, 32), testing::Box({1, 2}, {0, 1}, 32), 1024);
  second.row_width = 8;
  const model::MemoryBuffer view =
      MakeMultiplyOperandBuffer(graph->LayerByName("mul"), first, second);
  EXPECT_EQ(model::TensorBoxToString(view.allocated().box),
            model::TensorBoxToString({{0, 31}, {0, 2}, {0, 3}, {0, 0}, {0, 0}}));
  EXPECT_EQ(model::TensorBoxToString(view.slice().box),
            model::TensorBoxToString({{0, 31}, {0, 1}, {1, 2}, {0, 0}, {0, 0}}));
}

}  // namespace
}  // namespace korvex::codegen
