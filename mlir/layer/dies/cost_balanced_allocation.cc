/*
 * Spreads the operations of "main" over dies in one greedy pass driven by cost attributes. Run
 * takes the early exits, resets the die ids and has ComputeModelCost fill cost_table_, which
 * DieAllocation needs before it can take an operation. DieAllocation pops ready operations from a
 * heap; both their order and the step to the next die rest on OverflowOf, and so on the running
 * workloads_ and current_die_. Each placement goes into the shared operation info map, where
 * IsReady sees it and releases the users. Segments are built and checked before the module
 * receives its launches.
 */
#include "mlir/layer/dies/cost_balanced_allocation.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/Verifier.h"
#include "mlir/layer/dies/allocation_heap.h"
#include "mlir/layer/dies/device_launch.h"
#include "mlir/layer/dies/die_assignment_check.h"
#include "mlir/layer/dies/operation_cost_attributes.h"
#include "mlir/layer/ir/region_control_flow_ops.h"
#include "model/numeric/wrapping_arithmetic.h"
#include "support/logging.h"

namespace mlir::veltran_layer {
namespace {

// The shares and overflows are 32-bit values: wider results wrap as two's
// complement does, and byte counts keep their low 32 bits.
using korvex::model::WrappingAdd;
using korvex::model::WrappingMul;
using korvex::model::WrappingSub;

// 2^32 + 5 bytes become 5, and 2^31 bytes become the lowest negative value.
int32_t LowWord(int64_t value) { return static_cast<int32_t>(value); }

// Truncation toward zero; NaN and values out of range give the lowest
// value, as the hardware conversion does, instead of undefined behaviour.
int32_t TruncateToInt32(float value) {
  // The range test is negated so that NaN, for which both comparisons are false, also enters the
  // branch. The upper bound is exclusive because 2^31 itself does not fit.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

// With 4 columns, 2 rows and a factor of 3 the first formula gives 4 * 3 * 2 = 24. The second
// gives 16 with both tile flags set, 8 with one and 0 with none; at 0, OverflowOf falls back on
// the model's average per die.
int32_t DieParameterCapacity(const korvex::ChipConfig& config,
                             const MlirCompileOptions& options) {
  const korvex::TileArrayConfig& tiles = config.tile_config();
  const int32_t columns = tiles.tile_columns();
  const int32_t rows = tiles.tile_rows();
  if (config.interconnect().flag_150()) {
    // Zero and negative option values both mean "not set" and select the chip's own value.
    const int32_t factor = options.parameter_capacity_factor() > 0
                               ? options.parameter_capacity_factor()
                               : tiles.option_88();
    return WrappingMul(WrappingMul(columns, factor), rows);
  }
  const int32_t memories = int32_t{tiles.sparse_matmul_supported()} +
                           int32_t{tiles.narrow_to_narrow_variant()};
  return WrappingMul(WrappingMul(memories, columns), rows);
}

const char* DeviceKindName(const OperationInfoMap& map, Operation* op) {
  auto entry = map.find(op);
  if (entry == map.end()) return "Undecided";
  switch (entry->second.device_kind) {
    case kXeloDeviceKind:
      return "XELO";
    case kDieDeviceKind:
      return "DIE";
    default:
      return "Undecided";
  }
}

// Leaves total.name alone, so a die or the model keeps its label. Sums stay 64-bit here; narrowing
// happens only in OverflowOf.
void AddCost(const OpCost& cost, OpCost& total) {
  total.num_macs += cost.num_macs;
  total.parameter_bytes += cost.parameter_bytes;
  total.runtime_us += cost.runtime_us;
}

}  // namespace

std::string PrintOpCost(const OpCost& cost) {
  return absl::StrFormat(
      "\"%s\", #macs: %lld, #param: %lld bytes, #runtime: %f us", cost.name,
      cost.num_macs, cost.parameter_bytes, cost.runtime_us);
}

// The config, map, name mapper and options are held by reference and must outlive this object.
ModelPartitioning::ModelPartitioning(const korvex::ChipConfig& config,
                                     OperationInfoMap& operation_info_map,
                                     OpOrArgNameMapper& layer_name_mapper,
                                     ModuleOp module,
                                     const MlirCompileOptions& compiler_options)
    : config_(config),
      operation_info_map_(operation_info_map),
      layer_name_mapper_(layer_name_mapper),
      module_(module),
      options_(compiler_options),
      die_parameter_capacity_(DieParameterCapacity(config, compiler_options)) {}

void ModelPartitioning::LogOperationTable() {
  int index = 0;
  for (auto function : module_.getOps<func::FuncOp>()) {
    for (Block& block : function.getBody()) {
      for (Operation& op : block) {
        KORVEX_VLOG(10) << absl::StrFormat(
            "OP[%3d] : %s (run on %s)", index++,
            layer_name_mapper_.GetUniqueName(&op).str(),
            DeviceKindName(operation_info_map_, &op));
      }
    }
  }
}

absl::StatusOr<DiePartition> ModelPartitioning::Run() {
  if (korvex::VerboseEnabled(10)) LogOperationTable();
  DiePartition partition;
  partition.set_model_name(options_.model_name());
  if (operation_info_map_.empty()) return partition;
  // The walk also reaches loops nested in other operations and stops at the first one.
  const bool has_while =
      module_->walk([](WhileOp) { return WalkResult::interrupt(); })
          .wasInterrupted();
  if (has_while) return partition;
  // Nothing to allocate to without a main function.
  if (!module_.lookupSymbol<func::FuncOp>("main")) return partition;
  // With at most one die requested, work goes on only if the chip section is present with a value
  // other than 1 and a single die need not be kept. Everything then lands on die 0, which still
  // gets a segment and a launch.
  if (options_.max_num_dies() <= 1) {
    if (!config_.has_chip_field14() || config_.chip_field14().value_2() == 1) {
      return partition;
    }
    if (options_.keep_single_die()) return partition;
  }
  // Done after all the early exits, so those leave earlier die ids as they were. IsReady takes -1
  // to mean "not placed yet", so a stale id would release users too soon.
  for (auto& [op, info] : operation_info_map_) info.die_id = -1;
  absl::StatusOr<OpCost> model_cost = ComputeModelCost();
  if (!model_cost.ok()) return model_cost.status();
  if (absl::Status status = DieAllocation(*model_cost, partition);
      !status.ok()) {
    return status;
  }
  return partition;
}

// Walks the whole module, so nested operations and those outside "main" count towards the shares
// too. Every operation visited gets a table entry, even one whose costs are all 0.
absl::StatusOr<OpCost> ModelPartitioning::ComputeModelCost() {
  OpCost model;
  model.name = options_.model_name();
  module_->walk([&](Operation* op) {
    OpCost cost;
    cost.num_macs = GetOpNumMacs(op);
    cost.parameter_bytes = GetOpParameterSizeBytes(op);
    cost.runtime_us = GetOpRuntimeInUs(op);
    AddCost(cost, model);
    cost_table_[op] = std::move(cost);
  });
  KORVEX_VLOG(5) << "Model cost : " << PrintOpCost(model);
  return model;
}

ModelPartitioning::Overflow ModelPartitioning::OverflowOf(Operation* op) const {
  Overflow overflow;
  // An operation without a cost is refused when it is taken.
  auto found = cost_table_.find(op);
  if (found == cost_table_.end()) return overflow;
  const OpCost& cost = found->second;
  const int32_t die = current_die_;
  if (cost.parameter_bytes > 0) {
    // The larger of the die's capacity and the model's average, rounded down: 3 bytes over 2 dies
    // give a share of 1, unless the capacity is higher.
    const int32_t share =
        std::max(die_parameter_capacity_,
                 LowWord(model_cost_.parameter_bytes) / num_dies_);
    // Space that earlier dies left unused is credited to the current one. With a share of 20, an
    // empty die 0 and 10 bytes on die 1, a 20-byte operation gives 20 + 10 - 20 - 20 = -10 and
    // fits.
    int32_t slack = 0;
    for (int32_t i = 0; i < die; ++i) {
      const int32_t held = LowWord(workloads_[i].parameter_bytes);
      if (held < share) slack = WrappingAdd(slack, WrappingSub(share, held));
    }
    const int32_t excess = WrappingSub(
        WrappingSub(WrappingAdd(LowWord(cost.parameter_bytes),
                                LowWord(workloads_[die].parameter_bytes)),
                    share),
        slack);
    if (excess > 0) overflow.parameters = excess;
  }
  if (cost.runtime_us > 0) {
    const float share = model_cost_.runtime_us / num_dies_;
    int32_t slack = 0;
    for (int32_t i = 0; i < die; ++i) {
      if (workloads_[i].runtime_us < share) {
        // The sum is truncated at every step, not once at the end: two idle dies with a share of
        // 2.67 us give 2, then 4.67 cut to 4, rather than 5.
        slack = TruncateToInt32(static_cast<float>(slack) +
                                (share - workloads_[i].runtime_us));
      }
    }
    // Parameters that do not fit weigh on the runtime too.
    const float runtime =
        overflow.parameters > 0 ? cost.runtime_us * 5.0f : cost.runtime_us;
    // With a 4.33 us share and nothing used or left over, a 1 us operation whose parameters do not
    // fit counts as 5 us and overflows by 0.67.
    const float excess = runtime + workloads_[die].runtime_us -
                         (share + static_cast<float>(slack));
    if (excess > 0) overflow.runtime_us = excess;
  }
  return overflow;
}

// Operations that overflow come before those that fit, parameters weighing more than runtime;
// among overflowing ones the smaller excess goes first. Equal overflows give true in both
// directions, so this must not be handed to algorithms that need a strict weak order, such as
// std::sort. The answer also shifts as current_die_ and workloads_ change.
bool ModelPartitioning::CompareAllocationPriority(Operation* a,
                                                  Operation* b) const {
  const Overflow oa = OverflowOf(a);
  const Overflow ob = OverflowOf(b);
  if (oa.parameters == 0 && ob.parameters > 0) return true;
  if (oa.parameters > 0 && ob.parameters == 0) return false;
  if (oa.runtime_us == 0 && ob.runtime_us > 0) return true;
  if (oa.runtime_us > 0 && ob.runtime_us == 0) return false;
  if (oa.parameters != ob.parameters) return oa.parameters > ob.parameters;
  return oa.runtime_us >= ob.runtime_us;
}

// Block arguments and producers without a map entry, such as constants, hold nothing back. An
// operation without an entry is never ready, which is why DieAllocation can use its map lookup
// unchecked.
bool ModelPartitioning::IsReady(Operation* op) const {
  if (!operation_info_map_.contains(op)) return false;
  for (Value operand : op->getOperands()) {
    Operation* producer = operand.getDefiningOp();
    if (producer == nullptr) continue;
    auto entry = operation_info_map_.find(producer);
    if (entry != operation_info_map_.end() && entry->second.die_id == -1) {
      return false;
    }
  }
  return true;
}

absl::Status ModelPartitioning::DieAllocation(const OpCost& model_cost,
                                              DiePartition& partition) {
  auto main = module_.lookupSymbol<func::FuncOp>("main");
  if (!main) return absl::OkStatus();
  model_cost_ = model_cost;
  // At least 1, since OverflowOf divides by it and die 0 must exist.
  num_dies_ = std::max(options_.max_num_dies(), 1);
  current_die_ = 0;
  workloads_.assign(num_dies_, OpCost{});
  for (int32_t die = 0; die < num_dies_; ++die) {
    workloads_[die].name = absl::StrCat("DIE", die);
  }
  std::vector<std::vector<Operation*>> die_ops(num_dies_);

  auto compare = [this](Operation* a, Operation* b) {
    return CompareAllocationPriority(a, b);
  };
  AllocationHeap<Operation*, decltype(compare)> ready(compare);
  // Seeds the heap with operations that wait for no producer; the rest enter through the use lists
  // below.
  for (Block& block : main.getBody()) {
    for (Operation& op : block) {
      if (IsReady(&op)) ready.Push(&op);
    }
  }
  while (!ready.empty()) {
    Operation* op = ready.Pop();
    auto entry = operation_info_map_.find(op);
    if (entry->second.die_id != -1) {
      return absl::InternalError(
          absl::StrFormat("Op \"%s\" is already assigned to a die",
                          layer_name_mapper_.GetUniqueName(op).str()));
    }
    auto cost = cost_table_.find(op);
    if (cost == cost_table_.end()) {
      return absl::InternalError(absl::StrFormat(
          "Op \"%s\" has no cost", layer_name_mapper_.GetUniqueName(op).str()));
    }
    // Moves on by one die at most and never back; the new die is not tested again, so an operation
    // that overflows it as well still goes there. With shares of 200 bytes and operations of 100,
    // the third gives 100 + 200 - 200 = 100 and opens die 1. The last die is exempt and takes
    // whatever remains.
    if (current_die_ < num_dies_ - 1) {
      const Overflow overflow = OverflowOf(op);
      if (overflow.parameters != 0 || overflow.runtime_us != 0) ++current_die_;
    }
    die_ops[current_die_].push_back(op);
    // Must precede the loop over the users, because IsReady looks for this id.
    entry->second.die_id = current_die_;
    num_dies_used_ = std::max(num_dies_used_, current_die_ + 1);
    AddCost(cost->second, workloads_[current_die_]);
    KORVEX_VLOG(5) << absl::StrFormat(
        "Die %2d <- \"%s\" (op cost : %s, die workload: %s)", current_die_,
        layer_name_mapper_.GetUniqueName(op).str(), PrintOpCost(cost->second),
        PrintOpCost(workloads_[current_die_]));
    // A user may read several results of op, or one result twice. Pushed twice, it would be popped
    // twice and end in the "already assigned" error.
    llvm::SmallPtrSet<Operation*, 8> pushed;
    for (Value result : op->getResults()) {
      for (OpOperand& use : result.getUses()) {
        Operation* user = use.getOwner();
        if (IsReady(user) && pushed.insert(user).second) ready.Push(user);
      }
    }
  }

  // The map keeps die 0 for the placed operations, but no segment or launch is made.
  if (num_dies_used_ == 1 && options_.keep_single_die()) {
    return absl::OkStatus();
  }
  std::vector<DieCluster> clusters;
  for (int32_t die = 0; die < num_dies_; ++die) {
    // Die 0 can be the empty one: if the first operation holds all 100 bytes of a model with a
    // share of 50, it goes straight to die 1, and segment ids start at 1.
    if (die_ops[die].empty()) continue;
    DieSegment* segment = partition.add_segments();
    segment->set_die_id(die);
    // The operations are copied before FinalizeSegment, which clears the list it is given.
    clusters.push_back(
        DieCluster{die, llvm::SmallVector<Operation*>(die_ops[die].begin(),
                                                      die_ops[die].end())});
    if (absl::Status status = FinalizeSegment(die_ops[die], *segment);
        !status.ok()) {
      return status;
    }
  }
  // This check and the next run before any launch is created, so a failure here leaves the module
  // without launches, though the map already holds the new ids.
  if (failed(VerifyDieAssignment(module_, operation_info_map_))) {
    return absl::InternalError("Sanity check on the die allocation failed.");
  }
  if (!EachClusterInOneBlock(clusters)) {
    return absl::InternalError(
        "A die's operations lie in more than one block.");
  }
  OpBuilder builder(module_.getContext());
  CreateLaunchOpsForClusters(module_, clusters, DeviceType::DIE, builder);
  if (failed(mlir::verify(module_))) {
    return absl::InternalError(
        "Invalid MLIR after CreateLaunchOpForCluster in "
        "ModelPartitioning::DieAllocation");
  }
  for (int32_t die = 0; die < num_dies_; ++die) {
    KORVEX_VLOG(3) << absl::StrFormat("Die %2d workload: %s", die,
                                      PrintOpCost(workloads_[die]));
  }
  return absl::OkStatus();
}

// Expects the die id to be set and both name lists to be empty. On success it empties ops; on an
// error it leaves them.
absl::Status ModelPartitioning::FinalizeSegment(std::vector<Operation*>& ops,
                                                DieSegment& segment) {
  const int32_t die = segment.die_id();
  if (die < 0 || die >= std::max(options_.max_num_dies(), 1)) {
    return absl::InternalError("Invalid die id");
  }
  if (!segment.input_ops().empty() || !segment.output_ops().empty()) {
    return absl::InternalError("Segment already has input_ops/output_ops.");
  }
  if (ops.empty()) return absl::InternalError("Segment does not have ops.");
  const llvm::DenseSet<Operation*> members(ops.begin(), ops.end());
  for (Operation* op : ops) {
    for (Value operand : op->getOperands()) {
      Operation* producer = operand.getDefiningOp();
      // Function arguments and constants do not make an operation an input of the segment.
      if (producer != nullptr && !IsConstantLikeOp(producer) &&
          !members.contains(producer)) {
        segment.add_input_ops(layer_name_mapper_.GetUniqueName(op).str());
        // One outside producer is enough, so each operation is named at most once as an input.
        break;
      }
    }
    // There is no such stop for outputs: an operation with two results used outside is named
    // twice. A use by the function's return counts as outside when the return is not in the
    // segment.
    for (Value result : op->getResults()) {
      if (llvm::any_of(result.getUses(), [&](OpOperand& use) {
            return !members.contains(use.getOwner());
          })) {
        segment.add_output_ops(layer_name_mapper_.GetUniqueName(op).str());
      }
    }
  }
  for (Operation* op : ops) {
    auto entry = operation_info_map_.find(op);
    if (entry == operation_info_map_.end()) {
      return absl::InternalError("Segment contains unknown op.");
    }
    if (entry->second.die_id != die) {
      return absl::InternalError(absl::StrFormat(
          "Segment op \"%s\" is assigned to a different die id: %d vs %d",
          layer_name_mapper_.GetUniqueName(op).str(), entry->second.die_id,
          die));
    }
  }
  ops.clear();
  return absl::OkStatus();
}

}  // namespace mlir::veltran_layer
