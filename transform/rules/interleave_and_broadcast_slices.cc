/*
 * Rewrites a layer graph so that a slice is applied before an interleave or broadcast rather than
 * after it. For an interleave, the finder picks a slice that covers its sibling slices, and the
 * move turns that slice's range into one range per input before rebuilding the graph. For a
 * broadcast, the slices along its broadcast dimensions are collected and rebuilt as broadcasts.
 * Both rewrites go through RebuildGraph with a callback that compares layers by pointer in the old
 * graph: it returns true for a layer it has emitted or dropped and false for one it leaves alone.
 */
#include "transform/rules/interleave_and_broadcast_slices.h"

#include <algorithm>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/build/layer_builder.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/index_range.h"
#include "support/logging.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeSize;

int SliceDimension(const Layer& slice) {
  return slice.layer_proto().slice().mode();
}

// A layer without consumers gives false, so a caller that gets true may read the first consumer
// and knows that at least one slice exists.
bool AllSlicesOfOneDimension(const Layer& layer) {
  if (layer.outputs().empty()) return false;
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() != k::kSlice ||
        SliceDimension(*consumer) != SliceDimension(*layer.outputs().front())) {
      return false;
    }
  }
  return true;
}

int64_t SizeAlong(const Layer& layer, int dimension) {
  const model::Region& region = layer.output_region();
  switch (dimension) {
    case model::DIMENSION_MODE_Y:
      return RangeSize(region.y);
    case model::DIMENSION_MODE_Z:
      return RangeSize(region.z);
    default:
      return RangeSize(region.x);
  }
}

// Copies the input's output type onto the slice, because a slice only selects values and the
// builder call is not given a type.
model::LayerProto SliceWithType(const std::string& name, int dimension,
                                int32_t begin, int32_t size,
                                const Layer& input) {
  model::LayerProto slice =
      model::MakeSliceLayer(name, static_cast<model::DimensionMode>(dimension),
                            begin, size, input.name());
  *slice.mutable_output_type() = input.layer_proto().output_type();
  return slice;
}

// Rounds towards minus infinity for a positive b, where plain C++ division rounds towards zero:
// FloorDiv(-1, 4) is -1, not 0. The remainder a - b * FloorDiv(a, b) therefore stays within 0 to b
// - 1, which lets the caller use it as an input index.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The inputs of `interleave` the moved slice takes no rows from and that
// feed nothing else, with every producer left feeding only them: a layer
// without consumers would be taken for a model output, so they go. A layer
// without inputs (a model input) cannot go: it would be left over.
absl::StatusOr<absl::flat_hash_set<const Layer*>> LayersLeftUnused(
    const Layer& interleave, const std::vector<const Layer*>& starved,
    const std::vector<std::string>& kept_inputs) {
  absl::flat_hash_set<const Layer*> unused;
  std::vector<const Layer*> pending;
  const auto feeds_only = [](const Layer& layer, auto&& consumer_goes) {
    for (const Layer* consumer : layer.outputs()) {
      if (!consumer_goes(consumer)) return false;
    }
    return true;
  };
  for (const Layer* input : starved) {
    const bool kept = std::find(kept_inputs.begin(), kept_inputs.end(),
                                input->name()) != kept_inputs.end();
    if (!kept && !unused.contains(input) &&
        feeds_only(*input, [&](const Layer* consumer) {
          return consumer == &interleave;
        })) {
      unused.insert(input);
      pending.push_back(input);
    }
  }
  // Works upwards from the dropped inputs. Layers enter the set when they are queued, so none is
  // queued twice.
  while (!pending.empty()) {
    const Layer* layer = pending.back();
    pending.pop_back();
    if (layer->inputs().empty()) {
      return absl::InternalError(absl::StrFormat(
          "Layer (%s) has only one output layer (%s) so it should be "
          "removed or it would be interpreted as model output.",
          layer->name(), layer->outputs().front()->name()));
    }
    for (const Layer* producer : layer->inputs()) {
      // A producer that still has a live consumer is passed over here, but it is looked at again
      // when another of its consumers is popped. The order in which layers leave the list thus
      // does not change the result.
      if (!unused.contains(producer) &&
          feeds_only(*producer, [&](const Layer* consumer) {
            return unused.contains(consumer);
          })) {
        unused.insert(producer);
        pending.push_back(producer);
      }
    }
  }
  return unused;
}

}  // namespace

// Takes the union of the slices' ranges and accepts the widest slice only if it equals that union.
// Ranges 4 to 12 and 6 to 8 give the first slice; ranges 0 to 4 and 2 to 6 have the union 0 to 6,
// which neither covers, so the result is null.
const Layer* FindSpanningSliceOfInterleave(const Layer& interleave) {
  if (interleave.kind() != k::kInterleave ||
      interleave.layer_proto().interleave().mode() ==
          model::InterleaveLayerParameters::Z ||
      !AllSlicesOfOneDimension(interleave)) {
    return nullptr;
  }
  const Layer* widest = nullptr;
  int32_t begin = 0, end = 0;
  for (const Layer* slice : interleave.outputs()) {
    const model::SliceLayerParameters& p = slice->layer_proto().slice();
    // The union starts from the first slice, not from zero; otherwise slices that all begin later
    // could never match it.
    if (widest == nullptr) {
      begin = p.in_start();
      end = p.in_start() + p.in_size();
    }
    begin = std::min(begin, p.in_start());
    end = std::max(end, p.in_start() + p.in_size());
    if (widest == nullptr ||
        p.in_size() > widest->layer_proto().slice().in_size()) {
      widest = slice;
    }
  }
  const model::SliceLayerParameters& w = widest->layer_proto().slice();
  return w.in_start() == begin && w.in_start() + w.in_size() == end ? widest
                                                                    : nullptr;
}

// The slice's first input must be the interleave; this is not checked here. Other slices of the
// interleave must lie within this one, as the finder ensures, or their shifted ranges would fall
// outside the new output.
absl::StatusOr<std::unique_ptr<LayerGraph>> MoveSliceAboveInterleave(
    const LayerGraph& graph, const Layer& slice) {
  const Layer& interleave = *slice.inputs().front();
  const model::SliceLayerParameters& p = slice.layer_proto().slice();
  const int32_t g = p.in_start();
  const int32_t f = p.in_size();
  const int d = p.mode();
  const int64_t n = static_cast<int64_t>(interleave.inputs().size());
  // These values serve a slice across another dimension than the interleaved one: each input is
  // cut to the same range and the inputs keep their order.
  int64_t q = g, r = 0, base = f, extra = 0;
  // Along the interleaved dimension, output row i is row i / n of input i % n. With n = 4, g = 6
  // and f = 7, q is 1 and r is 2, so the output starts at row 1 of input 2; base is 1 and extra is
  // 3.
  if (interleave.layer_proto().interleave().mode() == d &&
      (d == model::DIMENSION_MODE_X || d == model::DIMENSION_MODE_Y)) {
    q = FloorDiv(g, n);
    r = g - q * n;
    base = FloorDiv(f, n);
    extra = f - base * n;
  }
  struct Source {
    const Layer* input;
    int64_t begin;
  };
  std::vector<Source> order;
  // The inputs are rotated so that the one holding output row g comes first. Those that wrap
  // around are one row further on: in the example the order is inputs 2 and 3 from row 1, then
  // inputs 0 and 1 from row 2.
  for (int64_t t = r; t < n; ++t) order.push_back({interleave.inputs()[t], q});
  for (int64_t t = 0; t < r; ++t) {
    order.push_back({interleave.inputs()[t], q + 1});
  }

  std::vector<std::string> inputs;
  std::vector<model::LayerProto> new_slices;
  std::vector<const Layer*> starved;
  for (const Source& source : order) {
    int64_t rows = base;
    // The leftover rows go to the first inputs in rotated order, so the example takes 2, 2, 2 and
    // 1 rows.
    if (extra > 0) {
      ++rows;
      --extra;
    }
    // Happens when the slice has fewer rows than there are inputs. The inputs without rows are
    // then the last in the order, so leaving them out does not disturb the interleaving of the
    // rest.
    if (rows == 0) {
      starved.push_back(source.input);
      continue;
    }
    // An input taken whole is read directly, without a slice that would select all of it.
    if (rows == SizeAlong(*source.input, d)) {
      inputs.push_back(source.input->name());
      continue;
    }
    // The number is the position in the new input list, so it skips starved inputs but counts
    // those read whole, and names made in one call differ.
    std::string name =
        absl::StrCat("slice_", d == 4 ? "" : absl::StrCat(d), "_",
                     inputs.size(), "_for_", interleave.name());
    // A slice moved here before, whose own slice now spans, holds the name.
    while (graph.FindLayer(name) != nullptr) name += ".0";
    new_slices.push_back(
        SliceWithType(name, d, static_cast<int32_t>(source.begin),
                      static_cast<int32_t>(rows), *source.input));
    inputs.push_back(name);
  }
  // The leftover is smaller than n and there are n sources, so the loop must use it up; anything
  // remaining means the split above was broken.
  if (extra != 0) {
    return absl::InternalError(
        absl::StrFormat("Slice (%s) is not moved up properly", slice.name()));
  }
  absl::StatusOr<absl::flat_hash_set<const Layer*>> unused =
      LayersLeftUnused(interleave, starved, inputs);
  if (!unused.ok()) return unused.status();
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* current = &visited;
        // Returning true without adding anything drops the layer.
        if (current == &slice || unused->contains(current)) return true;
        if (current == &interleave) {
          // The new slices are added ahead of the interleave, which refers to them by name.
          for (const model::LayerProto& new_slice : new_slices) {
            KORVEX_VLOG(7) << "Slice " << new_slice.name() << " moved up";
            builder.AddNewLayer(new_slice);
          }
          builder.AddLayerRenamed(interleave, interleave.name(), inputs);
          return true;
        }
        const bool reads_slice =
            std::find(slice.outputs().begin(), slice.outputs().end(),
                      current) != slice.outputs().end();
        // Only the references to the moved slice change; the layer's other inputs keep their
        // names. A slice of the moved slice also comes this way and keeps its start, which already
        // counts from the moved slice's first row.
        if (reads_slice) {
          std::vector<std::string> renamed;
          for (const std::string& input :
               current->layer_proto().input_layers()) {
            renamed.push_back(input == slice.name() ? interleave.name()
                                                    : input);
          }
          builder.AddLayerRenamed(*current, current->name(), renamed);
        } else if (current->kind() == k::kSlice && !current->inputs().empty() &&
                   current->inputs().front() == &interleave) {
          // The interleave's output now starts where the moved slice began.
          model::LayerProto moved = current->layer_proto();
          moved.mutable_slice()->set_in_start(moved.slice().in_start() - g);
          builder.AddLayer(*current, moved);
        } else {
          return false;
        }
        return true;
      });
}

// The broadcast's codes and the slice's mode are different enums, so the codes are translated
// before comparing. Slices along other dimensions are left out, since there the position selects
// different data.
std::vector<const Layer*> BroadcastDimensionSlices(const Layer& broadcast) {
  absl::flat_hash_set<int> dimensions;
  for (int code : broadcast.layer_proto().broadcast().dimensions()) {
    if (code == model::kBroadcastY) dimensions.insert(model::DIMENSION_MODE_Y);
    if (code == model::kBroadcastX) dimensions.insert(model::DIMENSION_MODE_X);
    if (code == model::kBroadcastZ) dimensions.insert(model::DIMENSION_MODE_Z);
  }
  std::vector<const Layer*> slices;
  for (const Layer* consumer : broadcast.outputs()) {
    if (consumer->kind() == k::kSlice &&
        dimensions.contains(SliceDimension(*consumer))) {
      slices.push_back(consumer);
    }
  }
  return slices;
}

// The kind is tested first because the broadcast parameters are meaningful only for a broadcast
// layer.
bool HasBroadcastDimensionSlices(const Layer& layer) {
  return layer.kind() == k::kBroadcast &&
         !BroadcastDimensionSlices(layer).empty();
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RemoveSlicesAfterBroadcast(
    const LayerGraph& graph, const Layer& broadcast) {
  const std::vector<const Layer*> slices = BroadcastDimensionSlices(broadcast);
  if (slices.empty()) {
    return absl::InternalError(absl::StrFormat(
        "Broadcast (%s) does not have any output slices to remove",
        broadcast.name()));
  }
  const absl::flat_hash_set<const Layer*> replaced(slices.begin(),
                                                   slices.end());
  // Once its last consumer is replaced, the broadcast must go too, or it would be left without
  // consumers and pass for a model output.
  const bool drop_broadcast = replaced.size() == broadcast.outputs().size();
  const auto& codes = broadcast.layer_proto().broadcast().dimensions();
  std::vector<model::DimensionKind> dimensions;
  for (int code : codes) {
    dimensions.push_back(static_cast<model::DimensionKind>(code));
  }
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* current = &visited;
        if (current == &broadcast && drop_broadcast) return true;
        if (!replaced.contains(current)) {
          return false;
        }
        // Only the slice's extents matter, not its start, because values repeat along a broadcast
        // dimension. The new layer takes over the slice's name, so its consumers need no change.
        const model::Region& shape = current->output_region();
        model::LayerProto smaller = model::MakeBroadcastLayerUnitBatch(
            current->name(), dimensions,
            static_cast<int32_t>(RangeSize(shape.y)),
            static_cast<int32_t>(RangeSize(shape.x)),
            static_cast<int32_t>(RangeSize(shape.z)),
            broadcast.inputs().front()->name());
        KORVEX_VLOG(7) << "Slice " << current->name() << " becomes a broadcast";
        builder.AddNewLayer(smaller);
        return true;
      });
}

}  // namespace korvex
