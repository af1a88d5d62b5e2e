/*
 * Checks the classification on small parsed modules, from the single steps up to whole maps. Some
 * tests call AddOperationInfo or InsertOperationInfo directly, to see the map and the undecided
 * list before any round has run. The others build complete maps and look up operations by their
 * position in the function, which shows how launches, bit counts and ties settle the kind.
 * Refusals are checked through both the returned status and the diagnostics that the context has
 * gathered.
 */
#include "mlir/layer/dies/operation_info.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::HasSubstr;

// The i-th operation of the module's first function.
Operation* OpAt(ModuleOp module, int index) {
  // The index counts every operation of the entry block, constants and launches included, and has
  // to be below their number. The pointer is valid as long as the module is.
  auto function = *module.getOps<func::FuncOp>().begin();
  auto it = function.front().begin();
  std::advance(it, index);
  return &*it;
}

TEST(OperationInfoMapTest, DieLaunchIsEnteredOnItsInstance) {
  VtlTestContext context;
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @main() {
      "vtl.device_launch"() ({
        vtl.yield
      }) {device_type = "DIE", instance_id = 3 : i32} : () -> ()
      return
    })mlir");
  ASSERT_TRUE(module);
  absl::StatusOr<std::unique_ptr<OperationInfoMap>> map =
      CreateOperationInfoMap(*module);
  ASSERT_TRUE(map.ok()) << map.status();
  // The yield inside the launch and the function's return are terminators, so the launch is the
  // single entry.
  ASSERT_EQ((*map)->size(), 1u);
  const OperationInfo& info = (*map)->at(OpAt(*module, 0));
  EXPECT_EQ(info.die_id, 3);
  EXPECT_EQ(info.device_kind, kDieDeviceKind);
}

// A module that must be refused. `name` becomes the test's suffix, and `messages` lists the full
// expected diagnostics in the order they are emitted.
struct RefusedCase {
  std::string name;
  std::string function;
  std::vector<std::string> messages;
};

class OperationInfoRefusalTest : public ::testing::TestWithParam<RefusedCase> {
};

TEST_P(OperationInfoRefusalTest, StopsTheWalkWithItsText) {
  VtlTestContext context;
  // Set before parsing, so that the tfl operation is accepted by the parser and reaches the
  // classification, whose refusal is under test.
  context.context()->allowUnregisteredDialects();
  OwningOpRef<ModuleOp> module = context.Parse(GetParam().function);
  ASSERT_TRUE(module);
  absl::StatusOr<std::unique_ptr<OperationInfoMap>> map =
      CreateOperationInfoMap(*module);
  ASSERT_FALSE(map.ok());
  // The INTERNAL status of the failing operation does not come through; the function map replaces
  // it with this one, and the detail is left to the diagnostics.
  EXPECT_EQ(map.status().code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(map.status().message(), "CreateOperationInfoMap failed");
  EXPECT_EQ(context.messages(), GetParam().messages);
}

// The launch case emits its status text alone. The tfl case emits twice, first the operation error
// with the name prefix and then the status text.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperationInfoRefusalTest,
    ::testing::Values(
        RefusedCase{"XeloLaunchOnInstanceOne",
                    R"mlir(
          func.func @main() {
            "vtl.device_launch"() ({
              vtl.yield
            }) {device_type = "XELO", instance_id = 1 : i32} : () -> ()
            return
          })mlir",
                    {"'instance_id' is not zero for XELO launch. got 1"}},
        RefusedCase{"TflOperationLeft",
                    R"mlir(
          func.func @main(%a: tensor<4xi8>) -> tensor<4xi8> {
            %0 = "tfl.add"(%a, %a) : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
            return %0 : tensor<4xi8>
          })mlir",
                    {"'tfl.add' op is not supported on Veltran",
                     "Unsupported TF/TFLite op on Veltran."}}),
    [](const auto& info) { return info.param.name; });

// One step without the rounds that follow it in a full map. There the addition would find no
// neighbour with an entry, tie at 0 bits and end on XELO.
TEST(AddOperationInfoTest, SupportedVtlOperationStaysUndecided) {
  VtlTestContext context;
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @main(%a: tensor<4xi8>) -> tensor<4xi8> {
      %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
      return %0 : tensor<4xi8>
    })mlir");
  ASSERT_TRUE(module);
  OperationInfoMap map;
  std::vector<Operation*> undecided;
  Operation* add = OpAt(*module, 0);
  EXPECT_FALSE(
      AddOperationInfo(add, context.context()->getLoadedDialect<VtlDialect>(),
                       map, undecided)
          .wasInterrupted());
  // An undecided operation is kept in the list alone; an entry for it here would make the later
  // rounds report a duplicate.
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(undecided, std::vector<Operation*>{add});
}

// The list holds %0, %1, %2 in that order. Round one settles only %2, which sends 4096 bits to the
// launch; %0 and %1 see no entry and tie at 0. Round two settles %1 through %2, but %0 was looked
// at before that, so it needs a third round.
TEST(OperationInfoMapTest, ChainIsDecidedFromItsEndOverSeveralRounds) {
  VtlTestContext context;
  // Nothing is known about the first two additions until the last one has
  // gone with the die launch that consumes it.
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @main(%a: tensor<512xi8>) {
      %c = "vtl.parameter"() {value = dense<1> : tensor<512xi8>} : () -> tensor<512xi8>
      %0 = "vtl.cwise"(%a, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<512xi8>, tensor<512xi8>) -> tensor<512xi8>
      %1 = "vtl.cwise"(%0, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<512xi8>, tensor<512xi8>) -> tensor<512xi8>
      %2 = "vtl.cwise"(%1, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<512xi8>, tensor<512xi8>) -> tensor<512xi8>
      "vtl.device_launch_func"(%2) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @die} : (tensor<512xi8>) -> ()
      return
    })mlir");
  ASSERT_TRUE(module);
  absl::StatusOr<std::unique_ptr<OperationInfoMap>> map =
      CreateFunctionOperationInfoMap(*module->getOps<func::FuncOp>().begin());
  ASSERT_TRUE(map.ok()) << map.status();
  // Three additions and the launch make four.
  EXPECT_EQ((*map)->size(), 4u);  // The parameter has no entry.
  // Index 0 is the parameter, so the additions start at 1.
  for (int index : {1, 2, 3}) {
    EXPECT_EQ((*map)->at(OpAt(*module, index)).device_kind, kDieDeviceKind)
        << index;
  }
}

TEST(OperationInfoMapTest, TieOfEqualBitsEndsOnXelo) {
  VtlTestContext context;
  // 4096 bits from a XELO launch, 4096 bits to a die launch; the operand
  // that another die launch feeds counts for neither side.
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @main() {
      %x = "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @xelo} : () -> tensor<512xi8>
      %d = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @die} : () -> tensor<512xi8>
      %0 = "vtl.cwise"(%x, %d) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<512xi8>, tensor<512xi8>) -> tensor<512xi8>
      "vtl.device_launch_func"(%0) {device_type = "DIE", instance_id = 2 : i32, num_data_parallelisms = 1 : i32, func = @die} : (tensor<512xi8>) -> ()
      return
    })mlir");
  ASSERT_TRUE(module);
  absl::StatusOr<std::unique_ptr<OperationInfoMap>> map =
      CreateFunctionOperationInfoMap(*module->getOps<func::FuncOp>().begin());
  ASSERT_TRUE(map.ok()) << map.status();
  // Had the bits from %d counted, the sides would be 4096 against 8192 and the addition would go
  // to DIE.
  EXPECT_EQ((*map)->at(OpAt(*module, 2)).device_kind, kXeloDeviceKind);
  // The die launch %d keeps its instance id as its die, whatever is decided for its consumer.
  EXPECT_EQ((*map)->at(OpAt(*module, 1)).die_id, 1);
}

// A quantized operand (per-axis: the accelerator's support check takes it)
// counts its storage bits: the 512 bytes from the XELO launch tie with the
// 512 bytes the die launch reads, and a tie ends on XELO.
TEST(OperationInfoMapTest, QuantizedValuesWeighTheirStorageWidth) {
  VtlTestContext context;
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @main(%a: tensor<2x256xi8>) {
      %x = "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @xelo} : () -> tensor<2x256x!quant.uniform<i8:f32:0, {1.0, 2.0}>>
      %0 = "vtl.cwise"(%x, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x256x!quant.uniform<i8:f32:0, {1.0, 2.0}>>, tensor<2x256xi8>) -> tensor<2x256xi8>
      "vtl.device_launch_func"(%0) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @die} : (tensor<2x256xi8>) -> ()
      return
    })mlir");
  ASSERT_TRUE(module);
  absl::StatusOr<std::unique_ptr<OperationInfoMap>> map =
      CreateFunctionOperationInfoMap(*module->getOps<func::FuncOp>().begin());
  ASSERT_TRUE(map.ok()) << map.status();
  // Both sides hold 2 * 256 * 8 = 4096 bits. If the quantized operand weighed nothing, 0 against
  // 4096 would give DIE, so this result depends on the storage width; %a is a block argument and
  // adds nothing.
  EXPECT_EQ((*map)->at(OpAt(*module, 1)).device_kind, kXeloDeviceKind);
}

// Constants of every kind stay out of the map and out of the undecided list.
TEST(AddOperationInfoTest, ConstantsGetNoEntry) {
  VtlTestContext context;
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @main() {
      %0 = "vtl.parameter"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
      %1 = "vtl.const"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
      %2 = "vtl.generic_constant"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
      %3 = "vtl.const_none"() : () -> none
      %4 = "vtl.bias_parameter"() {value = dense<1> : tensor<2xi32>} : () -> tensor<2xi32>
      return
    })mlir");
  ASSERT_TRUE(module);
  Dialect* vtl = context.context()->getLoadedDialect<VtlDialect>();
  // The map and the list are new for each constant, so a failure points at the one index that
  // caused it.
  for (int index = 0; index < 5; ++index) {
    OperationInfoMap map;
    std::vector<Operation*> undecided;
    // Constants must let the walk go on: an interruption would fail the map of the whole function.
    EXPECT_FALSE(AddOperationInfo(OpAt(*module, index), vtl, map, undecided)
                     .wasInterrupted())
        << index;
    EXPECT_TRUE(map.empty()) << index;
    EXPECT_TRUE(undecided.empty()) << index;
  }
}

// The two insertions use different kinds on purpose, so the last check can tell a refused
// insertion from one that overwrote the entry.
TEST(InsertOperationInfoTest, SecondInsertionIsRefused) {
  VtlTestContext context;
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @main(%a: tensor<4xi8>) {
      %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
      return
    })mlir");
  ASSERT_TRUE(module);
  OperationInfoMap map;
  Operation* add = OpAt(*module, 0);
  EXPECT_TRUE(InsertOperationInfo(add, kXeloDeviceKind, map).ok());
  absl::Status again = InsertOperationInfo(add, kDieDeviceKind, map);
  // Status equality compares the code and the message, so the exact text is fixed here as well.
  EXPECT_EQ(again, absl::InternalError("duplicated op found"));
  EXPECT_EQ(map.at(add).device_kind, kXeloDeviceKind);
}

}  // namespace
}  // namespace mlir::veltran_layer
