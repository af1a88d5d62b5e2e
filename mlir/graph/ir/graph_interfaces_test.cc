// The interfaces, traits, folds and constant materialisation of both graph
// dialects, on parsed operations.

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mlir/IR/Builders.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "mlir/graph/ir/graph_test_context.h"

namespace mlir::veltran_graph {
namespace {

// Gives operand numbers counted from the start of the owning operation, not from the start of the
// range. Comparing values would not do, as the tests pass the same value for several operands: in
// "vtg.assign"(%x, %x) only the position tells the read from the write.
std::vector<unsigned> Positions(OperandRange range) {
  std::vector<unsigned> positions;
  for (unsigned i = 0; i < range.size(); ++i)
    positions.push_back(range.getBeginOperandIndex() + i);
  return positions;
}

TEST(InputOutputOpInterfaceTest, SplitsOperandsIntoReadsAndWrites) {
  GraphTestContext test;
  // OpAt looks only in @f. @t and @g are there so that the branch and callee symbols resolve, and
  // @g marks its third argument as an output to agree with the 2, 1 operand segments of the call.
  OwningOpRef<ModuleOp> module = test.Parse(R"mlir(
    func.func @t() { return }
    func.func @g(%a: memref<4xf32>, %b: memref<4xi32>,
                 %c: memref<i32> {vtg.is_output}) { return }
    func.func @f(%c: memref<4xi1>, %x: memref<4xf32>, %i: memref<4xi32>,
                 %d: memref<i32>, %p: memref<i1>) {
      "vtg.select"(%c, %x, %x, %x) : (memref<4xi1>, memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
      "vtg.gather"(%x, %i, %x) {axis = 0 : i32} : (memref<4xf32>, memref<4xi32>, memref<4xf32>) -> ()
      "vtg.one_hot"(%i, %d, %x, %x, %x) {axis = 0 : i32} : (memref<4xi32>, memref<i32>, memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
      "vtg.copy_outer_slice"(%x, %d, %d, %d, %x) : (memref<4xf32>, memref<i32>, memref<i32>, memref<i32>, memref<4xf32>) -> ()
      "vtg.if"(%p) {then_branch = @t, else_branch = @t, operandSegmentSizes = array<i32: 1, 0, 0>} : (memref<i1>) -> ()
      "vtg.assign"(%x, %x) : (memref<4xf32>, memref<4xf32>) -> ()
      "vtg.call"(%x, %i, %d) {func = @g, operandSegmentSizes = array<i32: 2, 1>} : (memref<4xf32>, memref<4xi32>, memref<i32>) -> ()
      return
    })mlir");
  ASSERT_TRUE(module);
  struct Case {
    int op;
    std::vector<unsigned> inputs;
    std::vector<unsigned> outputs;
  };
  // The first number is the operation's position in @f. Most entries have one trailing output. The
  // vtg.if at 4 has only its predicate, with both other segments empty, so it writes nothing; the
  // call at 6 is split by its segment sizes, 2 inputs and then 1 output.
  const std::vector<Case> cases = {
      {0, {0, 1, 2}, {3}},    {1, {0, 1}, {2}}, {2, {0, 1, 2, 3}, {4}},
      {3, {0, 1, 2, 3}, {4}}, {4, {0}, {}},     {5, {0}, {1}},
      {6, {0, 1}, {2}},
  };
  for (const Case& c : cases) {
    auto op = llvm::cast<InputOutputOpInterface>(
        GraphTestContext::OpAt(*module, c.op));
    EXPECT_EQ(Positions(op.GetInputs()), c.inputs) << c.op;
    EXPECT_EQ(Positions(op.GetOutputs()), c.outputs) << c.op;
  }
  // Position 7 is the func return, which shows that the interface is not attached to operations of
  // other dialects.
  EXPECT_FALSE(
      llvm::isa<InputOutputOpInterface>(GraphTestContext::OpAt(*module, 7)));
}

TEST(BufferMetaOpInterfaceTest, EnsuresReadsAndUpdatesTheMetadata) {
  GraphTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"mlir(
    func.func @f() {
      %0 = "vtg.variable"() : () -> memref<4xf32>
      %1 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{die_index = 0 : i32}>} : () -> memref<4xf32>
      return
    })mlir");
  ASSERT_TRUE(module);
  MLIRContext* context = test.context();
  auto bare =
      llvm::cast<BufferMetaOpInterface>(GraphTestContext::OpAt(*module, 0));
  EXPECT_FALSE(bare.HasBufferMeta());
  EXPECT_FALSE(bare.GetBufferMeta().has_value());
  bare.EnsureBufferMeta();
  ASSERT_TRUE(bare.HasBufferMeta());
  EXPECT_TRUE(bare.GetBufferMeta()->getDictionary().empty());
  // A unit attribute under the same name checks that the kind is tested and not just the name;
  // otherwise EnsureBufferMeta would leave it in place.
  bare->setAttr("buffer_meta", UnitAttr::get(context));
  EXPECT_FALSE(bare.HasBufferMeta());
  bare.EnsureBufferMeta();
  EXPECT_TRUE(bare.HasBufferMeta());

  auto placed =
      llvm::cast<BufferMetaOpInterface>(GraphTestContext::OpAt(*module, 1));
  // The stored die index 0 equals the getter's default, so the next check alone could not reveal a
  // lost entry. The keep_existing update below does: had the entry been dropped, 2 would be added
  // and the getter would no longer return 0.
  placed.EnsureBufferMeta();
  EXPECT_EQ(placed.GetBufferMeta()->getDieIndex(), 0);
  NamedAttribute die = BufferMetaAttr::MakeDieIndexEntry(2, context);
  NamedAttribute kind =
      BufferMetaAttr::MakeTypeEntry(BufferType::HOST_DRAM, context);
  placed.UpdateBufferMeta({die, kind}, /*keep_existing=*/true);
  EXPECT_EQ(placed.GetBufferMeta()->getDieIndex(), 0);
  EXPECT_EQ(placed.GetBufferMeta()->getType(), BufferType::HOST_DRAM);
  // Only die_index is passed this time, and without keep_existing it replaces the stored 0.
  placed.UpdateBufferMeta({die}, /*keep_existing=*/false);
  EXPECT_EQ(placed.GetBufferMeta()->getDieIndex(), 2);
}

TEST(GraphDialectsTest, ConstantsFoldAndMaterialiseWithoutMetadata) {
  GraphTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"mlir(
    func.func @f(%a: tensor<4xf32>) {
      %0 = "vtg.const"() {value = dense<1.0> : tensor<4xf32>, buffer_meta = #vtg.buffer_meta<{type = "EMBEDDED"}>} : () -> memref<4xf32>
      %1 = "vtg_tensor.const"() {value = dense<2.0> : tensor<4xf32>} : () -> tensor<4xf32>
      %2 = "vtg_tensor.add"(%a, %a) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
      return
    })mlir");
  ASSERT_TRUE(module);
  // Positions 0 and 1 are the constants of the two dialects. Each must fold to its own value
  // attribute, whether or not it carries metadata.
  for (int index : {0, 1}) {
    Operation* op = GraphTestContext::OpAt(*module, index);
    llvm::SmallVector<OpFoldResult> folded;
    ASSERT_TRUE(succeeded(op->fold(folded)));
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].get<Attribute>(), op->getAttr("value"));
  }
  // The addition has block arguments as operands, so there is no constant to compute from and
  // folding must fail.
  llvm::SmallVector<OpFoldResult> folded;
  EXPECT_TRUE(failed(GraphTestContext::OpAt(*module, 2)->fold(folded)));

  MLIRContext* context = test.context();
  OpBuilder builder(context);
  // Materialised operations are inserted at this point, so the module owns them and frees them
  // with the rest of its body.
  builder.setInsertionPointToStart(module->getBody());
  Location location = builder.getUnknownLoc();
  // Both dialects receive the same tensor-typed elements. For vtg the requested result is a
  // memref, so the value's type and the result's type differ there.
  auto value = DenseElementsAttr::get(
      RankedTensorType::get({2}, builder.getI32Type()), {1, 2});
  auto memref = MemRefType::get({2}, builder.getI32Type());
  auto tensor = RankedTensorType::get({2}, builder.getI32Type());
  Dialect* vtg = context->getLoadedDialect<VtgDialect>();
  Dialect* vtg_tensor =
      context->getLoadedDialect<veltran_graph_tensor::VtgTensorDialect>();
  // An integer attribute is not an elements attribute. Null is how the materialisation hook tells
  // MLIR that it cannot build the constant.
  EXPECT_EQ(vtg->materializeConstant(builder, builder.getI32IntegerAttr(1),
                                     memref, location),
            nullptr);
  EXPECT_EQ(vtg_tensor->materializeConstant(
                builder, builder.getI32IntegerAttr(1), tensor, location),
            nullptr);
  Operation* buffer =
      vtg->materializeConstant(builder, value, memref, location);
  ASSERT_TRUE(llvm::isa_and_nonnull<ConstOp>(buffer));
  // The hook is given only a value, a type and a location, so a folded constant loses metadata
  // such as the EMBEDDED entry parsed above.
  EXPECT_FALSE(buffer->hasAttr("buffer_meta"));
  EXPECT_EQ(buffer->getAttr("value"), value);
  Operation* constant =
      vtg_tensor->materializeConstant(builder, value, tensor, location);
  ASSERT_TRUE(llvm::isa_and_nonnull<veltran_graph_tensor::ConstOp>(constant));
  EXPECT_FALSE(constant->hasAttr("buffer_meta"));
  EXPECT_EQ(constant->getResult(0).getType(), tensor);
}

// The registered operations of `dialect` with `has`, by name.
template <typename Predicate>
std::vector<std::string> OpsWith(MLIRContext* context, llvm::StringRef dialect,
                                 Predicate has) {
  std::vector<std::string> names;
  for (RegisteredOperationName name : context->getRegisteredOperations()) {
    // The namespace is compared whole: a prefix test for "vtg" would also collect the vtg_tensor
    // operations.
    if (name.getDialectNamespace() == dialect && has(name))
      names.push_back(name.getStringRef().str());
  }
  // Sorting makes the comparisons with literal lists independent of the registry's order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GraphDialectsTest, OperationCountsSideEffectsAndCommutativeMarks) {
  GraphTestContext test;
  MLIRContext* context = test.context();
  auto all = [](RegisteredOperationName) { return true; };
  // Interfaces and traits are asked of the registered name, so no instance of the operation has to
  // be built.
  auto effects = [](RegisteredOperationName name) {
    return name.hasInterface<MemoryEffectOpInterface>();
  };
  auto commutative = [](RegisteredOperationName name) {
    return name.hasTrait<OpTrait::IsCommutative>();
  };
  // These totals are exact, so adding or removing an operation in either dialect means updating
  // them.
  EXPECT_EQ(OpsWith(context, "vtg", all).size(), 41u);
  EXPECT_EQ(OpsWith(context, "vtg_tensor", all).size(), 35u);
  EXPECT_EQ(OpsWith(context, "vtg", effects),
            (std::vector<std::string>{"vtg.cast_outer_slice", "vtg.const",
                                      "vtg.variable"}));
  // Implementing the interface does not mean having effects: a pure operation implements it too
  // and reports none.
  EXPECT_EQ(OpsWith(context, "vtg_tensor", effects).size(), 29u);
  // The commutative trait lets MLIR reorder all operands of an operation. Element-wise vtg
  // operations hold their output buffer as an operand, so reordering could swap it with an input;
  // the tensor forms return a result instead.
  EXPECT_TRUE(OpsWith(context, "vtg", commutative).empty());
  EXPECT_EQ(
      OpsWith(context, "vtg_tensor", commutative),
      (std::vector<std::string>{"vtg_tensor.add", "vtg_tensor.bitwise_and",
                                "vtg_tensor.logical_and", "vtg_tensor.maximum",
                                "vtg_tensor.minimum", "vtg_tensor.mul"}));
}

}  // namespace
}  // namespace mlir::veltran_graph
