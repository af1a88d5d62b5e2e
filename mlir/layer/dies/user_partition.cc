/*
 * Turns a user's die partition into die launches. All die ids in the map are first reset to -1;
 * then, in module order, each operation of a function's blocks that a segment names starts a walk,
 * which claims what it reaches for the segment's die and yields a cluster. The map carries the
 * claims from one walk to the next, which is how overlapping segments are noticed. The clusters
 * are rewritten into launches only after all walks and checks are done, so the blocks do not
 * change while they are iterated.
 */
#include "mlir/layer/dies/user_partition.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringMap.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/Verifier.h"
#include "mlir/layer/dies/device_launch.h"
#include "mlir/layer/dies/die_assignment_check.h"
#include "support/logging.h"

namespace mlir::veltran_layer {
namespace {

bool Contains(const google::protobuf::RepeatedPtrField<std::string>& names,
              llvm::StringRef name) {
  return llvm::any_of(names,
                      [&](const std::string& entry) { return entry == name; });
}

// The operations one boundary operation reaches on one die.
class SegmentWalk {
 public:
  // The segment, map and names are held by reference and must outlive the walk. One object serves
  // one start, since the visited set and the assigned list are never cleared.
  SegmentWalk(const DieSegment& segment, bool forwards, OperationInfoMap& map,
              OpOrArgNameMapper& names)
      : segment_(segment), forwards_(forwards), map_(map), names_(names) {}

  // Depth first, in the order a recursive walk takes: users of each result
  // in use-list order forwards, producers in operand order backwards. An
  // operation is visited at most once, so shared paths cost nothing extra.
  absl::Status Run(Operation* start) {
    llvm::SmallVector<Operation*> stack = {start};
    while (!stack.empty()) {
      Operation* op = stack.pop_back_val();
      if (!visited_.insert(op).second) continue;
      absl::StatusOr<bool> assigned = Assign(op);
      if (!assigned.ok()) return assigned.status();
      // An operation without an entry, or one already on this die, ends its path here and does not
      // join the cluster.
      if (!*assigned) continue;
      assigned_.push_back(op);
      const llvm::StringRef name = names_.GetUniqueName(op);
      // The far boundary is assigned but not passed. In a chain a, b, c, d with input a and output
      // c, the walk from a takes a, b and c and leaves d alone.
      if (Contains(forwards_ ? segment_.output_ops() : segment_.input_ops(),
                   name)) {
        continue;
      }
      const size_t first = stack.size();
      if (forwards_) {
        for (Value result : op->getResults()) {
          for (OpOperand& use : result.getUses()) {
            stack.push_back(use.getOwner());
          }
        }
      } else {
        for (Value operand : op->getOperands()) {
          if (Operation* producer = operand.getDefiningOp()) {
            stack.push_back(producer);
          }
        }
      }
      // The stack pops from its end, so neighbours pushed as x, y, z are turned round to have x,
      // with everything below it, handled before y.
      std::reverse(stack.begin() + first, stack.end());
    }
    return absl::OkStatus();
  }

  llvm::SmallVector<Operation*>& assigned() { return assigned_; }

 private:
  // Whether `op` is newly given the segment's die.
  absl::StatusOr<bool> Assign(Operation* op) {
    auto entry = map_.find(op);
    // Constants and terminators have no entry, so a walk ends at them without an error.
    if (entry == map_.end()) return false;
    const int32_t die = segment_.die_id();
    // A reference into the map, so the assignment below is seen by all later walks.
    int32_t& current = entry->second.die_id;
    if (current == -1) {
      current = die;
      return true;
    }
    if (current == die) return false;
    // The die already held comes first: a die 1 segment reaching an operation of die 0 reports "0
    // vs 1".
    return absl::InternalError(absl::StrFormat(
        "Op \"%s\" cannot be assigned to a different die: %d vs %d",
        names_.GetUniqueName(op).str(), current, die));
  }

  const DieSegment& segment_;
  const bool forwards_;
  OperationInfoMap& map_;
  OpOrArgNameMapper& names_;
  llvm::DenseSet<Operation*> visited_;
  llvm::SmallVector<Operation*> assigned_;
};

}  // namespace

PipelineParallelismDieAllocation::PipelineParallelismDieAllocation(
    OperationInfoMap& operation_info_map, ModuleOp module,
    OpOrArgNameMapper& layer_name_mapper, const MlirCompileOptions& options)
    : operation_info_map_(operation_info_map),
      module_(module),
      layer_name_mapper_(layer_name_mapper),
      options_(options) {}

absl::Status PipelineParallelismDieAllocation::UserPartition(
    const DiePartition& partition) {
  if (partition.segments().empty()) return absl::OkStatus();
  // Entries start on die 0 or on a launch's instance id. Left in place, these would look like
  // claims: a walk for die 0 would stop at once, and one for die 1 would report a conflict.
  for (auto& [op, info] : operation_info_map_) info.die_id = -1;

  // The first segment naming an operation, as entry or as exit.
  llvm::StringMap<int> segment_of_name;
  for (int index = 0; index < partition.segments_size(); ++index) {
    const DieSegment& segment = partition.segments(index);
    for (const std::string& name : segment.input_ops()) {
      segment_of_name.try_emplace(name, index);
    }
    for (const std::string& name : segment.output_ops()) {
      segment_of_name.try_emplace(name, index);
    }
  }

  std::vector<DieCluster> clusters;
  for (auto function : module_.getOps<func::FuncOp>()) {
    for (Block& block : function.getBody()) {
      for (Operation& op : block) {
        const llvm::StringRef name = layer_name_mapper_.GetUniqueName(&op);
        KORVEX_VLOG(3) << absl::StrFormat("DiePartition processing \"%s\"",
                                          name.str());
        auto found = segment_of_name.find(name);
        if (found == segment_of_name.end()) continue;
        const DieSegment& segment = partition.segments(found->second);
        // Die ids count from 0, so with max_num_dies 4 the highest one accepted is 3.
        if (segment.die_id() >= options_.max_num_dies()) {
          return absl::InvalidArgumentError(
              "Allocated segment die exceeds --max_num_dies option.");
        }
        // -1 stands for no die; anything lower would become a launch's
        // instance id.
        if (segment.die_id() < -1) {
          return absl::InvalidArgumentError(
              "Allocated segment die is negative.");
        }
        // A name listed as both input and output walks forwards and stops at once, giving a
        // cluster of one operation.
        const bool forwards = Contains(segment.input_ops(), name);
        SegmentWalk walk(segment, forwards, operation_info_map_,
                         layer_name_mapper_);
        if (absl::Status status = walk.Run(&op); !status.ok()) return status;
        // Nothing is assigned when the start already has this die, as with an output that the walk
        // from its input has reached. Such a walk adds no cluster.
        if (!walk.assigned().empty()) {
          clusters.push_back(
              DieCluster{segment.die_id(), std::move(walk.assigned())});
        }
      }
    }
  }

  // This check and the next one read the finished assignment and come before the rewrite, so a
  // partition they refuse creates no launches.
  if (failed(VerifyDieAssignment(module_, operation_info_map_))) {
    return absl::InvalidArgumentError(
        "Sanity check on the user parition failed.");
  }
  if (!EachClusterInOneBlock(clusters)) {
    return absl::InvalidArgumentError(
        "A die segment reaches operations of another block.");
  }
  OpBuilder builder(module_.getContext());
  CreateLaunchOpsForClusters(module_, clusters, DeviceType::DIE, builder);
  // The rewrite changes the module's structure, so the result is verified before success is
  // reported.
  if (failed(mlir::verify(module_))) {
    return absl::InternalError(
        "Invalid MLIR after CreateLaunchOpForCluster in "
        "PipelineParallelismDieAllocation::UserPartition");
  }
  // Module order, so that the same operation is named in every run.
  Operation* unassigned = nullptr;
  module_->walk([&](Operation* op) {
    auto entry = operation_info_map_.find(op);
    // Operations without an entry are passed over, the new launches among them, since launch
    // creation is not given the map. An entry still at -1 was claimed by no segment's die.
    if (entry == operation_info_map_.end() || entry->second.die_id != -1) {
      return WalkResult::advance();
    }
    unassigned = op;
    return WalkResult::interrupt();
  });
  if (unassigned != nullptr) {
    return absl::InternalError(
        absl::StrCat("Op is not assigned to any die: ",
                     layer_name_mapper_.GetUniqueName(unassigned).str()));
  }
  return absl::OkStatus();
}

}  // namespace mlir::veltran_layer
