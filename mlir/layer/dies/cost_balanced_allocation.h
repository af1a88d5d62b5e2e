#ifndef KORVEX_MLIR_LAYER_DIES_COST_BALANCED_ALLOCATION_H_
#define KORVEX_MLIR_LAYER_DIES_COST_BALANCED_ALLOCATION_H_

// Die allocation without a user partition: the operations of "main", in
// data-flow order, fill die 0 up to its share of the model's parameters and
// runtime, then die 1, and so on; the last die takes the rest.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "llvm/ADT/DenseMap.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/layer/options/die_partition.pb.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/layer/utils/op_or_arg_name_mapper.h"

namespace mlir::veltran_layer {

// The cost of an operation, a die's workload or the whole model.
struct OpCost {
  std::string name;
  int64_t num_macs = 0;
  int64_t parameter_bytes = 0;
  float runtime_us = 0.0f;
};

std::string PrintOpCost(const OpCost& cost);

class ModelPartitioning {
 public:
  ModelPartitioning(const korvex::ChipConfig& config,
                    OperationInfoMap& operation_info_map,
                    OpOrArgNameMapper& layer_name_mapper, ModuleOp module,
                    const MlirCompileOptions& compiler_options);

  // The computed partition, one segment per die used, with the dies in the
  // operation info map and one "DIE" launch per segment in the module. The
  // partition stays empty, and nothing is allocated, without operations, a
  // main function or more than one die to use, or with a `vtl.while`.
  absl::StatusOr<DiePartition> Run();

  // Allocates the operations of "main" (whose entries must all be -1) and
  // fills `partition`.
  absl::Status DieAllocation(const OpCost& model_cost, DiePartition& partition);

  // The model's totals from every operation's cost attributes; fills the
  // cost table.
  absl::StatusOr<OpCost> ComputeModelCost();

  // Parameter bytes a die holds, in 32-bit arithmetic.
  int32_t die_parameter_capacity() const { return die_parameter_capacity_; }
  int32_t num_dies_used() const { return num_dies_used_; }

 private:
  struct Overflow {
    int32_t parameters = 0;
    float runtime_us = 0.0f;
  };

  // How far taking `op` would push the current die beyond its share.
  Overflow OverflowOf(Operation* op) const;
  // True when `b` is taken before `a`; not a strict order.
  bool CompareAllocationPriority(Operation* a, Operation* b) const;
  bool IsReady(Operation* op) const;
  absl::Status FinalizeSegment(std::vector<Operation*>& ops,
                               DieSegment& segment);
  void LogOperationTable();

  const korvex::ChipConfig& config_;
  OperationInfoMap& operation_info_map_;
  OpOrArgNameMapper& layer_name_mapper_;
  ModuleOp module_;
  const MlirCompileOptions& options_;
  const int32_t die_parameter_capacity_;
  llvm::DenseMap<Operation*, OpCost> cost_table_;
  int32_t num_dies_used_ = 0;

  // State of one DieAllocation.
  OpCost model_cost_;
  int32_t num_dies_ = 1;
  int32_t current_die_ = 0;
  std::vector<OpCost> workloads_;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_COST_BALANCED_ALLOCATION_H_
