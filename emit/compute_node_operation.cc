/*
 * Turns one compute node into a tensor operation by checking its kind, then filling a single
 * instruction proto step by step. The kind picks the operation type, which block fields are set
 * and how strictly alternate ends are placed. The counts, masks and loop indices are read from the
 * same traversals that fill the streams, so both sides stay in agreement. Loop 0 is the innermost
 * loop throughout. An unsupported kind comes back as a status, while a malformed node ends in
 * Fatal, so no partly filled instruction is returned.
 */
#include "emit/compute_node_operation.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "emit/fifo_sync.h"
#include "support/check.h"
#include "tiles/instructions/uop_builder.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/object_helpers.h"

namespace korvex::emit {
namespace {

using tiles::Loop;
using tiles::NodeOperand;
using tiles::TensorTraversalLoops;

// The kinds that read z-in blocks and keep block offsets.
bool BlockedKind(int32_t kind) {
  // A kind listed here must have an input with a cell-group loop. In return, the alternate ends of
  // its main walk, input and parameters may sit beyond loop 0.
  return kind == 2 || kind == 3 || kind == 5 || kind == 6 || kind == 7 ||
         kind == 15;
}

// Sets bit i when loop i carries the slot: a slot on loop 1 alone gives 2. Loops from index 32 on
// are left out, because the shift would exceed the width of the mask.
uint32_t SlotMask(const TensorTraversalLoops& loops, int slot) {
  uint32_t mask = 0;
  for (int i = 0; i < loops.size() && i < 32; ++i) {
    if (loops.At(i).Has(slot)) mask |= 1u << i;
  }
  return mask;
}

// Refuses a zero divisor and any remainder, so a count that would have to be rounded stops the
// emitter instead of reaching the instruction. `what` only names the quantity in the message.
int32_t ExactDivide(int64_t a, int64_t b, const char* what) {
  if (b == 0 || a % b != 0) Fatal(absl::StrCat("Inexact division: ", what));
  return static_cast<int32_t>(a / b);
}

// The first loop with an alternate end, if any.
std::optional<int> FirstOffsetLoop(const TensorTraversalLoops& loops) {
  for (int i = 0; i < loops.size(); ++i) {
    if (loops.At(i).alternate_end.has_value()) return i;
  }
  return std::nullopt;
}

// Passes a stream that has no alternate end, or whose lowest loop with one is loop 0. It guards
// the streams for which no inner loop index is written into the operation.
void CheckOffsetOnFirstLoop(const TensorTraversalLoops& loops,
                            const char* what) {
  const std::optional<int> first = FirstOffsetLoop(loops);
  if (first.has_value() && *first != 0) {
    Fatal(absl::StrCat("Alternate end inside the ", what, " stream"));
  }
}

// A slot past the end of the vector counts as empty, just like a null object, so callers can ask
// for optional slots without checking the size first.
bool HasObject(const std::vector<NodeOperand>& slots, int slot) {
  return slot < static_cast<int>(slots.size()) && slots[slot].object != nullptr;
}

// The allocated object of an input slot.
const tiles::TensorGraphObject& AllocatedInput(
    const tiles::TensorGraphNode& node, int slot) {
  return tiles::InputObject(node, slot);
}

void FillStream(const ChipConfig& config, const TensorTraversalLoops& loops,
                isa::TtuConfigProto& stream) {
  // The temporary builder is constructed only for its effect on `stream` and is gone at the end of
  // the statement.
  tiles::UopBuilder(&config, loops, 0, &stream);
}

// The read stream of an element-wise sum of two inputs: the input at the
// lower address, its ping-pong loop stepping to the other one.
TensorTraversalLoops PairedInputLoops(const tiles::TensorGraphNode& node) {
  if (!HasObject(node.inputs, 0) || !HasObject(node.inputs, 1)) {
    Fatal("Paired read without two inputs");
  }
  const TensorTraversalLoops& a = node.inputs[0].loops;
  const TensorTraversalLoops& b = node.inputs[1].loops;
  // One stream has to serve both inputs, so their loops must match one for one; only the base
  // addresses may differ.
  if (a.size() != b.size()) Fatal("Paired inputs with different loops");
  for (int i = 0; i < a.size(); ++i) {
    if (!a.At(i).Equals(b.At(i))) Fatal("Paired inputs with different loops");
  }
  TensorTraversalLoops read = a.base <= b.base ? a : b;
  // Widened to 64 bits before subtracting, since the difference of two 32-bit bases may not fit in
  // 32 bits.
  const int64_t d = std::llabs(int64_t{a.base} - int64_t{b.base});
  // Inputs at the same address need no stepping, so the walk is left as it is and a ping-pong loop
  // isn't even required. With bases 0 and 256, the walk starts at 0 and its ping-pong loop is
  // scaled by 256 to reach the other input.
  if (d != 0) {
    const std::optional<int> pair =
        read.FindLoopWithAttribute(tiles::kPingPongSlot);
    if (!pair.has_value()) Fatal("Paired inputs without a ping-pong loop");
    Loop& loop = read.At(*pair);
    // An addressed loop already has a step of its own, which the rewrite below would destroy.
    if (loop.addressed) Fatal("Paired inputs' ping-pong loop moves already");
    loop.addressed = true;
    loop.MakeCounting();
    loop.ScaleBy(static_cast<int32_t>(d));
  }
  return read;
}

// Operation-part field 26: from the bytes one multiply-accumulate reads.
int32_t MacSetting(const ChipConfig& config,
                   const tiles::TensorGraphCompute& node) {
  // Floating point is settled by the two flags alone, so none of the byte limits below apply to
  // it.
  if (node.floating_point) return node.second_floating_point ? 0 : 4;
  const int32_t kind = node.compute_type;
  const int32_t input_bytes = AllocatedInput(node, 0).element_size;
  int64_t factor = 1;
  // For these kinds the innermost step tells how many elements are read at once: a step of 2 over
  // 1-byte elements gives a factor of 2. With 1-byte parameters that makes 2 bytes, hence setting
  // 12.
  if (kind == 1 || kind == 2) {
    const Loop& innermost = node.inputs[0].loops.At(0);
    int64_t divisor = input_bytes;
    // A z-in block step spans a whole group of cells, so the group size is divided out first. With
    // 1-byte elements, a step equal to the group size gives a factor of 1.
    if (kind == 2 && innermost.Has(tiles::kZInBlockSlot)) {
      divisor *= config.tile_config().cells_per_group();
    }
    factor = ExactDivide(innermost.step, divisor, "input factor");
  }
  const int parameter_slot = kind == 6 ? 1 : tiles::kComputeParamSlot;
  // Without parameters the size counts as 1, leaving the product to the input bytes alone.
  const int32_t parameter_bytes =
      HasObject(node.inputs, parameter_slot)
          ? AllocatedInput(node, parameter_slot).element_size
          : 1;
  const int64_t mac = factor * input_bytes * parameter_bytes;
  switch (mac) {
    case 1:
      return 14;
    case 2:
      return 12;
    case 3:
    case 4:
      return 0;
    default:
      Fatal(absl::StrCat("Invalid fixed point mac bytes: input ",
                         factor * input_bytes, ", param ", parameter_bytes,
                         ", mac ", mac));
  }
}

}  // namespace

// Looks for a loop that really moves the partial sums: addressed, not reused, and with a trip
// count other than 1. If there is one, the walk is used unchanged; otherwise an alternating loop
// is made in a copy, so the caller's loops stay untouched.
void BuildPartialSumTraversal(const ChipConfig& config,
                              const TensorTraversalLoops& loops,
                              isa::TensorOperationProto& operation) {
  bool found = false;
  for (const Loop& loop : loops.loops) {
    if (loop.addressed && !loop.Has(tiles::kReuseSlot) && loop.Trip() != 1) {
      found = true;
      break;
    }
  }
  if (found) {
    FillStream(config, loops, *operation.mutable_wide_memory_read_for_sums());
  } else {
    // No loop moves the partial sums: the first loop of two or more trips
    // outside the reused ones alternates between two halves.
    TensorTraversalLoops copy = loops;
    int start = 0;
    // Scans from the outermost loop inward, so `start` lands just outside the outermost reused
    // loop: a reused loop 0 of three gives 1. When the reused loop is itself the outermost,
    // nothing lies outside it and the search starts again from loop 0.
    for (int i = copy.size() - 1; i >= 0; --i) {
      if (copy.At(i).Has(tiles::kReuseSlot)) {
        start = i == copy.size() - 1 ? 0 : i + 1;
        break;
      }
    }
    for (int i = start; i < copy.size(); ++i) {
      Loop& loop = copy.At(i);
      // A loop of fewer than two trips can't alternate. If no loop qualifies, the copy is emitted
      // without a double loop.
      if (loop.Trip() < 2) continue;
      loop.addressed = true;
      loop.MakeCounting();
      loop.ScaleBy(4);
      if (loop.Has(tiles::kDoubleSlot)) {
        Fatal("Partial-sum loop is a double loop already");
      }
      loop.SetIntAttribute(tiles::kDoubleSlot, 0);
      break;
    }
    FillStream(config, copy, *operation.mutable_wide_memory_read_for_sums());
  }
  // Multiplies the trips of all reused loops; with none the product stays 1. A moving walk whose
  // reused loop runs 4 times gives 4 and clears the flag, while a walk that doesn't move sets it
  // whatever the product.
  int64_t reuse = 1;
  for (const Loop& loop : loops.loops) {
    if (loop.Has(tiles::kReuseSlot)) reuse *= loop.Trip();
  }
  operation.mutable_operation()->set_output_flag(!found || reuse <= 1);
}

absl::StatusOr<isa::InstructionProto> TensorOperationForComputeNode(
    const ChipConfig& config, const tiles::TensorGraph& graph,
    const tiles::TensorGraphCompute& node, const tiles::SyncFlags* sync_flags) {
  // Builds the dependencies of the whole graph on each call, so a caller emitting many nodes does
  // better to build them once and use the other overload.
  return TensorOperationForComputeNode(
      config, graph,
      tiles::BuildTensorGraphDependencyGraph(graph, /*flow_only=*/true), node,
      sync_flags);
}

absl::StatusOr<isa::InstructionProto> TensorOperationForComputeNode(
    const ChipConfig& config, const tiles::TensorGraph& graph,
    const GenericGraph<int32_t>& dependencies,
    const tiles::TensorGraphCompute& node, const tiles::SyncFlags* sync_flags) {
  const int32_t kind = node.compute_type;
  // Tested before anything else, so a refused kind gets its status even if its streams would fail
  // the fatal checks below.
  if (kind == 0 || (kind >= 10 && kind <= 14) || (kind >= 16 && kind <= 18)) {
    return absl::UnimplementedError(
        absl::StrCat(graph.name(), "::", node.Name(), ": compute kind ", kind,
                     " has no tensor operation"));
  }
  const TileArrayConfig& tiles_config = config.tile_config();

  isa::InstructionProto instruction;
  instruction.set_name(absl::StrCat(graph.name(), "::", node.Name()));
  isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  od.set_z_alignment_scaled(isa::RANGE2_0);
  switch (kind) {
    case 1:
      od.set_type(isa::TENSOR_OPERATION_TYPE_1);
      break;
    case 2:
      od.set_type(isa::TENSOR_OPERATION_TYPE_1);
      od.set_z_alignment_scaled(isa::RANGE2_1);
      break;
    case 3:
    case 15:
      od.set_type(isa::TENSOR_OPERATION_TYPE_8);
      break;
    case 4:
      od.set_type(isa::TENSOR_OPERATION_TYPE_2);
      break;
    case 5:
      od.set_type(isa::TENSOR_OPERATION_TYPE_7);
      od.set_cell_operator_b(isa::RANGE4_0);
      break;
    case 6:
      od.set_type(isa::TENSOR_OPERATION_TYPE_4);
      break;
    case 8:
      od.set_type(isa::TENSOR_OPERATION_TYPE_10);
      break;
    case 9:
      od.set_type(isa::TENSOR_OPERATION_TYPE_1);
      od.set_cell_operator_a(isa::RANGE3_2);
      break;
    default:
      // Kind 7 and kinds past the table leave the type to the caller.
      break;
  }
  const bool blocked = BlockedKind(kind);
  const bool has_input = HasObject(node.inputs, tiles::kComputeInputSlot);

  if (blocked) {
    if (!has_input) Fatal("Blocked compute node without an input");
    const TensorTraversalLoops& input = node.inputs[0].loops;
    const std::optional<int> cell =
        input.FindLoopWithAttribute(tiles::kCellGroupSlot);
    if (!cell.has_value()) Fatal("Blocked input without a cell-group loop");
    const Loop& loop = input.At(*cell);
    // The regular count comes from the loop's step, the last one from the attribute's value. A
    // 16-byte step over 4-byte rows gives 4, and an attribute value of 3 makes the last block 3.
    op.set_default_attribute15_block_valid_count(static_cast<uint32_t>(
        ExactDivide(loop.step, tiles_config.narrow_memory_row_bytes(),
                    "cell-group step")));
    op.set_last_attribute15_block_valid_count(
        static_cast<uint32_t>(loop.IntAttribute(tiles::kCellGroupSlot)));
  }

  const std::optional<int> z_out =
      node.main_loops.FindLoopWithAttribute(tiles::kZOutBlockSlot);
  if (!z_out.has_value()) Fatal("Main walk without a z-out block loop");
  op.set_z_out_block_loop_index(*z_out);

  if (node.outputs.empty() || node.outputs[0].object == nullptr) {
    Fatal("Compute node without an output");
  }
  {
    const tiles::TensorGraphObject& output = tiles::OutputObject(node, 0);
    const Loop& innermost = node.outputs[0].loops.At(0);
    const int32_t factor = kind == 2 ? tiles_config.cells_per_group() : 1;
    // Counts elements from the loop's end in bytes, which relies on the loop starting at 0. With
    // 2-byte elements, an end of 64 gives 32 and an alternate end of 40 gives a last count of 20;
    // without an alternate end both counts are equal.
    const int32_t count =
        ExactDivide(innermost.end, output.element_size, "z-out count");
    const int32_t last =
        innermost.alternate_end.has_value()
            ? ExactDivide(innermost.alternate_end->end, output.element_size,
                          "last z-out count")
            : count;
    op.set_default_z_out_block_valid_count(count * factor);
    op.set_last_z_out_block_valid_count(last * factor);
  }
  if (blocked) {
    op.set_loop_mask_attribute15(
        static_cast<int32_t>(SlotMask(node.main_loops, tiles::kZInBlockSlot)));
  }
  // Other kinds leave the mode unset and must not reach MacSetting, which is fatal for byte
  // products it has no setting for.
  if (kind == 1 || kind == 2 || kind == 3 || kind == 6 || kind == 15) {
    od.set_arithmetic_mode(
        static_cast<isa::ArithmeticMode>(MacSetting(config, node)));
  }
  od.set_z_alignment_scaled(kind == 2 ? isa::RANGE2_1 : isa::RANGE2_0);

  FillStream(config, node.main_loops, *op.mutable_main_operation());
  // Kind 15 reads both of its inputs through the one read stream, so the two walks are merged
  // first.
  if (kind == 15) {
    FillStream(config, PairedInputLoops(node), *op.mutable_read());
  } else if (has_input) {
    AllocatedInput(node, 0);
    FillStream(config, node.inputs[0].loops, *op.mutable_read());
  }
  FillStream(config, node.outputs[0].loops, *op.mutable_memory_write());
  // Kind 6 takes its parameters from slot 1. MacSetting makes the same choice, and the two must
  // change together.
  const int parameter_slot = kind == 6 ? 1 : tiles::kComputeParamSlot;
  const bool has_parameters = HasObject(node.inputs, parameter_slot);
  if (has_parameters) {
    AllocatedInput(node, parameter_slot);
    FillStream(config, node.inputs[parameter_slot].loops,
               *op.mutable_wide_memory_read_for_parameters());
  }

  const bool has_partials = HasObject(node.inputs, tiles::kComputePartialSlot);
  if (blocked) {
    // Records which loop carries the alternate end, with 0 standing in when there is none. The
    // partial-sum and output streams get no such index here, so theirs must be on loop 0.
    op.set_main_operation_inner_loop_index(
        FirstOffsetLoop(node.main_loops).value_or(0));
    if (has_input) {
      op.set_read_inner_loop_index(
          FirstOffsetLoop(node.inputs[0].loops).value_or(0));
    }
    if (has_parameters) {
      op.set_parameters_inner_loop_index(
          FirstOffsetLoop(node.inputs[parameter_slot].loops).value_or(0));
    }
    if (has_partials) {
      CheckOffsetOnFirstLoop(node.inputs[tiles::kComputePartialSlot].loops,
                             "partial-sum");
    }
    CheckOffsetOnFirstLoop(node.outputs[0].loops, "output");
  } else {
    // No inner loop index is written for these kinds, so each stream present has to keep its
    // alternate end on loop 0.
    CheckOffsetOnFirstLoop(node.main_loops, "main");
    if (has_input) CheckOffsetOnFirstLoop(node.inputs[0].loops, "input");
    if (HasObject(node.inputs, tiles::kComputeParamSlot)) {
      CheckOffsetOnFirstLoop(node.inputs[tiles::kComputeParamSlot].loops,
                             "parameter");
    }
    if (has_partials) {
      CheckOffsetOnFirstLoop(node.inputs[tiles::kComputePartialSlot].loops,
                             "partial-sum");
    }
    CheckOffsetOnFirstLoop(node.outputs[0].loops, "output");
  }

  if (has_partials) {
    AllocatedInput(node, tiles::kComputePartialSlot);
    BuildPartialSumTraversal(config,
                             node.inputs[tiles::kComputePartialSlot].loops, op);
  } else {
    // Without partial sums of its own, the node's main walk decides how the sums are addressed.
    BuildPartialSumTraversal(config, node.main_loops, op);
  }
  op.set_loop_mask_attribute14(SlotMask(node.main_loops, tiles::kReuseSlot));

  const int32_t units = tiles_config.threads_per_tile();
  // Enables are listed only for a placed node on tiles with several units, one entry per unit.
  // With 4 units and unit 2 the list is false, false, true, false; a placement that names no unit
  // selects unit 0.
  if (node.placement.has_value() && units > 1) {
    const int32_t unit = node.placement->tile_unit.value_or(0);
    for (int32_t i = 0; i < units; ++i) op.add_bank_enables(i == unit);
  }

  if (sync_flags != nullptr) {
    for (const NodeOperand& input : node.inputs) {
      if (input.object == nullptr) continue;
      // Comes before the sync-slot test, so inputs that need no wait must be allocated too.
      if (!tiles::IsAllocated(*input.object)) {
        Fatal("Compute node input not allocated");
      }
      // Only inputs whose walk has a sync loop are read through a FIFO wait; the others add
      // nothing.
      if (!input.loops.FindLoopWithAttribute(tiles::kSyncSlot).has_value()) {
        continue;
      }
      for (isa::SyncFlagConfigProto& sync :
           FifoSync(graph, dependencies, *sync_flags, node, input.object->id(),
                    /*mark_side=*/true)) {
        *op.add_sync_flags() = std::move(sync);
      }
    }
  }
  return instruction;
}

}  // namespace korvex::emit
