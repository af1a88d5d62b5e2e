#include "mlir/layer/dies/die_assignment_check.h"

#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/dies/die_test_fixture.h"

namespace mlir::veltran_layer {
namespace {

// A producer, a consumer of it, a parameter and an unentered operation for
// the consumer's operands, a `vtl.if` and a `vtl.while` each holding an
// operation, and a function other than main.
constexpr char kModule[] = R"mlir(
  func.func @main(%in: tensor<4xi8>, %cond: tensor<i1>) -> tensor<4xi8> {
    %p = "vtl.parameter"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8> loc("parameter")
    %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("producer")
    %u = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("unentered")
    %b = "test.op"(%a, %p, %in) : (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8> loc("consumer")
    %c = "test.op"(%in, %u) : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8> loc("reader")
    "vtl.if"(%cond) ({
      %i = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("in_if")
      vtl.yield
    }, {
      vtl.yield
    }) : (tensor<i1>) -> () loc("if")
    %w = "vtl.while"(%in) ({
    ^bb0(%x: tensor<4xi8>):
      vtl.yield %cond : tensor<i1>
    }, {
    ^bb0(%x: tensor<4xi8>):
      %j = "test.op"(%x) : (tensor<4xi8>) -> tensor<4xi8> loc("in_while")
      vtl.yield %j : tensor<4xi8>
    }) : (tensor<4xi8>) -> tensor<4xi8> loc("while")
    return %b : tensor<4xi8>
  }
  func.func private @other(%in: tensor<4xi8>) -> tensor<4xi8> {
    %x = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("elsewhere")
    return %x : tensor<4xi8>
  })mlir";

struct AssignmentCase {
  std::string name;
  std::map<std::string, int32_t> dies;
  // Empty when the check passes.
  std::string message;
};

class DieAssignmentCheckTest : public ::testing::TestWithParam<AssignmentCase> {
};

TEST_P(DieAssignmentCheckTest, FirstViolationIsEmitted) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(kModule));
  fixture.Enter(GetParam().dies);
  const bool ok =
      succeeded(VerifyDieAssignment(fixture.module(), fixture.map()));
  if (GetParam().message.empty()) {
    EXPECT_TRUE(ok);
    EXPECT_THAT(fixture.messages(), ::testing::IsEmpty());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_THAT(fixture.messages(), ::testing::ElementsAre(GetParam().message));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DieAssignmentCheckTest,
    ::testing::Values(
        AssignmentCase{"EmptyMap", {}, ""},
        // The parameter has no entry and is never traced; the block
        // argument neither.
        AssignmentCase{
            "EarlierProducer", {{"producer", 0}, {"consumer", 1}}, ""},
        AssignmentCase{"SameDie", {{"producer", 1}, {"consumer", 1}}, ""},
        AssignmentCase{"LaterProducer",
                       {{"producer", 2}, {"consumer", 1}},
                       "'test.op' op #0 operand is defined by an op that is "
                       "issued at a later die (2) than this op's (1)"},
        AssignmentCase{"ProducerWithoutEntry",
                       {{"reader", 0}},
                       "'test.op' op #1 operand's defining op cannot be found "
                       "in any segment"},
        AssignmentCase{"MainOperationWithoutDie",
                       {{"producer", -1}},
                       "'test.op' op in the main function is not assigned to "
                       "any die"},
        AssignmentCase{"InsideIfWithoutDie", {{"if", 0}, {"in_if", -1}}, ""},
        AssignmentCase{"InsideIfWithDie",
                       {{"if", 0}, {"in_if", 0}},
                       "'test.op' op in non-main func should not have "
                       "assigned die"},
        AssignmentCase{"InsideWhileWithDie",
                       {{"while", 0}, {"in_while", 0}},
                       "'test.op' op in non-main func should not have "
                       "assigned die"},
        AssignmentCase{"OtherFunctionWithoutDie", {{"elsewhere", -1}}, ""},
        AssignmentCase{"OtherFunctionWithDie",
                       {{"elsewhere", 1}},
                       "'test.op' op in non-main func should not have "
                       "assigned die"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mlir::veltran_layer
