// Sweeps 1 to 3 of the internal padding rewriting: large layers over a
// repeated z pattern are reshaped so that they work on a short pattern,
// layers that both grow and shrink are split in two, and layers that only
// remove z padding are cut into z pieces.

#include <numeric>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/builders/data_layer_builders.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/padding/activation_padding_postpass.h"
#include "transform/padding/region_forms.h"

namespace korvex {
namespace {

using model::IndexRange;
using model::IndexSegment;
using model::LayerProto;
using model::Region;

// The size the reshaping needs before it pays: more than 64 KiB of
// input-by-output elements.
constexpr int64_t kReshapeThreshold = 65536;

// Reads the region written in the layer's own message, not the one the pass holds under RegionOf.
Region InputRegionOf(const LayerProto& layer) {
  return model::RegionFromProto(layer.internal_padding().input_region());
}

Region OutputRegionOf(const LayerProto& layer) {
  return model::RegionFromProto(layer.internal_padding().output_region());
}

// `region` with z divided and x multiplied by `k`.
Region MoveZIntoX(Region region, int32_t k) {
  // The element count stays the same: with k = 4, a z of 64 in 8 repeats and an x of 10 become a z
  // of 16 in 2 repeats and an x of 40.
  model::RangeScale(&region.x, k);
  model::RangeDivide(&region.z, k);
  return region;
}

}  // namespace

std::string RegionsOfLayersToString(const ActivationPadding& pass,
                                    const std::vector<std::string>& names,
                                    const std::string& separator) {
  return absl::StrJoin(
      names, separator, [&pass](std::string* out, const std::string& name) {
        out->append(model::RegionToString(pass.RegionOf(name)));
      });
}

// Handles a padded, repeated input z with a dense output whose single period is not simple. Layers
// that fail a test are left untouched for the later sweeps.
void ActivationPaddingPostpass::ReshapeRepeatedZPattern(
    const LayerProto& layer) {
  const Region in = InputRegionOf(layer);
  const Region out = OutputRegionOf(layer);
  if (!model::RangeHasPadding(in.z) || model::RangeHasPadding(out.z) ||
      RangeIsSimple(PeriodOf(in.z))) {
    return;
  }
  const int32_t repeats = in.z.multiplier;
  if (repeats == 1) return;
  const int64_t m0 =
      ElementsPerZAlignment(OutputTypeOf(layer.name()).data_type());
  const int64_t u =
      model::ExactDivide<int64_t>(model::RangeValidSize(in.z), repeats);
  // The smallest number of repeats whose valid elements fill whole alignment groups. For m0 = 16
  // and u = 6 the least common multiple is 48, so r is 8. With 32 repeats k becomes 4, and 8
  // repeats stay in z; 20 repeats are no multiple of 8 and the layer is left alone.
  const int64_t r = std::lcm(m0, u) / u;
  if (repeats % r != 0) return;
  const auto k = static_cast<int32_t>(repeats / r);
  const int64_t bytes = model::RangeSize(in.z) * model::RangeSize(out.z) *
                        ParameterElementSizeOf(layer);
  if (bytes <= kReshapeThreshold) return;
  KORVEX_VLOG(5) << absl::StrFormat(
      "Reshaping internal padding layer %s: %s -> %s, required pattern repeat "
      "%d, divisor %d",
      layer.name(), model::RegionToString(in), model::RegionToString(out), r,
      k);
  const Region reshaped_in = MoveZIntoX(in, k);
  const Region reshaped_out = MoveZIntoX(out, k);
  const std::string& name = layer.name();
  // Builds the chain beside the old layer, each new layer reading the one before it. The old layer
  // serves as the insertion point for all three, so it is removed last, after its consumers have
  // moved to the second reshape.
  const LayerProto input_reshape = model::MakeReshapeLayerToRegion(
      MakeUniqueNameJoined(name, "input_reshape"), reshaped_in,
      name_graph().OnlyPredecessor(name));
  InsertLayerBefore(input_reshape, name);
  const LayerProto reshaped = model::MakeInternalPaddingLayer(
      MakeUniqueNameJoined(name, "reshaped"), reshaped_in, reshaped_out,
      layer.internal_padding().padding_type(), input_reshape.name());
  InsertLayerBefore(reshaped, name);
  const LayerProto output_reshape = model::MakeReshapeLayerToRegion(
      MakeUniqueNameJoined(name, "output_reshape"), out, reshaped.name());
  InsertLayerBefore(output_reshape, name);
  KORVEX_VLOG(5) << absl::StrFormat(
      "  new sequence: reshape %s -> padding %s -> reshape %s",
      model::RegionToString(reshaped_in), model::RegionToString(reshaped_out),
      model::RegionToString(out));
  RedirectAllConsumers(name, output_reshape.name());
  OutputRegion(output_reshape.name());
  RemoveLayer(name);
}

// Puts a region between input and output that takes the output range where the layer shrinks and
// the input range where it grows. For x 0-9 to 0-7 and y 0-4 to 0-7 the middle has x 0-7 and y
// 0-4, so the first new layer only shrinks and the second only grows.
void ActivationPaddingPostpass::SplitUnpadAndPad(const LayerProto& layer) {
  const Region in = InputRegionOf(layer);
  const Region out = OutputRegionOf(layer);
  bool grows = false;
  bool shrinks = false;
  Region middle = in;
  for (int d = 0; d < 4; ++d) {
    const model::Interval input = model::RangeHullInterval(in.range(d));
    const model::Interval output = model::RangeHullInterval(out.range(d));
    // Holds for equal bounds too, so a change of padding layout within the same bounds falls to
    // the first layer.
    if (model::IntervalContains(input, output)) middle.range(d) = out.range(d);
    // Two empty intervals may differ in their bounds, so they are matched separately.
    if ((input.empty() && output.empty()) || input == output) continue;
    if (model::IntervalContains(output, input)) {
      grows = true;
    } else {
      shrinks = true;
      // A shift such as 0-9 to 5-14 contains neither way and cannot be split into a shrinking and
      // a growing step.
      if (!model::IntervalContains(input, output)) {
        Fatal(absl::StrFormat(
            "Unsupported internal padding layer shapes: name %s, input %s, "
            "output %s",
            layer.name(), model::RegionToString(in),
            model::RegionToString(out)));
      }
    }
  }
  // A layer that goes one way only is already in the wanted form.
  if (!grows || !shrinks) return;
  const std::string& name = layer.name();
  const std::string& producer = name_graph().OnlyPredecessor(name);
  const LayerProto unpad = model::MakeInternalPaddingLayer(
      MakeUniqueNameJoined(name, "unpad_only"), in, middle,
      model::PADDING_TYPE_ANY, producer);
  const LayerProto pad = model::MakeInternalPaddingLayer(
      MakeUniqueNameJoined(name, "pad_only"), middle, out,
      model::PADDING_TYPE_ANY, unpad.name());
  KORVEX_VLOG(5) << absl::StrFormat(
      "Splitting internal padding layer: name %s, unpad %s (%s), pad %s (%s)",
      name, unpad.name(), model::RegionToString(middle), pad.name(),
      model::RegionToString(out));
  InsertLayerAfter(unpad, name);
  InsertLayerAfter(pad, unpad.name());
  RedirectAllConsumers(name, pad.name());
  RemoveLayer(name);
  SetRegion(unpad.name(), middle);
  SetRegion(pad.name(), out);
}

// Cuts z into up to three pieces, removes the padding of each on its own and joins the results in
// channel order. It applies when the output z is the input z with its padding taken out.
void ActivationPaddingPostpass::SplitZHorizontally(const LayerProto& layer) {
  const Region in = InputRegionOf(layer);
  const Region out = OutputRegionOf(layer);
  if (in.z.multiplier != 1) return;
  IndexRange unpadded = in.z;
  model::RangeRemovePadding(&unpadded);
  if (unpadded != out.z) return;
  KORVEX_VLOG(5) << absl::StrFormat(
      "Splitting internral padding's z input horizontally: %s, %s",
      layer.name(), model::IndexRangeToString(in.z));

  // A leading valid run, a kernel of runs of two fixed lengths, and the
  // rest from the first run of another length.
  const std::vector<IndexSegment>& segments = in.z.segments;
  IndexRange prefix, kernel, suffix;
  size_t next = 0;
  if (!segments.empty() && !segments.front().padding) {
    model::RangeAppendSegment(&prefix, segments.front());
    next = 1;
  }
  // Zero means that no run of that kind has been seen; the first one sets the length. Once a run
  // differs, everything after it goes to the suffix, even runs of the old length. Valid 48,
  // padding 16, valid 16, padding 16, valid 16, padding 16, valid 8, padding 8 gives a prefix of
  // 48, a kernel of the next five runs and a suffix of the last two.
  int64_t valid_run = 0;
  int64_t padding_run = 0;
  bool in_suffix = false;
  for (; next < segments.size(); ++next) {
    const IndexSegment& segment = segments[next];
    int64_t& run = segment.padding ? padding_run : valid_run;
    if (!in_suffix && run == 0) run = segment.size();
    if (!in_suffix && segment.size() == run) {
      model::RangeAppendSegment(&kernel, segment);
    } else {
      in_suffix = true;
      model::RangeAppendSegment(&suffix, segment);
    }
  }
  // Without a valid run behind the first padding there is no repetition to use.
  if (model::RangeValidSize(kernel) == 0) return;
  // Also stops a range that begins with padding: its prefix is empty, and valid_run is above zero
  // here.
  if (model::RangeSize(prefix) < valid_run) return;
  // The kernel starts with padding, so it borrows one valid run from the prefix to make each
  // period valid-then-padding. In the example the prefix shrinks to 32 and the kernel has six
  // runs. A prefix of exactly one run is used up and yields no piece.
  model::RangeDropBack(&prefix, valid_run);
  model::RangePrepend(&kernel, /*padding=*/false, valid_run);

  const int64_t e =
      ElementsPerZAlignment(OutputTypeOf(layer.name()).data_type());
  // Each piece becomes dense on its own, so its valid count must fill whole alignment groups
  // before the pieces are joined.
  auto whole_groups = [e](const IndexRange& range) {
    return model::RangeValidSize(range) % e == 0;
  };
  if ((!prefix.segments.empty() && !whole_groups(prefix)) ||
      !whole_groups(kernel) ||
      (!suffix.segments.empty() && !whole_groups(suffix))) {
    return;
  }
  // A kernel that ends with a valid run is no whole number of periods.
  if (!kernel.segments.back().padding) return;
  const size_t runs = kernel.segments.size();
  if (runs % 2 != 0 || kernel.segments.front().padding) {
    Fatal("kernel runs do not alternate");
  }
  for (const IndexSegment& segment : kernel.segments) {
    if (segment.size() != (segment.padding ? padding_run : valid_run)) {
      Fatal("kernel runs of another length");
    }
  }
  // Reduces the kernel to one period with a multiplier. In the example the period is 32 and the
  // size 96, so 64 channels are dropped and the multiplier is 3.
  const int64_t period = valid_run + padding_run;
  const int64_t periods =
      model::ExactDivide<int64_t>(model::RangeSize(kernel), period);
  model::RangeDropBack(&kernel, period * (periods - 1));
  kernel.multiplier = static_cast<int32_t>(periods);
  KORVEX_VLOG(5) << absl::StrFormat(
      "  Splitted layout: prefix %s, kernelng %s, suffix %s",
      model::IndexRangeToString(prefix), model::IndexRangeToString(kernel),
      model::IndexRangeToString(suffix));

  std::vector<std::string> pieces;
  if (!prefix.segments.empty()) {
    pieces.push_back(InsertZPiece(layer, prefix, "prefix_slice"));
  }
  // Made in every case, so `pieces` is never empty. The order of the pushes is the channel order
  // of the concatenation.
  pieces.push_back(InsertZPiece(layer, kernel, "kernel_slice"));
  if (!suffix.segments.empty()) {
    pieces.push_back(InsertZPiece(layer, suffix, "suffix_slice"));
  }
  const std::string& name = layer.name();
  // A lone piece already covers the whole output and needs no concatenation.
  if (pieces.size() == 1) {
    RedirectAllConsumers(name, pieces.front());
  } else {
    const LayerProto concat = model::MakeConcatenationLayer(
        MakeUniqueNameJoined(name, "concat"),
        model::ConcatenationLayerParameters::Z, pieces);
    InsertLayerBefore(concat, name);
    OutputRegion(concat.name());
    RedirectAllConsumers(name, concat.name());
    KORVEX_VLOG(5) << absl::StrFormat(
        "    Inserting concat %s: %s", concat.name(),
        RegionsOfLayersToString(*this, pieces, " "));
  }
  RemoveLayer(name);
}

// Adds a slice for the piece and, if the piece holds padding, a padding layer that removes it;
// returns the name of the last layer added. Both go before the original layer, which the caller
// removes once the pieces are joined.
std::string ActivationPaddingPostpass::InsertZPiece(const LayerProto& layer,
                                                    const IndexRange& piece,
                                                    const std::string& suffix) {
  const std::string& name = layer.name();
  const std::string& producer = name_graph().OnlyPredecessor(name);
  const Region& source = RegionOf(producer);
  // The slice output counts channels from 0, while the slice itself starts at the unshifted
  // position: a piece at 32-127 gives start 32, size 96 and an output z of 0-95.
  IndexRange shifted = piece;
  model::RangeShift(&shifted, -model::RangeFirst(piece));
  Region sliced = source;
  sliced.z = shifted;
  const LayerProto slice = model::MakeSliceLayer(
      MakeUniqueNameJoined(name, suffix), model::DIMENSION_MODE_Z,
      model::RangeFirst(piece), static_cast<int32_t>(model::RangeSize(piece)),
      producer);
  InsertLayerBefore(slice, name);
  SetRegion(slice.name(), sliced);
  KORVEX_VLOG(5) << absl::StrFormat("    Inserting slice %s: %s", slice.name(),
                                    model::RegionToString(sliced));
  if (!model::RangeHasPadding(piece)) return slice.name();

  Region unpadded = source;
  unpadded.z = shifted;
  model::RangeRemovePadding(&unpadded.z);
  // The output type comes from the layer being replaced, so its consumers still get that type. For
  // the example kernel, 96 channels become 48 dense ones.
  const LayerProto padding = model::MakeInternalPaddingLayerWithOutputType(
      MakeUniqueNameJoined(MakeUniqueNameJoined(name, suffix), "padding"),
      OutputTypeOf(name), sliced, unpadded,
      layer.internal_padding().padding_type(), slice.name());
  InsertLayerBefore(padding, name);
  SetRegion(padding.name(), unpadded);
  KORVEX_VLOG(5) << absl::StrFormat(
      "    Inserting internal padding %s: %s -> %s", padding.name(),
      model::RegionToString(sliced), model::RegionToString(unpadded));
  return padding.name();
}

}  // namespace korvex
