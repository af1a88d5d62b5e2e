// Every layer's narrow-memory output buffer, per tile: the tile's output
// slice widened by the halo its consumers read beyond it and re-based along
// z into the z-concatenation chain the layer feeds. Control-flow layers and
// layers that only forward data take their boxes from other layers'
// buffers.

#include <algorithm>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "memory/memory_planner.h"
#include "memory/planner_support.h"
#include "model/graph/concat_chain_queries.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/graph/domain_queries.h"
#include "model/graph/loop_queries.h"
#include "model/graph/vector_like_queries.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex {

namespace k = layer_kind;
using model::Interval;
using model::TensorBox;

namespace {

// A box of a padding's tensor in the coordinates of the padding's input.
TensorBox ShiftedBack(const Layer& padding, TensorBox box) {
  const model::ZeroPaddingLayerParameters& zero =
      padding.layer_proto().zero_padding();
  // Dimension 2 pads x and dimension 3 pads y; with another dimension the box stays as it is. With
  // a pre-padding of 1, x [0, 4] of the padded tensor becomes [-1, 3] of the input, where -1 is a
  // padded column.
  Interval* shifted = zero.padding_dimension() == 2   ? &box.x
                      : zero.padding_dimension() == 3 ? &box.y
                                                      : nullptr;
  if (shifted != nullptr) {
    shifted->first -= zero.pre_padding();
    shifted->last -= zero.pre_padding();
  }
  return box;
}

// The z interval of a buffer re-based into its z-concatenation chain. A
// layer living in a padding's buffer enters the chain where the padding
// does.
Interval ChainZ(const Layer& layer, int32_t chain_size) {
  // The layer's own z 0 stays at 0 and the chain extends around it. In a chain of 96 with the
  // layer at offset 32, the interval is [-32, 63], which is again 96 long.
  const int32_t offset = ZOffsetInConcatChain(ConcatChainEntry(layer));
  return Interval{-offset, chain_size - offset - 1};
}

// Starts from the same chain entry as ChainZ, so that size and offset describe one chain.
int32_t ChainZSize(const Layer& layer) {
  return FinalConcatZSize(ConcatChainEntry(layer));
}

// Consumers for which ComputeHalo does not compare the input slice with the layer's output slice.
// They can still pass on a propagated halo.
bool SkipsOverhang(const Layer& consumer) {
  if (consumer.IsSourceKind()) return true;
  switch (consumer.kind()) {
    case k::kInput:
    case k::kConstant:
    case k::kInputShard:
    case k::kInterDieInput:
    case k::kDynamicUpdateSlice:
    case k::kConcatenation:
    case k::kSlice:
      return true;
    default:
      return false;
  }
}

// Kinds that ComputeHalo drops altogether, propagated halo included, on a tile where their input
// slice is empty.
bool NeedsWindowInput(const Layer& consumer) {
  switch (consumer.kind()) {
    case k::kConvolution:
    case k::kDepthwiseConvolution:
    case k::kPooling:
    case k::kVector:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The z-split, spatial and internal-padding paths store this kind, which is 0 when the layer needs
// no tensor output; the other paths store the data type itself.
int32_t MemoryPlanner::BufferElementKind(const Layer& layer) const {
  return NeedsTensorOutput(layer) ? DataTypeOf(layer) : 0;
}

// The caller must have declared the layer's buffer, since this only fills an existing entry. The
// entry is looked up once and reused for each tile; without tiles nothing is looked up.
void MemoryPlanner::StoreBoxes(const Layer& layer, const TileBoxGrid& boxes,
                               int32_t element_kind) {
  if (rows_ <= 0 || columns_ <= 0) return;
  NarrowMemoryBufferEntry& entry =
      narrow_memory_buffer_pool_->MutableEntry(layer.name());
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      narrow_memory_buffer_pool_->SetTileBuffer(entry, r, c, boxes[r][c],
                                                element_kind);
    }
  }
}

// Picks one planning path per layer, and the first matching test wins, so the order of the tests
// matters: a row-misaligned layer, for example, is skipped before its kind or layout is
// considered. Forwarding layers, zero paddings, argument copies and loop results copy boxes from
// other buffers, so those buffers must have been planned earlier.
void MemoryPlanner::PlanLayerBuffer(const Layer& layer,
                                    const GraphLoopAnalysis& loops) {
  const LayerType kind = layer.kind();
  if (kind == k::kOutput || kind == k::kOutputShard) {
    PlanForwardedBuffer(layer);
  } else if (IsOutputRowMisaligned(layer.layer_proto(), *config_)) {
    // Declared and set with its slices.
  } else if (kind == k::kTensorMovement) {
    PlanTensorMovementBuffer(layer);
  } else if (HasVectorLikeResult(layer)) {
    PlanZSplitBuffer(layer, loops);
  } else if (IsLayoutSensitive(layer)) {
    PlanSpatialBuffer(layer);
  } else if (kind == k::kZeroPadding) {
    PlanZeroPaddingBuffer(layer);
  } else if (kind == k::kBroadcast) {
    narrow_memory_buffer_pool_->DeclareBuffer(layer.name(), 1);
    StoreBoxes(layer, OutputSlices(layer), DataTypeOf(layer));
  } else if (kind == k::kBranchOp) {
    PlanForwardedBuffer(layer);
    const model::BranchOpLayerParameters& branch =
        layer.layer_proto().branch_op();
    // Input 0 goes to neither block. With 6 names and 2 taken inputs, inputs 1 to 2 go to the
    // taken block and 3 to 5 to the other.
    const int32_t taken = branch.num_taken_branch_inputs();
    const int32_t names = layer.layer_proto().input_layers_size();
    for (const Layer* block : layer.outputs()) {
      if (block->name() == branch.taken_branch()) {
        DeclareBlockArgumentBuffers(layer, 1, taken, *block);
      } else if (block->name() == branch.non_taken_branch()) {
        DeclareBlockArgumentBuffers(layer, taken + 1, names - 1, *block);
      }
    }
  } else if (kind == k::kBlockEntrance) {
    // Gets no boxes of its own here: the branch or jump that enters the block sets the buffers of
    // its arguments.
    narrow_memory_buffer_pool_->DeclareBuffer(layer.name(), 1);
  } else if (kind == k::kJumpOp) {
    PlanForwardedBuffer(layer);
    KORVEX_CHECK(layer.outputs().size() == 1);
    // All inputs, from 0 on, become arguments of the single target block. With no inputs the last
    // index is -1 and nothing is declared.
    DeclareBlockArgumentBuffers(layer, 0,
                                static_cast<int32_t>(layer.inputs().size()) - 1,
                                *layer.outputs().front());
  } else if (kind == k::kArgumentCopy) {
    narrow_memory_buffer_pool_->DeclareBuffer(layer.name(), 1);
    // The source is found in the pool by name, which is how DeclareBlockArgumentBuffers stores a
    // block's arguments, so that buffer must be set before this copy is planned.
    const std::string& argument = layer.layer_proto().input_layers(0);
    TileBoxGrid boxes = EmptyBoxGrid(rows_, columns_);
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        boxes[r][c] = narrow_memory_buffer_pool_->TileBox(argument, r, c);
      }
    }
    StoreBoxes(layer, boxes, DataTypeOf(layer));
  } else {
    PlanGeneralBuffer(layer);
  }
}

// Each tile's box is the layer's output slice widened in y and x by ComputeHalo. Its z is either
// the tile's own share or the whole concatenation chain.
void MemoryPlanner::PlanGeneralBuffer(const Layer& layer) {
  const bool mesh = config_->interconnect().mesh_enabled();
  // Layers on this list are declared with transfer_rows_ instead of 1, but only with the mesh
  // enabled. PlanTensorMovementBuffer makes a similar choice without asking for the mesh.
  const bool transfer_aligned = ReshapeFeedsSlice(layer) ||
                                GatherConsumerOf(layer) != nullptr ||
                                layer.kind() == k::kDynamicSlice ||
                                layer.kind() == k::kDynamicUpdateSlice;
  narrow_memory_buffer_pool_->DeclareBuffer(
      layer.name(), mesh && transfer_aligned ? transfer_rows_ : 1);
  KORVEX_CHECK(!layer.inputs().empty());
  // The edges come from the first input laid out over the tiles as the
  // layer's data is; a broadcast operand is laid out for its reader and may
  // stop short of the tensor's edge on an edge tile.
  const auto laid_out = std::find_if(
      layer.inputs().begin(), layer.inputs().end(),
      [](const Layer* input) { return input->kind() != k::kBroadcast; });
  // If every input is a broadcast, the first one serves; the check above ensures that there is
  // one.
  const Layer& input =
      laid_out != layer.inputs().end() ? **laid_out : *layer.inputs().front();
  const TensorBox u = OutputSliceUnion(input);
  const bool keep_z =
      z_split_layers_.contains(&layer) || IsSinglePixelPointwiseChain(layer);
  const Interval chain_z = ChainZ(layer, ChainZSize(layer));
  TileBoxGrid boxes = EmptyBoxGrid(rows_, columns_);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox& f = OutputSlice(r, c, input);
      const TensorBox& o = OutputSlice(r, c, layer);
      const bool held = !AnyIntervalEmpty(f);
      // A tile is at an edge when its input slice touches the end of the union over the tiles.
      // With a union of x [0, 15], a tile holding [8, 15] is at the right edge but not the left. A
      // tile with an empty slice is at no edge.
      const Edges edges{
          held && f.y.first == u.y.first, held && f.y.last == u.y.last,
          held && f.x.first == u.x.first, held && f.x.last == u.x.last};
      const Halo h = ComputeHalo(layer, edges, r, c);
      TensorBox& box = boxes[r][c];
      box.batch = o.batch;
      // The box may reach outside the layer's own slice on purpose: y [4, 7] with a halo of 1
      // before and 2 after becomes [3, 9].
      box.y = Interval{o.y.first - h.y_before, o.y.last + h.y_after};
      box.x = Interval{o.x.first - h.x_before, o.x.last + h.x_after};
      box.z = keep_z ? o.z : chain_z;
      box.thread = Interval{0, 0};
    }
  }
  AdjustBufferBoxes(layer, boxes);
  StoreBoxes(layer, boxes, DataTypeOf(layer));
}

// Finds how far a layer's buffer on one tile must reach beyond its output slice in y and x. For
// each layer visited, it takes the largest direct overhang among the consumers and, separately,
// the largest halo propagated through them, then adds the two. Propagation goes through layers
// that share a buffer or must agree on its extent: vectors, paddings and z concatenations. `edges`
// describes the layer first asked about and is used unchanged for the whole search.
MemoryPlanner::Halo MemoryPlanner::ComputeHalo(const Layer& layer,
                                               const Edges& edges, int32_t row,
                                               int32_t column) const {
  // The search runs on its own stack: a frame walks one layer's consumers;
  // consumers whose halo depends on another layer's push a frame for it.
  struct Frame {
    explicit Frame(const Layer* l) : layer(l) {}
    const Layer* layer;
    size_t next = 0;
    // How far the consumers' input slices stick out of this layer's output slice, side by side.
    Halo overhang;
    // The halo that comes from beyond the direct consumers, as worked out by `finish`.
    Halo propagated;
    // The consumer waiting for the halos of `pending` layers.
    const Layer* consumer = nullptr;
    std::vector<const Layer*> pending;
    size_t pending_next = 0;
    // Finished child frames merge their result in here, and `finish` then reads it as `child`.
    Halo pending_max;
  };
  // One buffer serves all consumers, so each side needs its own maximum: {1, 0, 0, 2} and {0, 1,
  // 0, 1} give {1, 1, 0, 2}, in the order y before, x before, y after, x after.
  auto max_into = [](Halo& into, const Halo& h) {
    into.y_before = std::max(into.y_before, h.y_before);
    into.x_before = std::max(into.x_before, h.x_before);
    into.y_after = std::max(into.y_after, h.y_after);
    into.x_after = std::max(into.x_after, h.x_after);
  };
  auto kernel_padding = [](const Layer& q) {
    const model::WindowPadding& p = q.padding();
    return Halo{p.kernel_before_y, p.kernel_before_x, p.kernel_after_y,
                p.kernel_after_x};
  };
  // The propagated halo of `q` once the halos of its pending layers are
  // known (their maximum in `child`).
  auto finish = [&](const Layer& q, const Halo& child, const Layer& self) {
    Halo h = child;
    switch (q.kind()) {
      case k::kZeroPadding: {
        const model::ZeroPaddingLayerParameters& zero =
            q.layer_proto().zero_padding();
        const int32_t dimension = zero.padding_dimension();
        // A Halo has only y and x sides, so it could not express padding along z.
        KORVEX_CHECK(dimension != 1);
        const int32_t pre = zero.pre_padding();
        const int32_t post = zero.post_padding();
        if (dimension == 2) {
          // Only tiles at the tensor's edge hold padded columns. With a pre-padding of 1 and a
          // child halo of 2, the left edge tile needs 3 and an inner tile still 2.
          if (edges.left) h.x_before += pre;
          if (edges.right) h.x_after += post;
        } else if (dimension == 3) {
          if (edges.top) h.y_before += pre;
          if (edges.bottom) h.y_after += post;
        }
        return h;
      }
      case k::kVector:
        // The child halo is that of the vector's other inputs, so this layer's buffer reaches at
        // least as far as theirs need.
        return h;
      case k::kInterleave: {
        // The child halo is not used here. The extra extent is what the interleave's input slice
        // has beyond this layer's slice along the interleaved axis: a slice of x [0, 7] read as
        // [0, 9] needs 2 after. Starting from zero keeps a narrower input slice from giving a
        // negative halo.
        Halo edge;
        const TensorBox& r = OutputSlice(row, column, self);
        const int32_t axis = AxisOf(q);
        for (size_t i = 0; i < q.inputs().size(); ++i) {
          // The same layer may appear as several inputs, so the search goes on after a match.
          if (q.inputs()[i] != &self) continue;
          const TensorBox& s = InputSlice(row, column, q, i);
          if (axis == 2) {
            edge.x_before = std::max(edge.x_before, r.x.first - s.x.first);
            edge.x_after = std::max(edge.x_after, s.x.last - r.x.last);
          } else if (axis == 3) {
            edge.y_before = std::max(edge.y_before, r.y.first - s.y.first);
            edge.y_after = std::max(edge.y_after, s.y.last - r.y.last);
          }
        }
        return edge;
      }
      case k::kConvolution:
      case k::kDepthwiseConvolution:
      case k::kPooling:
        // Nothing is carried through a windowed consumer: what its window reads is already counted
        // in the overhang.
        return Halo();
      default: {
        const Halo padding = kernel_padding(q);
        // Along z, the concatenation's own consumers count as well, so its padding is added to
        // their halo. The remaining kinds contribute their kernel padding alone.
        if (q.kind() == k::kConcatenation && AxisOf(q) == 1) {
          h.y_before += padding.y_before;
          h.x_before += padding.x_before;
          h.y_after += padding.y_after;
          h.x_after += padding.x_after;
          return h;
        }
        return padding;
      }
    }
  };

  // Holds only vectors, each added before its other inputs are searched. If a and b feed one
  // vector, the search from a visits b, which would lead back through the vector to a without end.
  absl::flat_hash_set<const Layer*> visited;
  std::vector<Frame> stack;
  stack.push_back(Frame{&layer});
  Halo result;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.consumer != nullptr) {
      if (frame.pending_next < frame.pending.size()) {
        const Layer* next = frame.pending[frame.pending_next++];
        if (frame.consumer->kind() == k::kVector) {
          visited.insert(frame.consumer);
        }
        // Growing the stack may move its frames, so `frame` must not be used after this push; the
        // loop fetches the top again.
        stack.push_back(Frame{next});
        continue;
      }
      // Reached once all pending layers are done, or at once when there were none. In that case
      // `child` is zero, but kernel padding and interleave extents still count.
      max_into(frame.propagated,
               finish(*frame.consumer, frame.pending_max, *frame.layer));
      frame.consumer = nullptr;
      continue;
    }
    const std::vector<Layer*>& consumers = frame.layer->outputs();
    if (frame.next < consumers.size()) {
      const Layer& q = *consumers[frame.next++];
      // A padding lives in its input's buffer: a consumer that lays the
      // padded tensor out afresh (a padded-layout identity) reads that
      // buffer even on a tile where the padding itself holds nothing.
      const bool shares_buffer = q.kind() == k::kZeroPadding;
      if (visited.contains(&q) || q.kind() == k::kBranchOp ||
          q.kind() == k::kBlockEntrance || q.kind() == k::kJumpOp ||
          (!shares_buffer && AnyIntervalEmpty(OutputSlice(row, column, q)))) {
        continue;
      }
      const TensorBox& r = OutputSlice(row, column, *frame.layer);
      if (!SkipsOverhang(q)) {
        const TensorBox& w = InputSlice(row, column, q, 0);
        if (NeedsWindowInput(q) && AnyIntervalEmpty(w)) continue;
        // An output slice of y [4, 7] read as [3, 8] gives 1 before and 1 after. A read that stays
        // inside the slice gives 0.
        max_into(frame.overhang, Halo{std::max(0, r.y.first - w.y.first),
                                      std::max(0, r.x.first - w.x.first),
                                      std::max(0, w.y.last - r.y.last),
                                      std::max(0, w.x.last - r.x.last)});
      }
      // Parks the consumer so that the next round pushes its pending layers or, without any,
      // finishes it directly.
      frame.consumer = &q;
      frame.pending.clear();
      frame.pending_next = 0;
      frame.pending_max = Halo();
      if (q.kind() == k::kVector) {
        for (const Layer* p : q.inputs()) {
          // This layer is left out, because its own halo is what the frame is computing.
          if (p != frame.layer) frame.pending.push_back(p);
        }
      } else if (q.kind() == k::kZeroPadding ||
                 (q.kind() == k::kConcatenation && AxisOf(q) == 1)) {
        // Searches the consumer itself, so that the needs of its own consumers count for the
        // buffer this layer shares with it.
        frame.pending.push_back(&q);
      }
      continue;
    }
    // The two maxima may come from different consumers: an overhang of 1 from one and a propagated
    // halo of 2 from another give 3.
    const Halo own{frame.overhang.y_before + frame.propagated.y_before,
                   frame.overhang.x_before + frame.propagated.x_before,
                   frame.overhang.y_after + frame.propagated.y_after,
                   frame.overhang.x_after + frame.propagated.x_after};
    stack.pop_back();
    if (stack.empty()) {
      result = own;
    } else {
      // With the child popped, the top of the stack is the frame that waits for it.
      max_into(stack.back().pending_max, own);
    }
  }
  return result;
}

void MemoryPlanner::PlanForwardedBuffer(const Layer& layer) {
  narrow_memory_buffer_pool_->DeclareBuffer(layer.name(), 1);
  // Without an input there is no box to take over, so the buffer stays declared but unset.
  if (layer.inputs().empty()) return;
  TileBoxGrid boxes = EmptyBoxGrid(rows_, columns_);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      for (const Layer* input : layer.inputs()) {
        boxes[r][c] = OwnBufferBox(*input, r, c);
      }
    }
  }
  StoreBoxes(layer, boxes, DataTypeOf(layer));
}

// The boxes start as the plain output slices, with no halo added. Only the first consumer is
// examined: if it concatenates along z, each box takes the z range of the whole chain.
void MemoryPlanner::PlanTensorMovementBuffer(const Layer& layer) {
  narrow_memory_buffer_pool_->DeclareBuffer(
      layer.name(), GatherConsumerOf(layer) != nullptr ? transfer_rows_ : 1);
  KORVEX_CHECK(!layer.outputs().empty());
  const Layer& consumer = *layer.outputs().front();
  const bool chained =
      consumer.kind() == k::kConcatenation && AxisOf(consumer) == 1;
  TileBoxGrid boxes = OutputSlices(layer);
  if (chained) {
    const Interval z = ChainZ(layer, ChainZSize(layer));
    for (auto& row : boxes) {
      for (TensorBox& box : row) box.z = z;
    }
  }
  CoverGatheredInputs(layer, boxes);
  StoreBoxes(layer, boxes, DataTypeOf(layer));
}

void MemoryPlanner::PlanZSplitBuffer(const Layer& layer,
                                     const GraphLoopAnalysis& loops) {
  // A fully connected layer keeps its own z share when each consumer, rescalings aside, is a
  // vector whose first two inputs are both fully connected and feed nothing else. One other
  // consumer is enough to put it on the chain's z range.
  bool paired = layer.kind() == k::kFullyConnected;
  if (paired) {
    for (const Layer* consumer : layer.outputs()) {
      if (consumer->kind() == k::kRescaling) continue;
      const bool pairs_two_fully_connected =
          consumer->kind() == k::kVector && consumer->inputs().size() >= 2 &&
          [&] {
            for (int i = 0; i < 2; ++i) {
              const Layer* input = consumer->inputs()[i];
              if (input->kind() != k::kFullyConnected ||
                  input->outputs().size() != 1) {
                return false;
              }
            }
            return true;
          }();
      paired = paired && pairs_two_fully_connected;
    }
  }
  const bool keep_z = paired || z_split_layers_.contains(&layer);
  // PlanUnionOutputSlices declares and fills this slice, so it has to run before this method.
  const TileBoxGrid& valid = narrow_memory_slice_pool_->Slice(LayerSliceName(
      layer.name(), NarrowMemorySliceKind::kUnionValidOutputSlice));
  // The result of a loop takes the box of the loop's initial value tile by tile, so that both
  // describe the same extent. The partner's buffer must already have its boxes, and both need
  // equal entries in z_out_dims_.
  const Layer* partner = LoopInitialValue(layer, loops);
  const Interval chain_z = ChainZ(layer, ChainZSize(layer));
  TileBoxGrid boxes = EmptyBoxGrid(rows_, columns_);
  // The layer's slices, looked up at the first tile that reads them.
  const TileBoxGrid* own_slices = nullptr;
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      TensorBox& box = boxes[r][c];
      if (partner != nullptr) {
        auto own = z_out_dims_.find(&layer);
        auto theirs = z_out_dims_.find(partner);
        KORVEX_CHECK(own != z_out_dims_.end() && theirs != z_out_dims_.end() &&
                     own->second == theirs->second);
        box = OwnBufferBox(*partner, r, c);
        KORVEX_VLOG(4) << absl::StrFormat(
            "%s Tile[%d][%d]: box of loop partner %s", layer.name(), r, c,
            partner->name());
        continue;
      }
      if (own_slices == nullptr) own_slices = &OutputSlices(layer);
      const TensorBox& o = (*own_slices)[r][c];
      // Covers both what the tile produces and the part of its consumers' reads that lies in the
      // tensor, before any halo is added.
      const TensorBox hull = BoxHull(o, valid[r][c]);
      // A windowed consumer with padding (a pooling over a fully connected
      // result) reads past the result as it reads past any other input.
      const bool held = !AnyIntervalEmpty(o);
      const model::Region& output = layer.output_region();
      const Edges edges{
          held && o.y.first == 0, held && o.y.last == YSize(output) - 1,
          held && o.x.first == 0, held && o.x.last == XSize(output) - 1};
      const Halo h = held ? ComputeHalo(layer, edges, r, c) : Halo();
      box.batch = hull.batch;
      box.y = Interval{hull.y.first - h.y_before, hull.y.last + h.y_after};
      box.x = Interval{hull.x.first - h.x_before, hull.x.last + h.x_after};
      box.z = keep_z ? o.z : chain_z;
      box.thread = Interval{0, 0};
    }
  }
  StoreBoxes(layer, boxes, BufferElementKind(layer));
}

void MemoryPlanner::PlanSpatialBuffer(const Layer& layer) {
  KORVEX_CHECK(IsLayoutSensitive(layer));
  const TileArrayConfig& tiles = config_->tile_config();
  int32_t chain_size = ChainZSize(layer);
  if (!tiles.narrow_to_narrow_variant()) {
    const int32_t row = tiles.narrow_memory_row_bytes();
    KORVEX_CHECK(model::IsPowerOfTwo(row));
    const int32_t bytes = DataTypeByteWidth(DataTypeOf(layer));
    // Pads the chain to whole memory rows. With 2-byte elements, a chain of 20 and 32-byte rows,
    // 40 bytes round up to 64, so the chain becomes 32 elements. The surplus lands at the end of
    // the z interval, because the offset is unchanged.
    chain_size = ExactDivide(RoundUp(bytes * chain_size, row), bytes);
  }
  const bool mesh = config_->interconnect().mesh_enabled();
  const bool transfer_aligned =
      ReshapeFeedsSlice(layer) || GatherConsumerOf(layer) != nullptr;
  narrow_memory_buffer_pool_->DeclareBuffer(
      layer.name(), mesh && transfer_aligned ? transfer_rows_ : 1);
  const model::Region& output = layer.output_region();
  const Interval chain_z = ChainZ(layer, chain_size);
  const int32_t axis = AxisOf(layer);
  if (layer.kind() == k::kSlice) KORVEX_CHECK(axis >= 1 && axis <= 3);
  TileBoxGrid boxes = EmptyBoxGrid(rows_, columns_);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox& o = OutputSlice(r, c, layer);
      const bool held = !AnyIntervalEmpty(o);
      // Here the edges are the ends of the layer's own output region, not those of an input's
      // union as in PlanGeneralBuffer. With a y size of 16, a tile holding y [8, 15] is at the
      // bottom edge.
      const Edges edges{
          held && o.y.first == 0, held && o.y.last == YSize(output) - 1,
          held && o.x.first == 0, held && o.x.last == XSize(output) - 1};
      const Halo h = ComputeHalo(layer, edges, r, c);
      TensorBox& box = boxes[r][c];
      box.batch = o.batch;
      box.y = Interval{o.y.first - h.y_before, o.y.last + h.y_after};
      box.x = Interval{o.x.first - h.x_before, o.x.last + h.x_after};
      box.z = chain_z;
      box.thread = Interval{0, 0};
      KORVEX_VLOG(3) << absl::StrFormat(
          "Tile[%d][%d]: halo: Y[%d, %d], X[%d, %d]", r, c, h.y_before,
          h.y_after, h.x_before, h.x_after);
      KORVEX_VLOG(3) << absl::StrFormat("%s Tile[%d][%d]: space: %s",
                                        layer.name(), r, c,
                                        model::TensorBoxToString(box));
      if (layer.kind() == k::kConcatenation && (axis == 2 || axis == 3)) {
        AlignToNeighbourExtent(layer, r, c, axis, h, box);
      }
    }
  }
  AdjustBufferBoxes(layer, boxes);
  StoreBoxes(layer, boxes, BufferElementKind(layer));
}

// A zero padding gets no room of its own: its box is the input's box expressed in padded
// coordinates, the opposite shift to ShiftedBack. The input must therefore be planned first, with
// a halo that already covers the padded rows or columns.
void MemoryPlanner::PlanZeroPaddingBuffer(const Layer& layer) {
  narrow_memory_buffer_pool_->DeclareBuffer(layer.name(), 1);
  const model::ZeroPaddingLayerParameters& zero =
      layer.layer_proto().zero_padding();
  const int32_t dimension = zero.padding_dimension();
  KORVEX_CHECK(dimension != 1);
  const int32_t pre = zero.pre_padding();
  const Layer& input = *layer.inputs().at(0);
  TileBoxGrid boxes = EmptyBoxGrid(rows_, columns_);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      TensorBox box = OwnBufferBox(input, r, c);
      Interval* shifted = dimension == 2   ? &box.x
                          : dimension == 3 ? &box.y
                                           : nullptr;
      if (shifted != nullptr) {
        // With a pre-padding of 1, an input box of x [-1, 8] becomes [0, 9], so the padded tensor
        // starts at 0 again.
        shifted->first += pre;
        shifted->last += pre;
      }
      const TensorBox& o = OutputSlice(r, c, layer);
      for (const auto& [outer, inner] :
           {std::pair{box.batch, o.batch}, std::pair{box.y, o.y},
            std::pair{box.x, o.x}, std::pair{box.z, o.z}}) {
        // Fails when the input's halo was too small for the padding: a padded slice of x [0, 9]
        // does not fit into a shifted box of [1, 9].
        KORVEX_CHECK(model::IntervalContains(outer, inner));
      }
      boxes[r][c] = box;
    }
  }
  StoreBoxes(layer, boxes, DataTypeOf(layer));
}

// Maps the layer's inputs `first` to `last`, both included, to the block's arguments from 0 on:
// for 3 to 5, input 3 sets argument 0 and input 5 sets argument 2. An empty range does nothing.
void MemoryPlanner::DeclareBlockArgumentBuffers(const Layer& layer,
                                                int32_t first, int32_t last,
                                                const Layer& block) {
  const auto& arguments = block.layer_proto().block_entrance().arguments();
  for (int32_t i = 0; i <= last - first; ++i) {
    KORVEX_CHECK(i < arguments.size());
    const std::string& name = arguments[i];
    // A block can be entered from more than one place; the first entry planned fixes the
    // argument's boxes and later ones leave them alone.
    if (narrow_memory_buffer_pool_->HasBuffer(name)) continue;
    narrow_memory_buffer_pool_->DeclareBuffer(name, 1);
    const Layer& input = *layer.inputs().at(first + i);
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        narrow_memory_buffer_pool_->SetTileBuffer(
            name, r, c, OwnBufferBox(input, r, c), DataTypeOf(block));
      }
    }
  }
}

// Works against the data flow: the layer takes the box of the internal padding it feeds, so the
// padding must have been planned first. The layer may have its buffer already, hence the test
// before it is declared.
void MemoryPlanner::AliasInternalPaddingInput(const Layer& layer) {
  if (!narrow_memory_buffer_pool_->HasBuffer(layer.name())) {
    narrow_memory_buffer_pool_->DeclareBuffer(layer.name(), 1);
  }
  KORVEX_CHECK(layer.outputs().size() == 1);
  const Layer& padding = *layer.outputs().front();
  KORVEX_CHECK(padding.kind() == k::kInternalPadding);
  TileBoxGrid boxes = EmptyBoxGrid(rows_, columns_);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      boxes[r][c] = OwnBufferBox(padding, r, c);
    }
  }
  StoreBoxes(layer, boxes, BufferElementKind(layer));
}

// Merges what the padding's consumers read on this tile and returns it in the coordinates of the
// padding's input. Nested paddings are followed by recursion, and each level takes off its own
// shift: with two pre-paddings of 1, a read of x [2, 5] becomes [1, 4] and then [0, 3].
absl::StatusOr<model::TensorLayout> MemoryPlanner::PaddingReadsOnTile(
    const Layer& padding, int32_t row, int32_t column) const {
  model::TensorLayout box;
  for (const Layer* consumer : padding.outputs()) {
    model::TensorLayout read;
    const LayerType kind = consumer->kind();
    if (kind == k::kZeroPadding) {
      KORVEX_ASSIGN_OR_RETURN(read, PaddingReadsOnTile(*consumer, row, column));
    } else if (kind == k::kConcatenation || kind == k::kInterleave) {
      continue;
    } else {
      read.box = InputSlice(row, column, *consumer,
                            NthInputIndexOf(*consumer, padding, 0));
    }
    if (AnyIntervalEmpty(read.box)) continue;
    KORVEX_ASSIGN_OR_RETURN(box, model::MergeTensorLayouts(box, read));
  }
  // No consumer reads anything here. The box goes back unshifted, so the caller can still
  // recognise it as empty.
  if (box.box.empty()) return box;
  box.box = ShiftedBack(padding, box.box);
  return box;
}

// Records for each tile what the consumers need of the layer's output, in two passes. The first
// declares both slices and merges the consumers' input slices. The second needs the layer's buffer
// to be planned: where a consumer that works on that buffer holds data, it replaces the result
// with the buffer's own box.
absl::Status MemoryPlanner::PlanUnionOutputSlices(const Layer& layer,
                                                  bool first_pass) {
  if (layer.kind() == k::kBranchOp || layer.kind() == k::kJumpOp) {
    return absl::OkStatus();
  }
  const std::string united =
      LayerSliceName(layer.name(), NarrowMemorySliceKind::kUnionOutputSlice);
  const std::string valid = LayerSliceName(
      layer.name(), NarrowMemorySliceKind::kUnionValidOutputSlice);
  if (first_pass) {
    narrow_memory_slice_pool_->DeclareSlice(united);
    narrow_memory_slice_pool_->DeclareSlice(valid);
  }
  TileBoxGrid& united_slice = narrow_memory_slice_pool_->MutableSlice(united);
  TileBoxGrid& valid_slice = narrow_memory_slice_pool_->MutableSlice(valid);
  // What each consumer reads is the same on every tile: looked up once.
  struct Reader {
    const Layer* layer;
    int32_t input;
    // A concatenation, padding or interleave reads the layer's buffer.
    bool reads_buffer;
    const TileBoxGrid* output_slices;
    const TileInputBoxGrid* input_slices;
  };
  std::vector<Reader> readers;
  // Without tiles no slice is ever read, so no reader is set up.
  if (rows_ > 0 && columns_ > 0) {
    for (const Layer* consumer : layer.outputs()) {
      Reader reader{consumer, NthInputIndexOf(*consumer, layer, 0), false,
                    nullptr, nullptr};
      const LayerType kind = consumer->kind();
      reader.reads_buffer = kind == k::kConcatenation ||
                            kind == k::kZeroPadding || kind == k::kInterleave;
      if (reader.reads_buffer) {
        // A grid that is not found leaves the pointer null, and the tile loop then goes through
        // the checked accessor.
        if (auto it = output_slices_.find(consumer);
            it != output_slices_.end()) {
          reader.output_slices = &it->second;
        }
      } else if (auto it = input_slices_.find(consumer);
                 it != input_slices_.end()) {
        reader.input_slices = &it->second;
      }
      readers.push_back(reader);
    }
  }
  const model::Region& output = layer.output_region();
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      model::TensorLayout box;
      bool found = false;
      for (const Reader& reader : readers) {
        if (reader.reads_buffer) {
          // An absent grid takes the checked lookup, fatal as it is.
          const TensorBox& written = reader.output_slices != nullptr
                                         ? (*reader.output_slices)[r][c]
                                         : OutputSlice(r, c, *reader.layer);
          if (!AnyIntervalEmpty(written)) {
            found = true;
            // Drops what earlier readers merged, and the break ignores later ones. The first pass
            // stores an empty box for such a tile, since the buffer's box may not be known yet.
            box = model::TensorLayout();
            if (!first_pass) box.box = OwnBufferBox(layer, r, c);
            break;
          }
          if (reader.layer->kind() == k::kZeroPadding) {
            // A padding that holds nothing here still lives in this
            // layer's buffer, which its consumers read on this tile: the
            // layer must deliver what they read, moved back by the
            // padding.
            KORVEX_ASSIGN_OR_RETURN(const model::TensorLayout reads,
                                    PaddingReadsOnTile(*reader.layer, r, c));
            if (reads.box.empty()) continue;
            absl::StatusOr<model::TensorLayout> merged =
                model::MergeTensorLayouts(box, reads);
            if (!merged.ok()) return merged.status();
            box = *merged;
          }
          continue;
        }
        const TensorBox& read =
            reader.input_slices != nullptr
                ? TileInput(*reader.input_slices, r, c, reader.input)
                : InputSlice(r, c, *reader.layer, reader.input);
        if (AnyIntervalEmpty(read)) continue;
        absl::StatusOr<model::TensorLayout> merged =
            model::MergeTensorLayouts(box, model::TensorLayout{read, {}});
        if (!merged.ok()) return merged.status();
        box = *merged;
      }
      // On the second pass, a tile without such a consumer keeps its slices from the first pass.
      if (!first_pass && !found) continue;
      narrow_memory_slice_pool_->SetSlice(united_slice, r, c, box.box);
      TensorBox valid_box = box.box;
      // Cuts the part outside the tensor and always starts at 0. With a y size of 16, a read of
      // [7, 17] becomes [0, 15] and one of [3, 6] becomes [0, 6].
      valid_box.y = Interval{0, std::min(YSize(output) - 1, box.box.y.last)};
      valid_box.x = Interval{0, std::min(XSize(output) - 1, box.box.x.last)};
      narrow_memory_slice_pool_->SetSlice(valid_slice, r, c, valid_box);
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex
