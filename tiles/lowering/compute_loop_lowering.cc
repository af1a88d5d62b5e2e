/*
 * Lowers the loops of a compute node in two stages that share the node and the marks on its loops.
 * LowerComputeLevels cuts the main loops into blocks, cycles and cells, marks them, and gives the
 * operands copies specialized to their own tensor. LowerComputeAddresses then needs each object's
 * box and final address: it turns the operand loops into byte steps from a base and merges what
 * the hardware counters can hold. PostProcessCompute finally removes the element and cell loops,
 * which it finds by the marks set in the first stage.
 */
#include "tiles/lowering/compute_loop_lowering.h"

#include <optional>
#include <vector>

#include "absl/strings/str_cat.h"
#include "isa/instruction_format.h"
#include "isa/isa_config_from_chip.h"
#include "loops/nests/byte_level_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/lowering/tensor_graph_lowering.h"

namespace korvex::tiles {
namespace {

// Roles index OperandSlotByIndex. Role 2 has no name here because no step treats it apart, yet the
// loops over roles still visit it.
constexpr int kRoles = 5;
constexpr int kInputRole = 0;
constexpr int kParamRole = 1;
constexpr int kOutputRole = 3;
constexpr int kSecondInputRole = 4;

// Null means the operand is absent, which callers use as a test; an object that is attached but
// invalid is fatal.
const TensorGraphObject* ValidObject(const NodeOperand& operand) {
  if (operand.object == nullptr) return nullptr;
  KORVEX_CHECK(operand.object->IsValid());
  return operand.object;
}

int32_t ElementSize(const NodeOperand& operand) {
  const TensorGraphObject* object = ValidObject(operand);
  KORVEX_CHECK(object != nullptr);
  return object->element_size;
}

void LogNode(const TensorGraphCompute& node) {
  KORVEX_VLOG(3) << node.DebugString();
}

// Fatal when the mark is already there, so two steps cannot claim the same mark unnoticed. A value
// of 0 still counts as a mark, because readers ask Has.
void SetNewMark(Loop& loop, int slot, int32_t value = 0) {
  KORVEX_CHECK(!loop.Has(slot));
  loop.SetIntAttribute(slot, value);
}

int32_t AlternateOrPlainTrip(const Loop& loop) {
  return loop.alternate_end.has_value() ? loop.AlternateTrip() : loop.Trip();
}

// Cuts the output-channel loop into blocks the array produces at once and
// marks the block loop.
void AssignOutputBlocks(const ChipConfig& config, TensorGraphCompute& node) {
  TensorTraversalLoops& loops = node.main_loops;
  const TileArrayConfig& tiles = config.tile_config();
  const std::vector<int> outputs =
      loops.LoopsWithAttributeValue(kOutputSlot, 0);
  KORVEX_CHECK(!outputs.empty());
  const int x = outputs.front();
  // A block loop marked beforehand is kept as it is, and only its alignment is checked below.
  if (!loops.FindLoopWithAttribute(kZOutBlockSlot).has_value()) {
    // For the types that do not stream, a block is one output per cell, or one per cell group for
    // type 2: 16 cells in groups of 4 would give blocks of 16 and 4.
    const int32_t block =
        IsStreamingComputeType(node.compute_type)
            ? CycleSize(config, node)
            : model::ExactDivide(
                  tiles.cells_per_tile(),
                  node.compute_type == 2 ? tiles.cells_per_group() : 1);
    KORVEX_CHECK(loops.At(x).step == 1);
    const int32_t n = loops.At(x).Trip();
    if (block < n || outputs.size() == 1) {
      // A block of 32 over 48 outputs gives an element loop of 32 inside a block loop marked 32.
      // Capping at the trip count lets a short single loop become one block of its own size.
      const int32_t factor = std::min(block, n);
      loops.SplitLoop(x, factor, ".block", /*keep_single=*/false);
      loops.At(x + 1).SetIntAttribute(kZOutBlockSlot, factor);
    }
  }
  const std::optional<int> z_out = loops.FindLoopWithAttribute(kZOutBlockSlot);
  KORVEX_CHECK(z_out.has_value());
  Loop& block = loops.At(*z_out);
  if (block.addressed) {
    const int32_t b = block.IntAttribute(kZOutBlockSlot);
    KORVEX_CHECK(b > 0);
    // A begin inside a block cannot be expressed in whole blocks, so it is fatal even for a loop
    // that runs once.
    if (block.begin % b != 0) Fatal(loops.ToString());
    const bool aligned =
        block.end % b == 0 && block.step % b == 0 &&
        (!block.alternate_end.has_value() || block.alternate_end->end % b == 0);
    if (!aligned) {
      // An uneven end can be rounded up only when there is a single iteration. With blocks of 32,
      // a loop from 32 to 48 becomes 32 to 64 in a step of 32.
      if (block.Trip() != 1) Fatal(loops.ToString());
      // Runs once from its old begin in steps of the block.
      const int32_t begin = block.begin;
      block.MakeCounting();
      block.ScaleBy(b);
      block.begin += begin;
      block.end += begin;
      if (block.alternate_end.has_value()) block.alternate_end->end += begin;
    }
  }
  // Splitting leaves the innermost piece at index x and puts the block loop after it, so x still
  // names the element loop. PostProcessLoops later removes it by this mark.
  Loop& element = loops.At(x);
  SetNewMark(element, kElementSlot);
  SetNewMark(element, kNoFlattenSlot);
}

// Cuts the input-channel loop into the cycles, cells and cell groups of
// the array.
void AssignInputCycles(const ChipConfig& config, TensorGraphCompute& node) {
  TensorTraversalLoops& loops = node.main_loops;
  const TileArrayConfig& tiles = config.tile_config();
  const std::vector<int> inputs = loops.LoopsWithAttributeValue(kInputSlot, 0);
  KORVEX_CHECK(!inputs.empty());
  const int y = inputs.front();
  KORVEX_CHECK(loops.At(y).step == 1);
  // All sizes below count input elements: g per narrow transfer, o per cell's share of wide
  // memory, f per cycle. With 2-byte elements, a 32-byte transfer and 4 bytes per cell, g is 16
  // and o is 2.
  const int32_t e = ElementSize(node.inputs[kComputeInputSlot]);
  const int32_t g = model::ExactDivide(tiles.narrow_transfer_bytes(), e);
  const int32_t o = model::ExactDivide(tiles.wide_memory_bytes_per_cell(), e);
  const int32_t f = std::min(loops.At(y).Trip(), CycleSize(config, node));
  const std::string name = loops.At(y).name;

  if (IsStreamingComputeType(node.compute_type)) {
    // A streaming type must fit its first input loop in one cycle, and needs a second input loop
    // to carry the cell group mark.
    KORVEX_CHECK(loops.At(y).end <= f);
    KORVEX_CHECK(inputs.size() >= 2);
    const int32_t count = AlternateOrPlainTrip(loops.At(y));
    KORVEX_CHECK(count % o == 0);
    // Marked before the split below, which inserts a loop after y and would make the index in
    // inputs[1] stale. 16 elements at 4 per cell give a mark of 4.
    SetNewMark(loops.At(inputs[1]), kCellGroupSlot, count / o);
    loops.SplitLoop(y, f, ".cycle", /*keep_single=*/false);
  } else if (node.compute_type == 2) {
    // Cut from the coarsest level to the finest, each time splitting the inner piece left at y.
    // The indices below count on the result: elements at y, cycles at y + 1, cells at y + 2 and
    // cell groups at y + 3.
    loops.SplitLoop(y, g, ".cellgroup", /*keep_single=*/false);
    SplitLoopExactly(loops, y, o, ".cell");
    loops.SplitLoop(y, f, ".cycle", /*keep_single=*/false);
    Loop& cell = loops.At(y + 2);
    SetNewMark(cell, kCellSlot);
    Loop& group = loops.At(y + 3);
    SetNewMark(group, kCellGroupSlot, AlternateOrPlainTrip(loops.At(y + 2)));
    SetNewMark(group, kZInBlockSlot);
    KORVEX_CHECK(tiles.cells_per_group() > 0);
    // Each output now has one partial sum per cell of a group, so the loops that walk this
    // dimension stride over a whole group. This has to come before the cell loop gets its own
    // partial attribute, or that loop would be scaled too.
    for (int i : loops.LoopsWithAttributeValue(kPartialSlot, 0)) {
      loops.At(i).MutableTensorAttribute(kPartialSlot).multiplier *=
          tiles.cells_per_group();
    }
    TensorAttribute per_cell;
    per_cell.dimension = 0;
    // Dividing by the step turns element positions into cell numbers: with a step of 4, position
    // 12 is cell 3.
    per_cell.divisor = loops.At(y + 2).step;
    loops.At(y + 2).SetTensorAttribute(kPartialSlot, per_cell);
  } else {
    loops.SplitLoop(y, f, ".cycle", /*keep_single=*/false);
  }
  Loop& element = loops.At(y);
  // One loop can walk both the input and the output channels; AssignOutputBlocks has then marked
  // it already, and SetNewMark would be fatal.
  if (!element.Has(kElementSlot)) element.SetIntAttribute(kElementSlot);
  if (!element.Has(kNoFlattenSlot)) element.SetIntAttribute(kNoFlattenSlot);
}

// Whether role `role`'s operand gets a copy of the node loops.
bool GetsNodeLoops(const TensorGraphCompute& node, int slot) {
  switch (slot) {
    case kComputeInputSlot:
      return true;
    case kComputeSecondInputSlot:
      return node.compute_type == 6 || node.compute_type == 15;
    case kComputeParamSlot:
      return node.compute_type != 7;
    case kComputePartialSlot:
      return ValidObject(node.inputs[kComputePartialSlot]) != nullptr;
  }
  return false;
}

// Keeps only the operand's own tensor attribute, as "generic", and turns
// the role marks into the operand's produce and double loops.
void SpecializeOperandLoops(int role, TensorTraversalLoops& loops) {
  const int own = ComputeOperandAttribute(role);
  for (Loop& loop : loops.loops) {
    // Only the operand's own tensor slot changes before the role marks are
    // read, so that attribute is all that is kept aside (a copy of the whole
    // loop was most of this pass's time).
    const bool addressed = loop.Has(own);
    const std::optional<TensorAttribute> record =
        addressed ? std::optional<TensorAttribute>(loop.GetTensorAttribute(own))
                  : std::nullopt;
    loop.addressed = addressed;
    // Marks below kFirstTensorSlot survive, since the role checks further down read them.
    for (int slot = kFirstTensorSlot; slot < kLoopSlots; ++slot) {
      if (slot != own && loop.Has(slot)) loop.ClearSlot(slot);
    }
    if (addressed) {
      loop.ClearSlot(own);
      // With each operand's attribute in the same generic slot, LowerComputeAddresses can treat
      // all roles alike.
      loop.SetTensorAttribute(kGenericSlot, *record);
    } else if (loop.Has(kDoubleSlot)) {
      loop.ClearSlot(kDoubleSlot);
    }
    if (role == kParamRole && loop.Has(kParamSyncSlot)) {
      SetNewMark(loop, kProduceSlot);
    }
    if (role == kInputRole && loop.Has(kInputSyncSlot)) {
      SetNewMark(loop, kProduceSlot);
      if (loop.Has(kZInBlockSlot)) SetNewMark(loop, kDoubleSlot);
    }
    if (role == kOutputRole && loop.Has(kZOutBlockSlot)) {
      SetNewMark(loop, kProduceSlot);
    }
    // The parameter mark is taken off whichever operand carries it and becomes a plain double mark
    // for the parameters alone.
    if (loop.Has(kParamDoubleSlot)) {
      loop.ClearSlot(kParamDoubleSlot);
      if (role == kParamRole) loop.SetIntAttribute(kDoubleSlot);
    }
  }
}

// A single operand with loops is enough to count the node as lowered.
bool HasOperandLoops(const TensorGraphCompute& node) {
  for (const auto* list : {&node.inputs, &node.outputs}) {
    for (const NodeOperand& operand : *list) {
      if (!operand.loops.loops.empty()) return true;
    }
  }
  return false;
}

void RemoveLoopsWith(int slot, TensorTraversalLoops& loops) {
  // Walks backwards so that a removal does not shift the indices still to be visited.
  for (int i = loops.size() - 1; i >= 0; --i) {
    if (loops.At(i).Has(slot)) loops.RemoveLoop(i);
  }
}

void PostProcessLoops(int32_t compute_type, TensorTraversalLoops& loops) {
  RemoveLoopsWith(kElementSlot, loops);
  if (compute_type != 2) return;
  const std::optional<int> cell = loops.FindLoopWithAttribute(kCellSlot);
  // With the element loops gone, at most the cycle loop may lie inside the cell loop. A cycle loop
  // that runs once goes too; one that runs more often stays and only the cell loop is removed.
  KORVEX_CHECK(cell.has_value() && *cell <= 1);
  int index = *cell;
  if (index == 1 && loops.At(0).Trip() == 1) {
    loops.RemoveLoop(0);
    index = 0;
  }
  loops.RemoveLoop(index);
}

}  // namespace

bool IsStreamingComputeType(int32_t compute_type) {
  switch (compute_type) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 15:
      return true;
  }
  return false;
}

// Input elements taken per cycle. The streaming test comes first, so the floating-point flags do
// not matter for those types. Otherwise integer multipliers are shared out by operand bytes: 8 per
// cell with 2-byte inputs and 1-byte parameters give 4 elements.
int32_t CycleSize(const ChipConfig& config, const TensorGraphCompute& node) {
  const TileArrayConfig& tiles = config.tile_config();
  const int32_t e = ElementSize(node.inputs[kComputeInputSlot]);
  if (IsStreamingComputeType(node.compute_type)) {
    return model::ExactDivide(tiles.narrow_transfer_bytes(), e);
  }
  if (node.floating_point) return node.second_floating_point ? 2 : 1;
  // Without parameters the cycle takes input bytes alone.
  const TensorGraphObject* param = ValidObject(node.inputs[kComputeParamSlot]);
  const int32_t product = e * (param != nullptr ? param->element_size : 1);
  KORVEX_CHECK(tiles.macs_per_cell() >= product);
  return model::ExactDivide(tiles.macs_per_cell(), product);
}

LoopCounterWidths LoopCounterWidthsOf(const ChipConfig& config) {
  const isa::InstructionFormat format(isa::IsaConfigFromChipConfig(config));
  LoopCounterWidths widths;
  widths.wide_memory = format.OperandWidth(isa::kWideMemory);
  widths.narrow_memory = format.OperandWidth(isa::kNarrowMemory);
  widths.main_operation = format.OperandWidth(isa::kMainOperation);
  return widths;
}

void LowerComputeLevels(const ChipConfig& config, TensorGraphCompute& node) {
  // Makes a second call harmless: cutting again would run into marks that are already set.
  if (HasOperandLoops(node)) return;
  KORVEX_CHECK(!node.main_loops.loops.empty());
  LogNode(node);
  AssignOutputBlocks(config, node);
  LogNode(node);
  AssignInputCycles(config, node);
  // The operation counts its iterations in loop counters of a fixed width;
  // the blocks and cycles are cut already.
  SplitLoopsPastCounter(
      (int64_t{1} << LoopCounterWidthsOf(config).main_operation) - 1,
      node.main_loops);
  LogNode(node);
  TensorTraversalLoops& loops = node.main_loops;
  if (!loops.FindLoopWithAttribute(kZInBlockSlot).has_value()) {
    // Looked up afresh because the splits have moved the loops. Type 2 has its mark on the cell
    // group loop already; for the others the last input loop takes it.
    const std::vector<int> inputs =
        loops.LoopsWithAttributeValue(kInputSlot, 0);
    loops.At(inputs.back()).SetIntAttribute(kZInBlockSlot);
  }
  if (ValidObject(node.inputs[kComputePartialSlot]) != nullptr) {
    // A loop that walks some tensor but not the partial sums comes back to the same sums on each
    // iteration. The mark is set before the copies below so that the operands receive it as well.
    for (Loop& loop : loops.loops) {
      if (loop.HasTensorAttributes() && !loop.Has(kPartialSlot)) {
        SetNewMark(loop, kReuseSlot);
      }
    }
  }
  LogNode(node);
  for (int slot : {kComputeInputSlot, kComputeSecondInputSlot,
                   kComputeParamSlot, kComputePartialSlot}) {
    if (GetsNodeLoops(node, slot)) node.inputs[slot].loops = loops;
  }
  node.outputs[0].loops = KeepLoopsWithAttribute(loops, kOutputSlot);
  for (int role = 0; role < kRoles; ++role) {
    NodeOperand& operand = node.OperandSlotByIndex(role);
    if (ValidObject(operand) == nullptr) continue;
    SpecializeOperandLoops(role, operand.loops);
  }
  LogNode(node);
}

void LowerComputeAddresses(const ChipConfig& config, TensorGraphCompute& node) {
  LowerComputeAddresses(config, LoopCounterWidthsOf(config), node);
}

void LowerComputeAddresses(const ChipConfig& config,
                           const LoopCounterWidths& counters,
                           TensorGraphCompute& node) {
  for (Loop& loop : node.main_loops.loops) {
    // Main loops only count iterations from here on; the addresses live in the operand loops.
    loop.addressed = false;
    if (loop.Has(kDoubleSlot)) loop.ClearSlot(kDoubleSlot);
  }
  for (int role = 0; role < kRoles; ++role) {
    NodeOperand& operand = node.OperandSlotByIndex(role);
    const TensorGraphObject* object = ValidObject(operand);
    if (object == nullptr) continue;
    KORVEX_CHECK(object->region.box.is_set());
    TensorTraversalLoops& loops = operand.loops;
    for (Loop& loop : loops.loops) {
      if (loop.Has(kOriginalSlot)) loop.ClearSlot(kOriginalSlot);
    }
    // The object's address is folded in here, so placing it in memory must be finished by now.
    loops.base += object->location.address;
    AddByteLevelLoop(object->region.box, object->element_size,
                     /*add_byte_loop=*/false, kGenericSlot, loops);
    loops.MoveBeginsToBase();
    for (Loop& loop : loops.loops) {
      if (!loop.Has(kNoIncrementSlot)) continue;
      // Begins have just been moved into the base, so turning addressing off here loses no offset.
      KORVEX_CHECK(loop.begin == 0);
      loop.ClearSlot(kNoIncrementSlot);
      loop.addressed = false;
    }
  }
  LogNode(node);

  TensorTraversalLoops& output = node.outputs[0].loops;
  KORVEX_CHECK(!output.loops.empty());
  // The innermost output loop is made to step by exactly one narrow row. With 4-byte rows, a step
  // of 16 is lowered to 4, while a step of 1 is split by 4 and its inner loop dropped.
  const int32_t r = output.At(0).step;
  const int32_t w = config.tile_config().narrow_memory_row_bytes();
  if (w < r) {
    KORVEX_CHECK(r % w == 0);
    output.At(0).step = w;
  } else {
    // One narrow row per iteration.
    KORVEX_CHECK(r > 0 && w % r == 0);
    SplitLoopExactly(output, 0, w / r, ".row");
    output.RemoveLoop(0);
  }
  LogNode(node);

  // Dropped only now, because AddByteLevelLoop above still reads the generic attribute.
  node.main_loops.ClearTensorAttributes();
  for (int role = 0; role < kRoles; ++role) {
    NodeOperand& operand = node.OperandSlotByIndex(role);
    operand.loops.ClearTensorAttributes();
    const bool keeps_block = role == kInputRole || (role == kSecondInputRole &&
                                                    node.compute_type == 15);
    // MergeCounterLoops refuses to merge loops with this mark, so clearing it lets the remaining
    // operands use fewer counters.
    if (keeps_block) continue;
    for (Loop& loop : operand.loops.loops) {
      if (loop.Has(kZInBlockSlot)) loop.ClearSlot(kZInBlockSlot);
    }
  }
  LogNode(node);

  MergeCounterLoops(counters.main_operation, 1, node.main_loops);
  for (int role = 0; role < kRoles; ++role) {
    NodeOperand& operand = node.OperandSlotByIndex(role);
    if (ValidObject(operand) == nullptr || operand.loops.loops.empty()) {
      continue;
    }
    // An addressed innermost loop is left out of merging, which starts at the loop after it.
    const int start = operand.loops.At(0).addressed ? 1 : 0;
    const int32_t bits = role == kInputRole || role == kOutputRole
                             ? counters.narrow_memory
                             : counters.wide_memory;
    MergeCounterLoops(bits, start, operand.loops);
  }
  LogNode(node);
}

// Runs both stages back to back, so the objects must have their boxes and addresses before the
// call.
void LowerComputeLoops(const ChipConfig& config, TensorGraphCompute& node) {
  KORVEX_CHECK(node.compute_type <= 9);
  LowerComputeLevels(config, node);
  LowerComputeAddresses(config, node);
}

void MergeCounterLoops(int32_t counter_bits, int a,
                       TensorTraversalLoops& loops) {
  // The largest count the counter holds: with 8 bits, trips of 15 and 17 merge to 255, but 16 and
  // 16 do not. The product is taken in 64 bits so that it cannot overflow. Block loops stay
  // separate, and so do loops that differ in the reuse mark.
  const int64_t limit = (int64_t{1} << counter_bits) - 1;
  loops.MergeLoopsOutward(a, [limit](const Loop& inner, const Loop& outer) {
    const bool blocks = inner.Has(kZOutBlockSlot) ||
                        outer.Has(kZOutBlockSlot) || inner.Has(kZInBlockSlot) ||
                        outer.Has(kZInBlockSlot);
    return int64_t{inner.Trip()} * outer.Trip() <= limit && !blocks &&
           inner.Has(kReuseSlot) == outer.Has(kReuseSlot);
  });
}

void PostProcessCompute(TensorGraphCompute& node) {
  KORVEX_VLOG(3) << "Post-process compute: " << node.DebugString();
  PostProcessLoops(node.compute_type, node.main_loops);
  // Outputs are left alone. For type 2, an input that has an object must still carry a cell loop,
  // or PostProcessLoops is fatal.
  for (NodeOperand& operand : node.inputs) {
    if (ValidObject(operand) == nullptr) continue;
    PostProcessLoops(node.compute_type, operand.loops);
  }
}

}  // namespace korvex::tiles
