#ifndef KORVEX_MLIR_LAYER_DIES_USER_PARTITION_H_
#define KORVEX_MLIR_LAYER_DIES_USER_PARTITION_H_

// Die allocation by a partition the user gives: each segment names its entry
// and exit operations, and the operations in between follow the data flow
// from those boundaries.

#include "absl/status/status.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/layer/options/die_partition.pb.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/layer/utils/op_or_arg_name_mapper.h"

namespace mlir::veltran_layer {

class PipelineParallelismDieAllocation {
 public:
  // Names come from `layer_name_mapper`, the mapper the partition was
  // written with.
  PipelineParallelismDieAllocation(OperationInfoMap& operation_info_map,
                                   ModuleOp module,
                                   OpOrArgNameMapper& layer_name_mapper,
                                   const MlirCompileOptions& options);

  // Gives every operation the die of the segment whose walk reaches it and
  // wraps each walk's operations into a "DIE" launch. A partition without
  // segments changes nothing. Dies given before a failure stay in the map;
  // launches are built only once the assignment is consistent.
  absl::Status UserPartition(const DiePartition& partition);

 private:
  OperationInfoMap& operation_info_map_;
  ModuleOp module_;
  OpOrArgNameMapper& layer_name_mapper_;
  const MlirCompileOptions& options_;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_USER_PARTITION_H_
