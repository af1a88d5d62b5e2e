/*
 * Assigns operations to dies, from the user's partition when it has segments and by cost balance
 * otherwise, then builds and runs the passes that form the launches and lower them.
 * LowerForDieAllocation drives both halves on one module: AssignDies first, then the pipeline that
 * AddDieAllocationPasses fills. An error from the assignment or from the truncation option returns
 * before any pass has run. Passes run in the order in which they are added.
 */
#include "mlir/driver/die_allocation.h"

#include <limits>
#include <memory>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/driver/pass_manager.h"
#include "mlir/driver/vtl_pipelines.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/dies/cost_balanced_allocation.h"
#include "mlir/layer/dies/user_partition.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "mlir/layer/options/debug_file_names.h"
#include "model/numeric/wrapping_arithmetic.h"

namespace mlir::veltran_layer {
namespace {

using korvex::debug::trace::TraceConfigProto;
// The option fields are 32-bit; their sums and products wrap.
using korvex::model::WrappingAdd;
using korvex::model::WrappingMul;

absl::Status AssignDies(const korvex::ChipConfig& config,
                        OperationInfoMap& operation_info_map, ModuleOp module,
                        LayerNameMapper& layer_name_mapper,
                        const MlirCompileOptions& options) {
  // Segments given by the user win outright: the cost-based partitioning is not built, and this
  // path writes no partition file.
  if (options.user_die_partition().segments_size() > 0) {
    PipelineParallelismDieAllocation allocation(operation_info_map, module,
                                                layer_name_mapper, options);
    return allocation.UserPartition(options.user_die_partition());
  }
  ModelPartitioning partitioning(config, operation_info_map, layer_name_mapper,
                                 module, options);
  absl::StatusOr<DiePartition> partition = partitioning.Run();
  if (!partition.ok()) return partition.status();
  // One segment or none is not written, even with a prefix set. The status of the write becomes
  // that of the assignment, so a failed write keeps the passes from running.
  if (partition->segments_size() >= 2 && !options.prefix().empty()) {
    return WriteTextProtoFile(
        *partition, absl::StrCat(DebugBaseName(options), "-partition.pbtxt"));
  }
  return absl::OkStatus();
}

}  // namespace

int32_t TracedChipCount(const TraceConfigProto& trace) {
  int32_t count = 0;
  for (const auto& chip : trace.chip_configs()) {
    count = WrappingAdd<int32_t>(count, chip.chip_ids_size());
    // Entries after the first one with chips are not added: 0, 4 and 3 ids give 4, not 7.
    if (count > 0) break;
  }
  return count;
}

void AddDieAllocationPasses(const korvex::ChipConfig& config,
                            const MlirCompileOptions& options,
                            const TraceConfigProto* trace_config,
                            TruncationTarget truncation_target,
                            OpPassManager& pm) {
  // A budget of 0 or less means no limit and becomes the largest 32-bit value; 500 is passed on as
  // it is.
  const int32_t budget = options.runtime_budget_in_us_per_cluster() > 0
                             ? options.runtime_budget_in_us_per_cluster()
                             : std::numeric_limits<int32_t>::max();
  pm.addNestedPass<func::FuncOp>(CreateFormXeloClustersPass(budget));
  pm.addNestedPass<func::FuncOp>(CreateOptimizeDeviceLaunchRegionPass());
  pm.addPass(CreateOutlineOpRegionsPass());
  pm.addPass(CreateDataParallelismPass(WrappingMul<int32_t>(
      options.data_parallelism_outer(), options.data_parallelism_inner())));
  if (!options.skip_inter_die_ring()) pm.addPass(CreateUseInterDieRingPass());

  VtlPipelineOptions lowering;
  lowering.truncation_target = truncation_target;
  lowering.convert_signed_int_with_rescaling_ops = true;
  lowering.chip_config = &config;
  lowering.AddVtlXeloLoweringPasses(pm);

  const int32_t narrow_rows = options.narrow_memory_rows_reserve_for_tracing();
  // The null test guards the dereference below. With 2 narrow rows and a count of 4 the pass gets
  // 8; the scalar rows go in unmultiplied.
  if (trace_config != nullptr && narrow_rows > 0) {
    pm.addPass(CreateAddTraceOutputPass(
        options.scalar_memory_rows_reserve_for_tracing(),
        WrappingMul<int32_t>(narrow_rows, TracedChipCount(*trace_config))));
  }
}

absl::Status LowerForDieAllocation(const korvex::ChipConfig& config,
                                   OperationInfoMap& operation_info_map,
                                   ModuleOp module,
                                   LayerNameMapper& layer_name_mapper,
                                   const MlirCompileOptions& options,
                                   const TraceConfigProto* trace_config,
                                   bool die_launches_present) {
  // With launches already present, neither the user's partition nor the costs are read.
  if (!die_launches_present) {
    if (absl::Status status = AssignDies(config, operation_info_map, module,
                                         layer_name_mapper, options);
        !status.ok()) {
      return status;
    }
  }
  // Comes after the assignment, so a refused option can return with die launches already formed in
  // the module.
  absl::StatusOr<TruncationTarget> target = GetFloatTruncationTarget(options);
  if (!target.ok()) return target.status();
  std::unique_ptr<PassManager> pm = CreatePassManager(module.getContext());
  AddDieAllocationPasses(config, options, trace_config, *target, *pm);
  if (failed(pm->run(module))) {
    return absl::UnknownError("LowerForDieAllocation failed");
  }
  return absl::OkStatus();
}

}  // namespace mlir::veltran_layer
