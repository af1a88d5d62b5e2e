#include "mlir/layer/ir/type_lists.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TypeListsTest : public ::testing::Test {
 protected:
  TypeListsTest() {
    module_ = test_.Parse("func.func @f() { return }");
    op_ = (*module_->getOps<func::FuncOp>().begin()).getOperation();
  }

  std::vector<std::string> Check(llvm::ArrayRef<NamedTypeList> lists,
                                 TypeListMatch mode) {
    test_.messages().clear();
    result_ = VerifyTypeListsMatch(op_, lists, mode);
    return test_.messages();
  }

  Type Tensor(llvm::ArrayRef<int64_t> shape, Type element = {}) {
    return RankedTensorType::get(
        shape, element ? element : Float32Type::get(test_.context()));
  }

  VtlTestContext test_;
  OwningOpRef<ModuleOp> module_;
  Operation* op_;
  LogicalResult result_ = success();
};

TEST_F(TypeListsTest, ComparesEachListWithTheFirstLengthFirst) {
  Type a = Tensor({4});
  Type b = Tensor({2});
  llvm::SmallVector<Type> one{a}, two{a, a}, other{b};
  // The third list's length is wrong too, but the second is looked at first.
  EXPECT_THAT(Check({{"operand", two}, {"result", one}, {"x", one}},
                    TypeListMatch::kExact),
              ElementsAre("'func.func' op requires the number of operands to "
                          "be equal to the number of results. Found 2 and 1 "
                          "respectively"));
  EXPECT_THAT(Check({{"operand", one}, {"result", one}, {"body", other}},
                    TypeListMatch::kCompatible),
              ElementsAre("'func.func' op operand type tensor<4xf32> is "
                          "incompatible with body type tensor<2xf32> at index "
                          "0"));
  EXPECT_THAT(Check({{"operand", two}}, TypeListMatch::kExact), IsEmpty());
  EXPECT_TRUE(succeeded(result_));
}

TEST_F(TypeListsTest, CompatibleModeAcceptsCompatibleShapesOnly) {
  Type dynamic = Tensor({ShapedType::kDynamic});
  Type unranked = UnrankedTensorType::get(Float32Type::get(test_.context()));
  Type other_element = Tensor({4}, IntegerType::get(test_.context(), 8));
  llvm::SmallVector<Type> reference{Tensor({4}), Tensor({4})};
  llvm::SmallVector<Type> compatible{dynamic, unranked};
  EXPECT_THAT(
      Check({{"a", reference}, {"b", compatible}}, TypeListMatch::kCompatible),
      IsEmpty());
  EXPECT_THAT(
      Check({{"a", reference}, {"b", compatible}}, TypeListMatch::kExact),
      ElementsAre("'func.func' op a type tensor<4xf32> is incompatible with b "
                  "type tensor<?xf32> at index 0"));
  llvm::SmallVector<Type> elements{Tensor({4}), other_element};
  EXPECT_THAT(
      Check({{"a", reference}, {"b", elements}}, TypeListMatch::kCompatible),
      ElementsAre("'func.func' op a type tensor<4xf32> is incompatible with b "
                  "type tensor<4xi8> at index 1"));
  EXPECT_TRUE(failed(result_));
}

}  // namespace
}  // namespace mlir::veltran_layer
