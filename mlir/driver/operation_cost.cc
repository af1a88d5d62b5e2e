/*
 * Prices operations by compiling each one alone and summing the estimates of the resulting layers.
 * ComputeOpCosts walks the module and selects operations through the OperationInfoMap,
 * ComputeOpCost prices one, and CompileSingleOpForCost supplies the layer graph it is priced from.
 * Results stay behind only as attributes on the original operation, since the temporary module and
 * the graph are dropped. The caller's name mapper is only read, for logs and error text.
 */
#include "mlir/driver/operation_cost.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/IR/TypeUtilities.h"
#include "mlir/driver/conversion_drivers.h"
#include "mlir/driver/layer_cost_estimate.h"
#include "mlir/layer/dies/operation_cost_attributes.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/options/layer_cost.pb.h"
#include "mlir/layer/utils/op_or_arg_name_mapper.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/wrapping_arithmetic.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace mlir::veltran_layer {
namespace {

namespace k = korvex::layer_kind;

// A classifier over 32-bit integers runs on the scalar core, not as a
// compiled layer.
bool IsIntegerClassifier(Operation* op) {
  // The operand count is tested first because operand 0 is read next. A tensor<4xi32> operand
  // gives true, a tensor<4xf32> one false.
  if (!isa<ClassifierOp>(op) || op->getNumOperands() == 0) return false;
  return getElementTypeOrSelf(op->getOperand(0).getType()).isInteger(32);
}

// The name the mapper gave `op`, or the one its location suggests. Costing
// names nothing itself: the compile's names must not depend on which
// operations were costed, logged or failed.
std::string LogName(Operation* op, const LayerNameMapper& mapper) {
  const std::optional<llvm::StringRef> name = mapper.FindName(op);
  return name ? name->str() : GetNameFromLocation(op->getLoc());
}

std::string OperationName(Operation* op, const LayerNameMapper& mapper) {
  return absl::StrFormat("\"%s\" (%s)", LogName(op, mapper),
                         op->getName().getStringRef().str());
}

}  // namespace

absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> CompileSingleOpForCost(
    const korvex::ChipConfig& chip_config, const MlirCompileOptions& options,
    Operation* op) {
  // Null is a skip, not a failure: ComputeOpCost returns OK for it.
  if (isa<IndexUnpoolOp, WhileOp, IfOp>(op) || IsIntegerClassifier(op)) {
    return nullptr;
  }
  // A mapper of its own: the names of a temporary module must not take the
  // compile's names.
  LayerNameMapper mapper;
  KORVEX_ASSIGN_OR_RETURN(func::FuncOp function, MlirToVeltran({op}, mapper));
  OwningOpRef<ModuleOp> module =
      ModuleOp::create(UnknownLoc::get(op->getContext()));
  // The temporary module owns the function from here on and erases it when this call returns.
  module->getBody()->push_back(function);
  return RunVtlXeloLowering(&chip_config, options, *module, mapper);
}

absl::Status ComputeOpCost(const korvex::ChipConfig& chip_config,
                           const MlirCompileOptions& options, Operation* op,
                           LayerNameMapper& mapper) {
  if (isa<OneHotXeloOp>(op)) return absl::OkStatus();
  KORVEX_ASSIGN_OR_RETURN(std::unique_ptr<korvex::LayerGraph> graph,
                          CompileSingleOpForCost(chip_config, options, op));
  // Leaving the attributes off keeps an operation without an estimate distinct from one that costs
  // zero.
  if (graph == nullptr) return absl::OkStatus();

  const ChipCostParams chip = MakeChipCostParams(chip_config);
  LayerCostSettings settings;
  settings.set_data_parallelism_inner(options.data_parallelism_inner());
  settings.set_data_parallelism_outer(options.data_parallelism_outer());
  LayerCostOptions cost_options;
  cost_options.parameter_caching = options.enable_parameter_caching();
  cost_options.flag_2 = true;

  // Totals stay local until the loop has finished, so a failure midway leaves no partial cost on
  // the operation.
  int64_t macs = 0;
  int64_t parameter_bytes = 0;
  float runtime_us = 0;
  for (const korvex::Layer* layer : graph->layers()) {
    // A graph of nothing but input and output layers still ends with attributes set, all zero.
    if (layer->kind() == k::kInput || layer->kind() == k::kOutput) continue;
    LayerCost cost;
    KORVEX_RETURN_IF_ERROR(
        EstimateLayerCost(chip, *layer, settings, cost_options, cost));
    // Integer totals go through WrappingAdd because overflow of a plain signed + would be
    // undefined behaviour.
    parameter_bytes = korvex::model::WrappingAdd(parameter_bytes,
                                                 cost.parameter_size_bytes());
    macs = korvex::model::WrappingAdd(macs, cost.num_macs());
    // Layer times are summed as if run one after another: 1.5 us and 2 us give 3.5 us.
    runtime_us += cost.runtime_us();
    // The numbers logged are running totals, not the layer's own: layers of 100 and 50 MACs log
    // 100 and then 150.
    KORVEX_VLOG(5) << absl::StrFormat(
        "Veltran layer \"%s\" %s cost: %s", layer->name(), cost.layer_type(),
        absl::StrFormat(
            "\"%s\", #macs: %lld, #param: %lld bytes, #runtime: %f us",
            LogName(op, mapper), static_cast<long long>(macs),
            static_cast<long long>(parameter_bytes), runtime_us));
  }
  SetOpCostAttributes(op, runtime_us, macs, parameter_bytes);
  return absl::OkStatus();
}

absl::Status ComputeOpCosts(ModuleOp module, const OperationInfoMap& map,
                            const korvex::ChipConfig& chip_config,
                            const MlirCompileOptions& options,
                            LayerNameMapper& mapper) {
  std::string failure;
  const WalkResult walk = module.walk([&](Operation* op) {
    // Operations absent from the map or placed on another device are passed over without ending
    // the walk.
    const auto entry = map.find(op);
    if (entry == map.end() || entry->second.device_kind != kXeloDeviceKind) {
      return WalkResult::advance();
    }
    const absl::Status status = ComputeOpCost(chip_config, options, op, mapper);
    if (status.ok()) return WalkResult::advance();
    // Emitted at the operation so the diagnostic has its location; the text is also kept in
    // failure because a WalkResult cannot carry it out of the walk.
    op->emitError(std::string(status.message()));
    failure = absl::StrCat(OperationName(op, mapper), ": ", status.message());
    return WalkResult::interrupt();
  });
  if (walk.wasInterrupted()) {
    return absl::UnknownError(
        absl::StrCat("Compute op cost failed. ", failure));
  }
  return absl::OkStatus();
}

}  // namespace mlir::veltran_layer
