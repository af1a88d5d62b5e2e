/*
 * Narrows windowed layers to the output their slices read, and kernels to the input they meet. The
 * slices reading a layer are merged into one hull along a dimension, and stride, kernel span and
 * padding turn that hull into either new paddings or a slice of the input. Both of these rewrites
 * share the step that shifts partial slices and redirects the readers of spanning ones. Kernel
 * shrinking stands apart and crops the weights instead. Each rewrite tests its preconditions
 * first, returns an error status when they fail, and otherwise builds a new graph through a
 * callback that returns true for a visited layer it has dealt with, even by dropping it, and false
 * for one to be carried over.
 */
#include "transform/rules/windowed_layer_slices.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "model/build/layer_builder.h"
#include "model/build/per_channel_parameters.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/index_range.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeFirst;
using model::RangeLast;
using model::RangeSize;

bool IsWindowed(const Layer& layer) {
  return layer.kind() == k::kConvolution ||
         layer.kind() == k::kDepthwiseConvolution ||
         layer.kind() == k::kPooling;
}

int SliceDimension(const Layer& slice) {
  return slice.layer_proto().slice().mode();
}
int32_t SliceBegin(const Layer& slice) {
  return slice.layer_proto().slice().in_start();
}
int32_t SliceSize(const Layer& slice) {
  return slice.layer_proto().slice().in_size();
}

// The dimension every consumer slices, or 0 when they are not all slices
// of one dimension.
int CommonSliceDimension(const Layer& layer) {
  // Without consumers there is no front() to ask, and 0 makes the callers refuse the layer.
  if (layer.outputs().empty()) return 0;
  const int dimension = layer.outputs().front()->kind() == k::kSlice
                            ? SliceDimension(*layer.outputs().front())
                            : 0;
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() != k::kSlice || SliceDimension(*consumer) != dimension)
      return 0;
  }
  return dimension;
}

// Gives x for every value other than DIMENSION_MODE_Y, so the result has a meaning only for y and
// x.
const model::IndexRange& RangeAlong(const model::Region& region,
                                    int dimension) {
  return dimension == model::DIMENSION_MODE_Y ? region.y : region.x;
}

// The smallest range [begin, end) of output rows or columns that holds all slices, with the slices
// sorted by whether they cover it. The pointers refer to layers of the graph the hull was taken
// from.
struct SliceHull {
  int dimension = 0;
  int32_t begin = 0;
  int32_t end = 0;
  // These equal the narrowed output exactly, so they can vanish and their readers take the layer
  // itself.
  std::vector<const Layer*> spanning;
  // These select less than the hull and survive with a shifted start.
  std::vector<const Layer*> partial;
  absl::flat_hash_set<const Layer*> rewired;  // Consumers of spanning ones.
};

// Takes two passes, because no slice can be called spanning before the whole hull is known. Slices
// [2, 5) and [3, 8) give the hull [2, 8) and are both partial; with [2, 8) and [3, 5) the first
// one spans it.
SliceHull HullOf(const Layer& layer) {
  SliceHull hull;
  hull.dimension = CommonSliceDimension(layer);
  bool first = true;
  for (const Layer* slice : layer.outputs()) {
    const int32_t begin = SliceBegin(*slice);
    const int32_t end = begin + SliceSize(*slice);
    // The first slice sets both bounds; taking the minimum with the initial 0 would pin the start
    // to 0.
    hull.begin = first ? begin : std::min(hull.begin, begin);
    hull.end = first ? end : std::max(hull.end, end);
    first = false;
  }
  for (const Layer* slice : layer.outputs()) {
    if (SliceBegin(*slice) == hull.begin &&
        SliceSize(*slice) == hull.end - hull.begin) {
      hull.spanning.push_back(slice);
      for (const Layer* consumer : slice->outputs()) {
        // A set, so a consumer that reads several spanning slices is still rewritten once.
        hull.rewired.insert(consumer);
      }
    } else {
      hull.partial.push_back(slice);
    }
  }
  return hull;
}

// The window geometry along one dimension. The window of output row r starts at input row stride *
// r - padding_before, and the hull arithmetic below rests on this.
struct WindowAlong {
  int32_t stride;
  // The rows one window spans: a dilated kernel spans more than its taps.
  int32_t kernel;
  int32_t padding_before;
};

WindowAlong WindowAlongDimension(const Layer& layer, int dimension) {
  const model::LayerProto& proto = layer.layer_proto();
  const model::WindowPadding& padding = layer.padding();
  const model::WindowProto& window = model::WindowOf(proto);
  const auto span = [](int32_t kernel, int32_t dilation) {
    // Three taps at dilation 2 span (3 - 1) * 2 + 1 = 5 rows. A rate of 0 counts as 1.
    return (kernel - 1) * std::max(dilation, 1) + 1;
  };
  if (dimension == model::DIMENSION_MODE_Y) {
    return {proto.y_stride(),
            span(proto.kernel_y_dim(), window.y_dilation_rate()),
            padding.pad_before_y};
  }
  return {proto.x_stride(),
          span(proto.kernel_x_dim(), window.x_dilation_rate()),
          padding.pad_before_x};
}

// Writes the resolved padding out as numbers. A rewritten layer gets explicit paddings for both
// dimensions, so the one that is not trimmed must carry its old values or its output size could
// change.
model::Padding2dProto CurrentPadding(const Layer& layer) {
  const model::WindowPadding& resolved = layer.padding();
  model::Padding2dProto padding;
  padding.set_y_before(resolved.pad_before_y);
  padding.set_y_after(resolved.pad_after_y);
  padding.set_x_before(resolved.pad_before_x);
  padding.set_x_after(resolved.pad_after_x);
  return padding;
}

// Moves the start from the old output to the hull: slice [3, 8) in hull [2, 8) starts at 1 and
// keeps its size of 5. Name and output type stay, so the readers of the slice need no change.
model::LayerProto PartialSlice(const Layer& slice, const SliceHull& hull,
                               const std::string& input) {
  model::LayerProto rebuilt = model::MakeSliceLayer(
      slice.name(), static_cast<model::DimensionMode>(hull.dimension),
      SliceBegin(slice) - hull.begin, SliceSize(slice), input);
  *rebuilt.mutable_output_type() = slice.layer_proto().output_type();
  return rebuilt;
}

// Keeps the order and number of the inputs, so a consumer that reads a spanning slice next to
// other layers has just that entry renamed.
std::vector<std::string> InputsReplacing(
    const Layer& layer, const std::vector<const Layer*>& replaced,
    const std::string& name) {
  std::vector<std::string> inputs;
  for (const std::string& input : layer.layer_proto().input_layers()) {
    bool found = false;
    for (const Layer* old : replaced) found = found || old->name() == input;
    inputs.push_back(found ? name : input);
  }
  return inputs;
}

// The slices within the hull select from the layer's new output and the
// readers of a spanning slice read the layer itself; false for any other
// layer.
bool EmitSliceReaders(LayerBuilder& builder, const Layer& current,
                      const SliceHull& hull, const Layer& layer) {
  if (std::find(hull.partial.begin(), hull.partial.end(), &current) !=
      hull.partial.end()) {
    builder.AddNewLayer(PartialSlice(current, hull, layer.name()));
    return true;
  }
  if (hull.rewired.contains(&current)) {
    // The layer keeps its own name; only its inputs change.
    builder.AddLayerRenamed(
        current, current.name(),
        InputsReplacing(current, hull.spanning, layer.name()));
    return true;
  }
  return false;
}

// Where the input rows of the hoisted slice start and how many there are.
struct HoistedRows {
  // Negative when the first window starts in the padding, which CanHoistOutputSlices turns down.
  int32_t begin;
  int32_t size;
};

// The first window starts at stride * begin - padding, and each further output row adds one stride
// to the kernel span. With 3 taps, stride 1, padding 1 and hull [2, 8), that is start 2 - 1 = 1
// and size 3 + 5 = 8, input rows 1 to 8.
HoistedRows HoistedRowsOf(const Layer& layer, const SliceHull& hull) {
  const WindowAlong window = WindowAlongDimension(layer, hull.dimension);
  return {window.stride * hull.begin - window.padding_before,
          window.kernel + window.stride * (hull.end - hull.begin - 1)};
}

}  // namespace

bool HasTrimmableOutputSlices(const Layer& layer) {
  if (!IsWindowed(layer)) return false;
  const int dimension = CommonSliceDimension(layer);
  // z slices stay, and batch slices are not trimmed either.
  if (dimension != model::DIMENSION_MODE_Y &&
      dimension != model::DIMENSION_MODE_X) {
    return false;
  }
  const SliceHull hull = HullOf(layer);
  const model::IndexRange& range = RangeAlong(layer.output_region(), dimension);
  // RangeLast is inclusive while the hull end is exclusive, hence the + 1. Only unused rows at the
  // ends count: slices [0, 2) and [8, 10) of 10 rows have the full hull, and the gap between them
  // does not make the layer trimmable.
  return hull.begin != RangeFirst(range) || hull.end != RangeLast(range) + 1;
}

bool CanHoistOutputSlices(const Layer& layer) {
  // The first test also guarantees that the hull runs along y or x, and InputShape(0) below needs
  // an input to exist.
  if (!HasTrimmableOutputSlices(layer) || layer.inputs().empty()) return false;
  const SliceHull hull = HullOf(layer);
  const model::IndexRange& input =
      RangeAlong(layer.InputShape(0), hull.dimension);
  const HoistedRows rows = HoistedRowsOf(layer, hull);
  // Both ends must lie inside the input, since a slice cannot supply padding rows. With 3 taps,
  // padding 1 and hull [0, 9) the start is -1 and the answer is false.
  return rows.begin >= RangeFirst(input) &&
         rows.begin + rows.size - 1 <= RangeLast(input);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RemoveSlicesByAdjustingPaddings(
    const LayerGraph& graph, const Layer& layer) {
  if (!IsWindowed(layer)) {
    return absl::InternalError(absl::StrFormat(
        "Layer (%s) is not supported to remove followed slices by adjusting "
        "paddings.",
        layer.name()));
  }
  const int dimension = CommonSliceDimension(layer);
  if (dimension == 0) {
    return absl::InternalError(absl::StrFormat(
        "Layer (%s) does not have unique mode output slices to remove",
        layer.name()));
  }
  if (dimension == model::DIMENSION_MODE_Z) {
    return absl::InternalError(absl::StrFormat(
        "Layer (%s) does not support removing slices of mode (%s)",
        layer.name(), "1"));
  }
  const SliceHull hull = HullOf(layer);
  const WindowAlong window = WindowAlongDimension(layer, dimension);
  const int32_t input_size = static_cast<int32_t>(
      RangeSize(RangeAlong(layer.InputShape(0), dimension)));
  model::Padding2dProto padding = CurrentPadding(layer);
  // Dropping hull.begin output rows moves the first window down by stride times as many input
  // rows. Padding 1 with a hull from row 2 at stride 1 gives -1: a negative padding skips input
  // rows.
  const int32_t before = window.padding_before - window.stride * hull.begin;
  // The last window ends at stride * (end - 1) + kernel - padding, and what lies beyond the input
  // is the padding after it. For hull end 8, 3 taps, padding 1 and 10 input rows this is 7 + 3 - 1
  // - 10 = -1, so the last input row is left out.
  const int32_t after = window.stride * (hull.end - 1) + window.kernel -
                        window.padding_before - input_size;
  if (dimension == model::DIMENSION_MODE_Y) {
    padding.set_y_before(before);
    padding.set_y_after(after);
  } else {
    padding.set_x_before(before);
    padding.set_x_after(after);
  }
  const absl::flat_hash_set<const Layer*> spanning(hull.spanning.begin(),
                                                   hull.spanning.end());
  return RebuildGraph(graph, graph.model().name(),
                      [&](LayerBuilder& builder, const Layer& visited) {
                        const Layer* current = &visited;
                        // The layer keeps its name and its place ahead of its readers, so the
                        // slices and rewired consumers that follow can refer to it.
                        if (current == &layer) {
                          std::vector<std::string> inputs(
                              layer.layer_proto().input_layers().begin(),
                              layer.layer_proto().input_layers().end());
                          builder.AddLayerWithCustomPadding(
                              layer, padding, layer.name(), inputs);
                          return true;
                        }
                        // Returning true without adding anything drops a spanning slice; its
                        // readers are redirected when they are visited.
                        return spanning.contains(current) ||
                               EmitSliceReaders(builder, *current, hull, layer);
                      });
}

absl::StatusOr<std::unique_ptr<LayerGraph>> HoistOutputSlices(
    const LayerGraph& graph, const Layer& layer) {
  if (!CanHoistOutputSlices(layer)) {
    return absl::InternalError(absl::StrFormat(
        "Layer (%s) is not supported to hoist up followed slices",
        layer.name()));
  }
  const SliceHull hull = HullOf(layer);
  // At most one slice may span the hull here; its name becomes the base for the name of the
  // hoisted slice.
  KORVEX_CHECK(hull.spanning.size() <= 1);
  const HoistedRows rows = HoistedRowsOf(layer, hull);
  // The hoisted slice delivers every row the windows read, so any padding left along this
  // dimension would add output rows. The other dimension keeps its resolved padding.
  model::Padding2dProto padding = CurrentPadding(layer);
  if (hull.dimension == model::DIMENSION_MODE_Y) {
    padding.set_y_before(0);
    padding.set_y_after(0);
  } else {
    padding.set_x_before(0);
    padding.set_x_after(0);
  }
  // The layer moves to the place of its first slice, so that every slice
  // reads it after it exists; a spanning slice gives way to it.
  const absl::flat_hash_set<const Layer*> slices(layer.outputs().begin(),
                                                 layer.outputs().end());
  const Layer* place = nullptr;
  // Follows the order of the graph, which decides what is rebuilt first, rather than the order of
  // the layer's outputs.
  for (const Layer* candidate : graph.layers()) {
    if (slices.contains(candidate)) {
      place = candidate;
      break;
    }
  }
  // Holds because CanHoistOutputSlices has refused a layer without consumers.
  KORVEX_CHECK(place != nullptr);
  const bool spanning_place =
      std::find(hull.spanning.begin(), hull.spanning.end(), place) !=
      hull.spanning.end();
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* current = &visited;
        // Up to three layers are added here, in the order they read each other: the input slice,
        // the layer, and then the slice that stood in this place if it is partial.
        if (current == place) {
          // Named after the slice the layer replaces, else the layer.
          const std::string hoisted = UniqueNameInRebuild(
              builder, graph,
              hull.spanning.empty() ? layer.name()
                                    : hull.spanning.front()->name(),
              "hoisted");
          // Takes the output type of the layer's input, so the layer sees the same kind of values
          // as before, only fewer rows.
          model::LayerProto slice = model::MakeSliceLayer(
              hoisted, static_cast<model::DimensionMode>(hull.dimension),
              rows.begin, rows.size, layer.inputs().front()->name());
          *slice.mutable_output_type() =
              layer.inputs().front()->layer_proto().output_type();
          builder.AddNewLayer(slice);
          builder.AddLayerWithCustomPadding(layer, padding, layer.name(),
                                            {hoisted});
          // A spanning slice in this place is replaced by the layer and must not be added again.
          return spanning_place ||
                 EmitSliceReaders(builder, *current, hull, layer);
        }
        // A spanning slice can also come after a partial one, as with [3, 5) before [2, 8); it is
        // dropped when its turn comes.
        if (std::find(hull.spanning.begin(), hull.spanning.end(), current) !=
            hull.spanning.end()) {
          return true;
        }
        // The layer is skipped at its old position, because it is added at the place of its first
        // slice.
        return current == &layer ||
               EmitSliceReaders(builder, *current, hull, layer);
      });
}

namespace {

// Whether the kernel is cut to the input along y (else x): the one window
// holds the whole input, which meets the taps from the padding before it
// on. An input that reaches past the window (the padding before it as wide
// as the kernel, say, or negative after a trimmed output slice) meets fewer
// taps than it has rows, and the kernel stays whole.
bool ShrinksAlong(const Layer& layer, bool y) {
  const model::LayerProto& proto = layer.layer_proto();
  const model::Region& out = layer.output_region();
  const model::Region& in = layer.InputShape(0);
  const int64_t size = RangeSize(y ? in.y : in.x);
  const int64_t kernel = y ? proto.kernel_y_dim() : proto.kernel_x_dim();
  const int64_t before =
      y ? layer.padding().pad_before_y : layer.padding().pad_before_x;
  // Input row i meets tap before + i. Two rows under 3 taps with padding 1 meet taps 1 and 2, and
  // 1 + 2 <= 3 holds, so those taps form the crop. Dilation is not looked at here; CanShrinkKernel
  // deals with it.
  return RangeSize(y ? out.y : out.x) == 1 && size < kernel && before >= 0 &&
         before + size <= kernel;
}

}  // namespace

// Pooling is left out, as the crop works on the weights of a kernel. One dimension that shrinks is
// enough.
bool CanShrinkKernel(const Layer& layer) {
  if (layer.kind() != k::kConvolution &&
      layer.kind() != k::kDepthwiseConvolution) {
    return false;
  }
  if (layer.inputs().empty()) return false;
  const model::LayerProto& proto = layer.layer_proto();
  const bool shrink_y = ShrinksAlong(layer, /*y=*/true);
  const bool shrink_x = ShrinksAlong(layer, /*y=*/false);
  // Cropping keeps consecutive kernel rows; with dilation the input rows
  // meet taps that are not consecutive, or none at all, so such a kernel
  // stays whole.
  const model::WindowProto& window = model::WindowOf(proto);
  // Dilation matters only along a dimension that would be cropped; a rate above 1 along the other
  // one does not stand in the way.
  if (shrink_y && window.y_dilation_rate() > 1) return false;
  if (shrink_x && window.x_dilation_rate() > 1) return false;
  return shrink_y || shrink_x;
}

absl::StatusOr<std::unique_ptr<LayerGraph>> ShrinkKernel(
    const LayerGraph& graph, const Layer& layer) {
  if (!CanShrinkKernel(layer)) {
    return absl::InvalidArgumentError("Cannot shrink kernel");
  }
  TypedArray weights = LayerParameterArray(layer);
  // Changes go to copies. The tests and paddings below keep reading the untouched layer, so
  // cropping y does not alter the decision for x.
  model::LayerProto proto = layer.layer_proto();
  model::WindowProto* window = model::MutableWindowOf(&proto);
  // Only explicit paddings need clearing. SAME is worked out again from the new kernel, and a
  // kernel as large as the input with one output row needs none.
  const bool custom = window->padding() == model::CUSTOM;
  const model::Region& in = layer.InputShape(0);
  const int32_t in_y = static_cast<int32_t>(RangeSize(in.y));
  const int32_t in_x = static_cast<int32_t>(RangeSize(in.x));
  if (ShrinksAlong(layer, /*y=*/true)) {
    const int32_t top = layer.padding().pad_before_y;
    // The rate is tested before the remainder so that % cannot divide by zero. CanShrinkKernel has
    // ruled out rates above 1 here, so the division below leaves the padding as it is.
    KORVEX_CHECK(window->y_dilation_rate() > 0 &&
                 top % window->y_dilation_rate() == 0);
    // Axis 1 of the weights is y and axis 2 is x. The taps before the input lie over padding, so
    // the crop starts at tap top: padding 1 with 2 input rows keeps taps 1 and 2 of 3.
    weights =
        SliceTypedArray(weights, 1, top / window->y_dilation_rate(), in_y);
    proto.set_kernel_y_dim(in_y);
    if (custom) {
      // With the old padding the smaller kernel would fit more than once: 2 rows plus 1 of padding
      // under 2 taps give two output rows instead of one.
      window->mutable_custom_padding()->set_y_before(0);
      window->mutable_custom_padding()->set_y_after(0);
    }
  }
  if (ShrinksAlong(layer, /*y=*/false)) {
    const int32_t left = layer.padding().pad_before_x;
    KORVEX_CHECK(window->x_dilation_rate() > 0 &&
                 left % window->x_dilation_rate() == 0);
    weights =
        SliceTypedArray(weights, 2, left / window->x_dilation_rate(), in_x);
    proto.set_kernel_x_dim(in_x);
    if (custom) {
      window->mutable_custom_padding()->set_x_before(0);
      window->mutable_custom_padding()->set_x_after(0);
    }
  }
  KORVEX_VLOG(7) << "Shrinking the kernel of " << layer.name();
  // The crop leaves axis 0 of the weights alone, so these values are passed on unchanged.
  const std::vector<int32_t> values = LayerInt32Values(layer);
  return RebuildGraph(graph, graph.model().name(),
                      [&](LayerBuilder& builder, const Layer& visited) {
                        const Layer* current = &visited;
                        if (current == &layer) {
                          builder.AddLayerWithParameters(proto, weights,
                                                         values);
                        } else {
                          return false;
                        }
                        return true;
                      });
}

}  // namespace korvex
