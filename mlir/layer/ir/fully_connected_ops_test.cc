/*
 * Runs shape inference for the three product ops over a table of operand shapes, then reads
 * accessors from parsed ops. ProductText turns each table row into a small module, the test
 * context infers the result, and ExpectInferred compares it with the row's shape or error message.
 * The last test works on one module holding all three ops and looks at stored, derived and
 * defaulted attributes.
 */
#include "mlir/layer/ir/fully_connected_ops.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One row of the table. Shapes are written as in MLIR text without the element type, so "1x64"
// becomes tensor<1x64xi8>.
struct ProductCase {
  // Becomes the suffix of the generated test's name, so it must be unique and made of characters
  // gtest accepts there.
  std::string name;
  std::string op;          // "fully_connected", "sparse_fully_connected",
                           // "matrix_multiply"
  std::string first;       // operand 0's shape
  std::string second;      // operand 1's shape
  // Pasted between the braces of the attribute dictionary, so an empty string gives an empty
  // dictionary.
  std::string attributes;  // the matrix multiply's
  std::vector<int64_t> expected;  // empty: the inference fails
  // The diagnostic expected from a failing row. The default lets successful rows leave it out.
  std::string message = {};
};

// The result is written as tensor<*xi8>, so the text does not give away the shape to be inferred.
// The two fully connected ops take a third operand of type none, which the matrix multiply lacks;
// %n is a function argument in either case, so the signature stays the same.
std::string ProductText(const ProductCase& c) {
  const bool matrix = c.op == "matrix_multiply";
  std::string types = absl::StrCat("tensor<", c.first, "xi8>, tensor<",
                                   c.second, "xi8>", matrix ? "" : ", none");
  return absl::StrCat("func.func @f(%a: tensor<", c.first, "xi8>, %b: tensor<",
                      c.second, "xi8>, %n: none) {\n  %0 = \"vtl.", c.op,
                      "\"(%a, %b", matrix ? "" : ", %n", ") {", c.attributes,
                      "} : (", types, ") -> tensor<*xi8>\n  return\n}");
}

class ProductInferenceTest : public ::testing::TestWithParam<ProductCase> {};

// Shape and message are both passed on, so one test body covers rows that succeed and rows that
// fail.
TEST_P(ProductInferenceTest, InfersTheProductShape) {
  const ProductCase& c = GetParam();
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(ProductText(c));
  ExpectInferred(inference, c.expected, c.message);
}

// Failing rows each aim at one check. MatrixReduction multiplies 3x4 by 5x4 without transposing,
// so 4 meets 5. MatrixRank1 has equal lengths, 4 and 4, and still fails because rank 1 has no row
// and column pair. Sparse uses input depth 7 against 200x1x1x10 to show that the input's depth
// does not have to match. FullyConnectedRank3 shows that leading dimensions are carried over.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductInferenceTest,
    ::testing::Values(
        ProductCase{"FullyConnected",
                    "fully_connected",
                    "1x64",
                    "10x1x1x64",
                    "",
                    {1, 10}},
        ProductCase{"FullyConnectedRank3",
                    "fully_connected",
                    "2x5x64",
                    "10x1x1x64",
                    "",
                    {2, 5, 10}},
        ProductCase{"FullyConnected2dParameter",
                    "fully_connected",
                    "1x64",
                    "10x64",
                    "",
                    {},
                    "parameter should be a 4-D tensor:'tensor<10x64xi8>'"},
        ProductCase{"FullyConnectedDynamicInput",
                    "fully_connected",
                    "?x64",
                    "10x1x1x64",
                    "",
                    {},
                    "operand doesn't have a static shape: 'tensor<?x64xi8>'"},
        ProductCase{"Sparse",
                    "sparse_fully_connected",
                    "1x7",
                    "200x1x1x10",
                    "",
                    {1, 10}},
        ProductCase{
            "Sparse2dParameter",
            "sparse_fully_connected",
            "1x7",
            "200x10",
            "",
            {},
            "sparse parameter should be a 4-D tensor:'tensor<200x10xi8>'"},
        ProductCase{
            "Matrix", "matrix_multiply", "2x3x4", "2x4x5", "", {2, 3, 5}},
        ProductCase{"MatrixTransposed",
                    "matrix_multiply",
                    "2x3x4",
                    "2x5x4",
                    "transpose_rhs = true",
                    {2, 3, 5}},
        ProductCase{"MatrixUnequalRanks",
                    "matrix_multiply",
                    "3x4",
                    "2x4x5",
                    "",
                    {},
                    "two operands don't have the same rank"},
        ProductCase{"MatrixOuterDimensions",
                    "matrix_multiply",
                    "2x3x4",
                    "3x4x5",
                    "",
                    {},
                    "two operands don't have the same lengths for outer "
                    "dimensions"},
        ProductCase{"MatrixReduction",
                    "matrix_multiply",
                    "3x4",
                    "5x4",
                    "",
                    {},
                    "two operands don't have the same length for the "
                    "reduction dimensions"},
        ProductCase{"MatrixRank1",
                    "matrix_multiply",
                    "4",
                    "4",
                    "",
                    {},
                    "two operands don't have the same length for the "
                    "reduction dimensions"}),
    [](const auto& info) { return info.param.name; });

// The sparse op takes its parameter from a block argument, which its verifier rejects. This module
// is therefore for reading accessors and is not one that verifies.
TEST(FullyConnectedOpsTest, AccessorsAndDerivedDepth) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<1x64xi8>, %p: tensor<10x1x1x64xi8>, %l: tensor<3x4xi8>, %r: tensor<4x5xi8>, %n: none) {
      %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "RELU", cell_operation = "MAC"} : (tensor<1x64xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x10xi8>
      %1 = "vtl.sparse_fully_connected"(%a, %p, %n) {activation_function = "RELU", cell_operation = "MAC"} : (tensor<1x64xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x64xi8>
      %2 = "vtl.matrix_multiply"(%l, %r) : (tensor<3x4xi8>, tensor<4x5xi8>) -> tensor<3x5xi8>
      return
    })");
  ASSERT_TRUE(module);
  // The function has a single block with its ops in text order, so the iterator meets the dense,
  // sparse and matrix ops in turn. Reordering the text means reordering the casts below.
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  auto it = block.begin();
  auto dense = llvm::cast<FullyConnectedOp>(*it++);
  // Both fully connected ops use the same 10x1x1x64 parameter. The dense op reads its output depth
  // from dimension 0, giving 10, and the sparse op from dimension 3, giving 64.
  EXPECT_EQ(dense.GetZOutDim(), 10);
  EXPECT_EQ(dense.getActivationFunction(), "RELU");
  EXPECT_EQ(dense.getCellOperation(), "MAC");
  // The depth is computed from the op when asked for; the text above never sets z_out_dim.
  EXPECT_TRUE(dense.isDerivedAttribute("z_out_dim"));
  auto sparse = llvm::cast<SparseFullyConnectedOp>(*it++);
  EXPECT_EQ(sparse.GetZOutDim(), 64);
  auto matrix = llvm::cast<MatrixMultiplyOp>(*it++);
  // The text gives no transpose_rhs, and a missing flag reads as false.
  EXPECT_FALSE(matrix.getTransposeRhs());

  // The boolean builder stores the attribute even when it is false.
  OpBuilder builder(test.context());
  // The end of the block lies after the return. That does no harm here, since the module is not
  // verified afterwards.
  builder.setInsertionPointToEnd(&block);
  auto built = builder.create<MatrixMultiplyOp>(
      builder.getUnknownLoc(), matrix.getType(), matrix.getLhs(),
      matrix.getRhs(), false);
  EXPECT_TRUE(built->hasAttr("transpose_rhs"));
  EXPECT_FALSE(built.getTransposeRhs());
}

}  // namespace
}  // namespace mlir::veltran_layer
