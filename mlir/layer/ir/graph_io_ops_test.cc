/*
 * Parses small modules of graph input and output ops and checks what the ops work out from their
 * types and from the enclosing function. The first test reads shapes and derived attributes from
 * ops whose result types are written out. The second leaves the result unranked, so the dimensions
 * come from shape inference, and includes a rank that inference refuses. The third covers the
 * dimension getters and the name lookup, using the messages collected in the test context to tell
 * a reported lookup from a quiet one.
 */
#include "mlir/layer/ir/graph_io_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The operand is a flat 1x48 tensor and the result 1x4x4x3, both of 48 elements, so a getter that
// read the wrong side would show up at once.
TEST(GraphIoOpsTest, InputShapesDescribeTheResult) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<1x48xf32>) {
      %0 = "vtl.input"(%a) : (tensor<1x48xf32>) -> tensor<1x4x4x3xf32>
      %1 = "vtl.output"(%0) : (tensor<1x4x4x3xf32>) -> tensor<1x48xf32>
      return
    })");
  ASSERT_TRUE(module);
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  auto input = llvm::cast<InputOp>(block.front());
  EXPECT_THAT(input.getInputShape(), ElementsAre(1, 4, 4, 3));
  // Both derived entries are built from the same result shape, hence the equality below and the
  // need to inspect just one of them.
  DictionaryAttr derived = input.materializeDerivedAttributes();
  ASSERT_EQ(derived.size(), 2u);
  EXPECT_EQ(derived.get("input_shape"), derived.get("output_shape"));
  auto shape = llvm::cast<ArrayAttr>(derived.get("input_shape"));
  // A plain dimension of size n is the run [false, 0, n - 1], so the sizes 1, 4, 4, 3 end at 0, 3,
  // 3, 2.
  const int64_t kLast[] = {0, 3, 3, 2};
  for (int i = 0; i < 4; ++i) {
    auto run = llvm::cast<ArrayAttr>(
        llvm::cast<InternalPaddingPatternAttr>(shape[i]).pattern()[0]);
    EXPECT_EQ(llvm::cast<IntegerAttr>(run[2]).getInt(), kLast[i]);
  }
  // For the output op the four-dimensional shape is on the operand side; its own result is the
  // flat 1x48.
  auto output = llvm::cast<OutputOp>(*std::next(block.begin()));
  EXPECT_THAT(output.getHostShape(), ElementsAre(1, 4, 4, 3));
  EXPECT_TRUE(output.isDerivedAttribute("host_shape"));
  EXPECT_FALSE(output.isDerivedAttribute("input_shape"));
}

TEST(GraphIoOpsTest, ShardsInferTheirRanges) {
  VtlTestContext test;
  // The shape text goes in twice because the function argument and the op's operand type must
  // agree for the module to parse.
  auto shard = [&](const char* shape) {
    return test.Infer(std::string(R"(
      func.func @f(%a: tensor<)") +
                      shape + R"(xf32>) {
        %0 = "vtl.input_shard"(%a) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<)" +
                      shape + R"(xf32>) -> tensor<*xf32>
        return
      })");
  };
  // Sizes y = 10 and x = 12 are replaced by the shard's 5 and 6, while batch and z pass through;
  // without a batch the same two replacements apply one position earlier.
  EXPECT_THAT(shard("1x10x12x3").dims, ElementsAre(1, 5, 6, 3));
  EXPECT_THAT(shard("10x12x3").dims, ElementsAre(5, 6, 3));
  // Below rank 3 there is no y to replace.
  VtlTestContext::Inference low = shard("12x3");
  EXPECT_FALSE(low.succeeded);
  EXPECT_THAT(low.silent_messages, IsEmpty());
  EXPECT_THAT(low.messages,
              ElementsAre("a shard needs an input of rank 3 or 4"));

  // The reverse direction: the shard holds 5 rows, and y_out_dim = 10 gives the full height of the
  // result, with x = 12 unchanged.
  VtlTestContext::Inference output = test.Infer(R"(
    func.func @f(%a: tensor<1x5x12x3xf32>) {
      %0 = "vtl.output_shard"(%a) {sharded_y_out_begin = 0 : i32, sharded_y_out_dim = 5 : i32, y_out_dim = 10 : i32, output_layer_name = "out"} : (tensor<1x5x12x3xf32>) -> tensor<*xf32>
      return
    })");
  ASSERT_TRUE(output.succeeded);
  EXPECT_THAT(output.dims, ElementsAre(1, 10, 12, 3));
}

TEST(GraphIoOpsTest, InputShardDimensionsAndEntryName) {
  // In all three functions the shard reads %b, which is argument 1, so the second piece of the
  // inputs list is the one that counts.
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @two(%a: tensor<10x12x3xf32>, %b: tensor<10x12x3xf32>) attributes {tf.entry_function = {inputs = "first,second"}} {
      %0 = "vtl.input_shard"(%b) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<10x12x3xf32>) -> tensor<5x6x3xf32>
      return
    }
    func.func @empty_piece(%a: tensor<10x12x3xf32>, %b: tensor<10x12x3xf32>, %c: tensor<10x12x3xf32>) attributes {tf.entry_function = {inputs = "a,,c"}} {
      %0 = "vtl.input_shard"(%b) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<10x12x3xf32>) -> tensor<5x6x3xf32>
      return
    }
    func.func @short(%a: tensor<10x12x3xf32>, %b: tensor<10x12x3xf32>, %c: tensor<10x12x3xf32>) attributes {tf.entry_function = {inputs = "a,b"}} {
      %0 = "vtl.input_shard"(%b) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<10x12x3xf32>) -> tensor<5x6x3xf32>
      return
    })");
  ASSERT_TRUE(module);
  auto functions = module->getOps<func::FuncOp>();
  auto it = functions.begin();
  auto second = llvm::cast<InputShardOp>((*it++).front().front());
  EXPECT_EQ(second.getInputLayerName(), "second");
  // The operand has rank 3 and no batch dimension, so the batch size reads as 1.
  EXPECT_EQ(second.getBatchInDim(), 1);
  EXPECT_EQ(second.getYInDim(), 10);
  EXPECT_EQ(second.getXInDim(), 12);
  EXPECT_EQ(second.getZInDim(), 3);
  EXPECT_EQ(second.getZOutDim(), 3);
  EXPECT_EQ(second.materializeDerivedAttributes().size(), 6u);
  EXPECT_TRUE(IsHostInputOp(second));
  EXPECT_FALSE(IsHostOutputOp(second));
  // The list "a,,c" has three pieces for three arguments; the blank middle one keeps its place and
  // is accepted without a message.
  auto empty = llvm::cast<InputShardOp>((*it++).front().front());
  EXPECT_EQ(empty.getInputLayerName(), "");
  EXPECT_THAT(test.messages(), IsEmpty());
  // Two names for three arguments make the list invalid even though argument 1 has a piece, "b";
  // the result equals the previous case, and the message is what sets them apart.
  auto short_list = llvm::cast<InputShardOp>((*it++).front().front());
  EXPECT_EQ(short_list.getInputLayerName(), "");
  EXPECT_THAT(test.messages(),
              ElementsAre("must has valid tf.entry_function attribute in "
                          "parent function"));
}

}  // namespace
}  // namespace mlir::veltran_layer
