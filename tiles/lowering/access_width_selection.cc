/*
 * Picks a read and a write width for each move in a graph. SelectAccessWidths first settles widths
 * that several moves must agree on, stored by object id for wide and ring objects, then visits the
 * moves and either takes a shared width or fits each side to its own loops. A last step may shrink
 * the narrow side of a narrow-wide move. The searches run from the back of a width list, so the
 * lists must ascend for the widest match to win.
 */
#include <algorithm>
#include <optional>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/tensor_graph/object_queries.h"

// How many bytes one access of each move moves on its source and its
// destination side.

namespace korvex::tiles {
namespace {

const NodeOperand& FirstInput(const TensorGraphMove& move) {
  KORVEX_CHECK(!move.inputs.empty() && move.inputs[0].object != nullptr);
  return move.inputs[0];
}

const NodeOperand& FirstOutput(const TensorGraphMove& move) {
  KORVEX_CHECK(!move.outputs.empty() && move.outputs[0].object != nullptr);
  return move.outputs[0];
}

int32_t TypeOf(const NodeOperand& operand) {
  return operand.object->location.memory_type;
}

int32_t InnermostTrip(const TensorTraversalLoops& loops) {
  KORVEX_CHECK(!loops.loops.empty());
  return loops.At(0).Trip();
}

// The moves among the node's data-flow successors.
std::vector<const TensorGraphMove*> MoveSuccessors(
    const TensorGraph& graph, const GenericGraph<int32_t>& dependencies,
    const TensorGraphNode& node) {
  std::vector<const TensorGraphMove*> moves;
  for (int32_t id : dependencies.Successors(node.id())) {
    const TensorGraphNode& successor = graph.NodeById(id);
    if (successor.IsMove()) moves.push_back(successor.AsMove());
  }
  return moves;
}

// The shared width of a wide object its narrow writer and narrow readers
// can all be cut into.
std::optional<int32_t> SharedWideWidth(
    const AccessWidthTable& widths, const TensorGraph& graph,
    const GenericGraph<int32_t>& dependencies, const TensorGraphMove& writer) {
  KORVEX_VLOG(5) << writer.DebugString();
  std::vector<const TensorTraversalLoops*> sides = {&FirstInput(writer).loops};
  for (const TensorGraphMove* reader :
       MoveSuccessors(graph, dependencies, writer)) {
    // Readers that write elsewhere than narrow memory put no limit on the shared width.
    if (TypeOf(FirstOutput(*reader)) != kNarrowMemoryType) continue;
    sides.push_back(&FirstOutput(*reader).loops);
  }
  const std::vector<int32_t>& candidates =
      widths.For(kWideMoveMemoryType).widths;
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const bool all = std::all_of(sides.begin(), sides.end(),
                                 [&](const TensorTraversalLoops* loops) {
                                   return loops->FindAccessWidthLoop(*it).found;
                                 });
    if (all) return *it;
  }
  // Not an error: the object gets no entry, and its moves fall through to the later cases in
  // SelectAccessWidths.
  return std::nullopt;
}

// The width a type-11 object's writer and every reader can share.
int32_t SharedRingWidth(const AccessWidthTable& widths,
                        const TensorGraph& graph,
                        const GenericGraph<int32_t>& dependencies,
                        const TensorGraphMove& writer) {
  const std::vector<int32_t> successors = dependencies.Successors(writer.id());
  KORVEX_CHECK(!successors.empty());
  const NodeOperand& source = FirstInput(writer);
  const std::vector<int32_t>& candidates = widths.For(kRingMemoryType).widths;
  // Starts at the last candidate and drops to the most restrictive reader: if one reader fits 128
  // and another only 64, the result is 64.
  int32_t shared = candidates.back();
  for (int32_t id : successors) {
    const TensorGraphNode& node = graph.NodeById(id);
    KORVEX_CHECK(node.IsMove());
    const TensorGraphMove& reader = *node.AsMove();
    KORVEX_CHECK(TypeOf(FirstInput(reader)) == kRingMemoryType);
    const NodeOperand& destination = FirstOutput(reader);
    std::optional<int32_t> fitting;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      // Neither far side may itself be ring memory, which AccessWidthFits treats as fatal.
      if (AccessWidthFits(widths, *it, TypeOf(source), true, source.loops) &&
          AccessWidthFits(widths, *it, TypeOf(destination), false,
                          destination.loops)) {
        fitting = *it;
        break;
      }
    }
    if (!fitting.has_value()) {
      Fatal(absl::StrCat(writer.Name(), " ", reader.Name()));
    }
    shared = std::min(shared, *fitting);
  }
  return shared;
}

// With tile field 129 above 1 narrow and wide sides move in several
// lanes: the narrow width shrinks until it divides both sides.
int32_t NarrowWideLaneWidth(const TileArrayConfig& tiles, int32_t wide_width,
                            const TensorTraversalLoops& narrow,
                            const TensorTraversalLoops& wide) {
  const int32_t smallest = tiles.narrow_memory_row_bytes();
  KORVEX_CHECK(tiles.narrow_transfer_bytes() >= smallest);
  // The remainder is what the last, partial wide access holds. With a transfer size of 64, a wide
  // width of 64 and both trips 96, the remainder is 32; 64 does not divide 96, so m halves to 32,
  // which divides all three.
  const int32_t remainder = InnermostTrip(wide) % wide_width;
  const int32_t n = InnermostTrip(narrow);
  int32_t m = tiles.narrow_transfer_bytes();
  while (n % m != 0 || wide_width % m != 0 ||
         (remainder != 0 && remainder % m != 0)) {
    m /= 2;
    // Checked before the loop condition runs again, so m cannot reach zero and be used as a
    // divisor.
    KORVEX_CHECK(m >= smallest && m > 0);
  }
  return m;
}

}  // namespace

bool AccessWidthFits(const AccessWidthTable& widths, int32_t width,
                     int32_t memory_type, bool is_read,
                     const TensorTraversalLoops& loops) {
  if (memory_type == kRingMemoryType) Fatal(MemoryTypeLabel(memory_type));
  // Has to come before the minimum test, because writes to type 2 accept even a smaller width.
  if (memory_type == 2 && !is_read) return true;
  if (width < widths.For(memory_type).minimum) return false;
  if (memory_type != kNarrowMemoryType) return true;
  // Works on a copy to leave the caller's loops alone. Begins move to the base before loop 0 is
  // dropped, so that loop's begin still counts towards the alignment.
  TensorTraversalLoops outer = loops;
  outer.MoveBeginsToBase();
  outer.RemoveLoop(0);
  const bool aligned = outer.IsDivisibleBy(width);
  // A single run may be unaligned if the width is at most half the ring minimum: with a minimum of
  // 128, a width of 64 passes unaligned but 128 does not.
  if (loops.ReducesToSingleLoop()) {
    return widths.For(kRingMemoryType).minimum / 2 >= width || aligned;
  }
  // With several loops the innermost trip must also be whole accesses: a trip of 96 allows 32 but
  // not 64.
  return aligned && InnermostTrip(loops) % width == 0;
}

int32_t ChooseAccessWidth(const ChipConfig& config,
                          const AccessWidthTable& widths,
                          const TensorTraversalLoops& loops,
                          int32_t memory_type) {
  const std::vector<int32_t>& supported = widths.For(memory_type).widths;
  // Without the variant flag, narrow memory takes its last listed width whatever the loops look
  // like.
  if (memory_type == kNarrowMemoryType &&
      !config.tile_config().narrow_to_narrow_variant()) {
    return supported.back();
  }
  KORVEX_CHECK(!loops.loops.empty());
  // An unaddressed innermost loop does not advance through memory, so it counts as a single
  // element.
  const int32_t count = loops.At(0).addressed ? loops.At(0).Trip() : 1;
  for (auto it = supported.rbegin(); it != supported.rend(); ++it) {
    // The trip must reach the width but need not be a multiple of it. With widths 4, 8 and 16, a
    // discard of 8 and a trip of 100, 16 fails on the discard and 8 is chosen. A lone loop may be
    // shorter than the width.
    if (loops.discard % *it == 0 && (count >= *it || loops.size() == 1)) {
      return *it;
    }
  }
  Fatal(
      absl::StrFormat("Cannot find matching access width: width list %s, "
                      "loops: %s",
                      absl::StrJoin(supported, "/"), loops.ToString()));
}

absl::flat_hash_map<int32_t, AccessWidths> SelectAccessWidths(
    const ChipConfig& config, const AccessWidthTable& widths,
    const TensorGraph& graph, const GenericGraph<int32_t>& dependencies) {
  std::vector<const TensorGraphMove*> moves;
  for (const auto& node : graph.nodes()) {
    if (node->IsMove()) moves.push_back(node->AsMove());
  }

  absl::flat_hash_map<int32_t, int32_t> wide_widths;
  // With an object in relay memory the map stays empty, and wide moves are handled by the later
  // cases.
  if (!HasObjectInMemory(graph, kRelayMemoryType)) {
    for (const TensorGraphMove* move : moves) {
      if (TypeOf(FirstInput(*move)) != kNarrowMemoryType ||
          TypeOf(FirstOutput(*move)) != kWideMoveMemoryType) {
        continue;
      }
      const std::optional<int32_t> shared =
          SharedWideWidth(widths, graph, dependencies, *move);
      if (shared.has_value()) {
        wide_widths[FirstOutput(*move).object->id()] = *shared;
      }
    }
  }

  // Filled before widths are assigned, so a reader finds its width even when it precedes the
  // writer in node order.
  absl::flat_hash_map<int32_t, int32_t> ring_widths;
  for (const TensorGraphMove* move : moves) {
    if (TypeOf(FirstOutput(*move)) != kRingMemoryType) continue;
    ring_widths[FirstOutput(*move).object->id()] =
        SharedRingWidth(widths, graph, dependencies, *move);
  }

  const TileArrayConfig& tiles = config.tile_config();
  absl::flat_hash_map<int32_t, AccessWidths> result;
  for (const TensorGraphMove* move : moves) {
    const NodeOperand& in = FirstInput(*move);
    const NodeOperand& out = FirstOutput(*move);
    const int32_t ti = TypeOf(in);
    const int32_t to = TypeOf(out);
    AccessWidths chosen;
    const auto wide_in = wide_widths.find(in.object->id());
    const auto wide_out = wide_widths.find(out.object->id());
    // The first matching case wins: a shared wide source, a shared wide destination, ring memory,
    // then two independent choices. In the first two, the other side is still fitted to its own
    // loops.
    if (ti == kWideMoveMemoryType && wide_in != wide_widths.end()) {
      chosen = {wide_in->second,
                ChooseAccessWidth(config, widths, out.loops, to)};
    } else if (to == kWideMoveMemoryType && wide_out != wide_widths.end()) {
      chosen = {ChooseAccessWidth(config, widths, in.loops, ti),
                wide_out->second};
    } else if (ti == kRingMemoryType || to == kRingMemoryType) {
      const int32_t ring_object =
          ti == kRingMemoryType ? in.object->id() : out.object->id();
      const auto found = ring_widths.find(ring_object);
      // Fails for a ring object that is read but that no move in the graph writes.
      KORVEX_CHECK(found != ring_widths.end());
      const int32_t b = found->second;
      // A narrow partner uses the ring width on both sides; another memory type takes its own
      // smallest width.
      if (ti == kNarrowMemoryType || to == kNarrowMemoryType) {
        chosen = {b, b};
      } else {
        chosen = {ti == kRingMemoryType ? b : widths.For(ti).smallest(),
                  to == kRingMemoryType ? b : widths.For(to).smallest()};
      }
    } else {
      chosen = {ChooseAccessWidth(config, widths, in.loops, ti),
                ChooseAccessWidth(config, widths, out.loops, to)};
    }
    // Runs last because the narrow width is derived from the wide width chosen above, which stays
    // unchanged.
    if (tiles.narrow_wide_parallelism() > 1) {
      if (ti == kNarrowMemoryType && to == kWideMoveMemoryType) {
        chosen.read_width =
            NarrowWideLaneWidth(tiles, chosen.write_width, in.loops, out.loops);
      } else if (ti == kWideMoveMemoryType && to == kNarrowMemoryType) {
        chosen.write_width =
            NarrowWideLaneWidth(tiles, chosen.read_width, out.loops, in.loops);
      }
    }
    result[move->id()] = chosen;
  }
  return result;
}

}  // namespace korvex::tiles
