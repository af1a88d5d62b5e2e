#ifndef KORVEX_MLIR_LAYER_DIES_DIE_TEST_FIXTURE_H_
#define KORVEX_MLIR_LAYER_DIES_DIE_TEST_FIXTURE_H_

// For the die-allocation tests: a module of test operations named by their
// locations, an operation info map filled by those names, and the launches
// allocation leaves.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "llvm/ADT/StringRef.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/utils/op_or_arg_name_mapper.h"

namespace mlir::veltran_layer {

class DieTestFixture {
 public:
  DieTestFixture() { context_.context()->allowUnregisteredDialects(); }

  // Parses `text`; false on a parse error.
  bool Parse(llvm::StringRef text) {
    module_ = context_.Parse(text);
    return static_cast<bool>(module_);
  }

  // An XELO entry on `die` for every operation whose location names it.
  void Enter(const std::map<std::string, int32_t>& dies) {
    module_->walk([&](Operation* op) {
      auto found = dies.find(GetNameFromLocation(op->getLoc()));
      if (found != dies.end()) {
        map_[op] = OperationInfo{found->second, kXeloDeviceKind};
      }
    });
  }

  // An XELO entry on die 0 for every named operation.
  void EnterAllNamed() {
    module_->walk([&](Operation* op) {
      if (!llvm::isa<ModuleOp, func::FuncOp>(op) &&
          !GetNameFromLocation(op->getLoc()).empty()) {
        map_[op] = OperationInfo{0, kXeloDeviceKind};
      }
    });
  }

  Operation* Named(llvm::StringRef name) {
    Operation* found = nullptr;
    module_->walk([&](Operation* op) {
      if (GetNameFromLocation(op->getLoc()) == name) found = op;
    });
    return found;
  }

  int32_t DieOf(llvm::StringRef name) { return map_.at(Named(name)).die_id; }

  // The instance ids of the module's die launches and the names of the
  // operations each holds, in module order.
  std::vector<std::pair<int32_t, std::vector<std::string>>> Launches() {
    std::vector<std::pair<int32_t, std::vector<std::string>>> launches;
    module_->walk<WalkOrder::PreOrder>([&](DeviceLaunchOp launch) {
      std::vector<std::string> names;
      for (Operation& op : launch.getBody().front()) {
        std::string name = GetNameFromLocation(op.getLoc());
        if (!name.empty()) names.push_back(name);
      }
      launches.emplace_back(
          launch->getAttrOfType<IntegerAttr>("instance_id").getInt(), names);
    });
    return launches;
  }

  ModuleOp module() { return *module_; }
  OperationInfoMap& map() { return map_; }
  OpOrArgLocNameMapper& names() { return names_; }
  std::vector<std::string>& messages() { return context_.messages(); }

 private:
  VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
  OperationInfoMap map_;
  OpOrArgLocNameMapper names_;
};

// Four operations in a chain, each named after its letter.
inline constexpr char kChainOfFour[] = R"mlir(
  func.func @main(%in: tensor<4xi8>) -> tensor<4xi8> {
    %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
    %b = "test.op"(%a) : (tensor<4xi8>) -> tensor<4xi8> loc("b")
    %c = "test.op"(%b) : (tensor<4xi8>) -> tensor<4xi8> loc("c")
    %d = "test.op"(%c) : (tensor<4xi8>) -> tensor<4xi8> loc("d")
    return %d : tensor<4xi8>
  })mlir";

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_DIE_TEST_FIXTURE_H_
