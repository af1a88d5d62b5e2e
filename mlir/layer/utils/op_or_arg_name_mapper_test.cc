/*
 * Checks the name mapper through `OpOrArgLocNameMapper` on parsed functions with written-out
 * locations. The mapper is a fixture member and gtest builds a fixture per test, so each test
 * starts with no names or counts. Within a test the order of the requests matters, since the
 * numbers follow it and not the order of the operations.
 */
#include "mlir/layer/utils/op_or_arg_name_mapper.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;

class NameMapperTest : public ::testing::Test {
 protected:
  func::FuncOp Parse(const std::string& text) {
    module_ = context_.Parse(text);
    EXPECT_TRUE(module_) << text;
    return *module_->getOps<func::FuncOp>().begin();
  }

  Operation* Op(func::FuncOp function, int index) {
    // Counts operations in the entry block from 0. In these tests each one before the return has
    // one result, so the index matches its `%` number.
    return &*std::next(function.front().begin(), index);
  }

  VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
  OpOrArgLocNameMapper mapper_;
};

TEST_F(NameMapperTest, LocationsGiveTheBaseNames) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<4xf32> loc("in"), %b: tensor<4xf32>) {
  %0 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("conv")
  %1 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc(callsite("callee" at "caller"))
  %2 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc(fused["x", "f.mlir":1:2, "y"])
  %3 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("f.mlir":3:4)
  %4 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc(fused["f.mlir":1:2])
  return
})mlir");
  std::vector<std::string> names;
  // `%3` and `%4` have only file positions, so both fall back to the operation name and the second
  // gets the suffix.
  for (int i = 0; i < 5; ++i)
    names.push_back(mapper_.GetUniqueName(Op(function, i)).str());
  // Without a name from the location, the operation's name.
  EXPECT_THAT(names, ElementsAre("conv", "callee", "x;y", "vtl.identity",
                                 "vtl.identity.1"));
  EXPECT_EQ(mapper_.GetUniqueName(function.getArgument(0)), "in");
  // `%b` has no named location, so its name comes from its argument number, 1.
  EXPECT_EQ(mapper_.GetUniqueName(function.getArgument(1)), "arg1");
  // A result without a name of its own takes its operation's.
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 3)->getResult(0)),
            "vtl.identity.2");
}

TEST_F(NameMapperTest, TheFirstRequestFixesAName) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<4xf32>) {
  %0 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("n")
  %1 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("n")
  %2 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("n")
  return
})mlir");
  // `%2` comes last in the body but asks first, so it gets the plain name.
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 2)), "n");
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 0)), "n.1");
  // A repeated request finds the stored name and counts nothing, which is why `%1` then gets "n.2"
  // and not "n.3".
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 2)), "n");
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 1)), "n.2");
  EXPECT_EQ(mapper_.FindName(Op(function, 0)), "n.1");
}

TEST_F(NameMapperTest, InitialNamesCountTheirEarlierUses) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<4xf32>) {
  %0 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("m")
  %1 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("m")
  return
})mlir");
  EXPECT_EQ(mapper_.InitOpName(Op(function, 0), "m"), 0);
  // Already named: the name is counted but not recorded.
  EXPECT_EQ(mapper_.InitOpName(Op(function, 0), "other"), 0);
  EXPECT_EQ(mapper_.FindName(Op(function, 0)), "m");
  // The argument shares "m" with the first operation. The count is now two, so the next request
  // for "m" starts at suffix 2 and never tries "m.1".
  EXPECT_EQ(mapper_.InitOpName(function.getArgument(0), "m"), 1);
  EXPECT_EQ(mapper_.FindName(function.getArgument(0)), "m");
  // Names handed out by initialisation are taken for later requests.
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 1)), "m.2");
  // No object holds "other", but the call that counted it made the plain name taken.
  EXPECT_EQ(mapper_.GetUniqueName("other"), "other.1");
}

TEST_F(NameMapperTest, NamedOperationsComeInNamingOrderWithoutValues) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<4xf32>) {
  %0 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("p")
  %1 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("q")
  return
})mlir");
  // Named in the reverse of body order, with an argument in between, so the result shows both the
  // ordering and the skipping of values.
  mapper_.GetUniqueName(Op(function, 1));
  mapper_.GetUniqueName(function.getArgument(0));
  mapper_.InitOpName(Op(function, 0), "given");
  // Fetched before the erase. The location itself belongs to the context, so it remains valid
  // afterwards.
  Location q = Op(function, 1)->getLoc();
  // The locations outlive the operations.
  function.erase();
  std::vector<OpOrArgNameMapper::NamedOp> named = mapper_.NamedOperations();
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].name, "q");
  EXPECT_EQ(named[0].location, q);
  // The name given by `InitOpName` stands, although the operation's location says "p".
  EXPECT_EQ(named[1].name, "given");
}

}  // namespace
}  // namespace mlir::veltran_layer
