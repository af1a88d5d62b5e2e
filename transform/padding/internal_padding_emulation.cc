// Sweep 4 of the internal padding rewriting: the choice, for each padding
// layer left, between dropping it, keeping it and one of the conversions.

#include <string>

#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/padding/activation_padding_postpass.h"
#include "transform/padding/region_forms.h"

namespace korvex {
namespace {

using model::LayerProto;
using model::Region;

// Unpadding by movement pays only above this many input-by-output bytes.
constexpr int64_t kUnpadThreshold = 65536;

// Counts padding as well, so it equals RegionValidElementCount just when the region has no
// padding.
int64_t ProductOfSizes(const Region& region) {
  int64_t product = 1;
  for (int d = 0; d < 4; ++d) product *= model::RangeSize(region.range(d));
  return product;
}

bool SameOutsideZ(const Region& a, const Region& b) {
  return a.x == b.x && a.y == b.y && a.batch == b.batch;
}

}  // namespace

// The tests run from the layers that need no work to the dearer cases, and the first match
// decides. Layers that differ in z alone may have any padding type here; a change of x, y or batch
// is accepted with PADDING_TYPE_ANY only.
void ActivationPaddingPostpass::EmulateInternalPadding(
    const LayerProto& layer) {
  const std::string& name = layer.name();
  const std::string producer = name_graph().OnlyPredecessor(name);
  LayerProtoOf(producer);
  const Region in =
      model::RegionFromProto(layer.internal_padding().input_region());
  const Region output = RegionOf(name);
  const model::InternalPaddingType type =
      layer.internal_padding().padding_type();
  KORVEX_VLOG(5) << absl::StrFormat(
      "Emulating internal padding %s: input %s, output %s, padding type %d",
      name, model::RegionToString(in), model::RegionToString(output), type);
  // Bounds alone are compared, so the producer may label other elements as padding than this layer
  // does.
  if (!model::RegionSameBounds(in, RegionOf(producer))) {
    Fatal(absl::StrFormat("\"%s\" reads %s from %s", name,
                          model::RegionToString(in),
                          model::RegionToString(RegionOf(producer))));
  }
  // Such a layer relabels elements and stays in the graph, like the pseudo padding that
  // ConvertToIdentityConvolution inserts.
  if (type == model::PADDING_TYPE_NONE) {
    if (!model::RegionSameBounds(in, output)) {
      Fatal(absl::StrFormat("\"%s\" changes bounds without a padding type",
                            name));
    }
    return;
  }
  // Equal regions leave nothing to do if there is no padding or its content does not matter. A z
  // of 64 with 60 valid channels is dropped for PADDING_TYPE_ANY, but goes on to the rescaling for
  // PADDING_TYPE_ZERO.
  if (in == output &&
      (ProductOfSizes(output) == model::RegionValidElementCount(output) ||
       type == model::PADDING_TYPE_ANY)) {
    RedirectAllConsumers(name, producer);
    RemoveLayer(name);
    return;
  }
  // From here on data may move but none is lost or added, so a slice or unpad below removes
  // padding only.
  if (model::RegionValidElementCount(in) !=
      model::RegionValidElementCount(output)) {
    Fatal(absl::StrFormat("input %s, output %s", model::RegionToString(in),
                          model::RegionToString(output)));
  }
  if (SameOutsideZ(in, output)) {
    // In-place padding that is interleaved in z fails this test and falls through to the later
    // branches.
    if (in == output && RangeIsSimple(output.z)) {
      ConvertToRescaling(layer);
    } else if (CanConvertToSlice(layer)) {
      ConvertToTmlSlice(layer);
    } else if (CanConvertToTmlUnpad(layer)) {
      ConvertToTmlUnpad(layer);
    } else if (const LayerProto& source = LayerProtoOf(producer);
               source.has_output_type() &&
               source.output_type().data_type() == model::FLOAT32) {
      // The rescaling can hand over its unwidened input type, so the convolution applies. Float
      // data from another kind of layer is padded by movement, which needs a simple output z.
      if (KindOf(source) == layer_kind::kRescaling) {
        ConvertToFp32IdentityConvolution(layer);
      } else {
        if (!RangeIsSimple(output.z)) {
          Fatal(absl::StrFormat("\"%s\" pads float data into %s", name,
                                model::RegionToString(output)));
        }
        ConvertToTmlPad(layer);
      }
    } else if (ConvertToReshapeConvReshape(layer).empty()) {
      // Reached when the reshaped form returns an empty name, as it does for an input z with
      // multiplier 1 or a padded output z.
      ConvertToIdentityConvolution(layer);
    }
    return;
  }
  if (type != model::PADDING_TYPE_ANY) {
    Fatal(absl::StrFormat("\"%s\" changes x, y or batch with padding type %d",
                          name, type));
  }
  if (in.z != output.z) {
    Fatal(absl::StrFormat("Layer %s: input %s, output %s", name,
                          model::RegionToString(in),
                          model::RegionToString(output)));
  }
  // Pure growth with arbitrary padding needs no values written, so the layer is kept.
  if (model::RegionContains(output, in)) return;
  if (!model::RegionContains(in, output)) {
    Fatal(absl::StrFormat("\"%s\" neither pads nor crops", name));
  }
  // What is left crops x, y or batch. Interleaved padding cannot be cut off by bounds, so it takes
  // the unpad step, which demands the dense form of the input as output.
  if (RangeIsSimple(in.z) && RangeIsSimple(in.x) && RangeIsSimple(in.y) &&
      RangeIsSimple(in.batch)) {
    ConvertToTmlSlice(layer);
  } else {
    ConvertToTmlUnpad(layer);
  }
}

// Accepts a cut at the back of z that falls on alignment groups. With 16 elements per group, 0-63
// to 0-31 passes if channels 0-31 match the output layout; an output of 0-39 fails, as 40 % 16 is
// 8.
bool ActivationPaddingPostpass::CanConvertToSlice(const LayerProto& layer) {
  const Region in =
      model::RegionFromProto(layer.internal_padding().input_region());
  const Region out =
      model::RegionFromProto(layer.internal_padding().output_region());
  KORVEX_VLOG(5) << absl::StrFormat(
      "Can convert to slice?: input %s, output %s", model::RegionToString(in),
      model::RegionToString(out));
  if (in.z.multiplier >= 2 ||
      model::RangeFirst(in.z) != model::RangeFirst(out.z)) {
    return false;
  }
  const int64_t e = ElementsPerZAlignment(
      OutputTypeOf(name_graph().OnlyPredecessor(layer.name())).data_type());
  if (model::RangeSize(in.z) % e != 0 || model::RangeSize(out.z) % e != 0) {
    return false;
  }
  // Makes sure that the count dropped below is at least 1.
  if (model::RangeLast(out.z) >= model::RangeLast(in.z)) return false;
  model::IndexRange kept = in.z;
  model::RangeDropBack(&kept, model::RangeLast(in.z) - model::RangeLast(out.z));
  return kept == out.z;
}

bool ActivationPaddingPostpass::CanConvertToTmlUnpad(const LayerProto& layer) {
  const Region in =
      model::RegionFromProto(layer.internal_padding().input_region());
  const Region out =
      model::RegionFromProto(layer.internal_padding().output_region());
  KORVEX_VLOG(5) << absl::StrFormat(
      "Can convert to TML's unpad?: input %s, output %s",
      model::RegionToString(in), model::RegionToString(out));
  const TileArrayConfig& tile = tile_config();
  if (!tile.narrow_to_narrow_variant()) return false;
  if (!RangeIsSimple(PeriodOf(in.z))) return false;
  if (out.z.multiplier != 1 || model::RangeHasPadding(out.z)) return false;
  // The brace conversion makes the multiplication run in 64 bits. With 4 bytes per cell and 128
  // cells, a group is 512 bytes.
  const int64_t group =
      int64_t{tile.wide_memory_bytes_per_cell()} * tile.cells_per_tile();
  if (group == 0) Fatal("tile configuration without wide cells");
  const int64_t wide = tile.wide_memory_bytes() / group;
  const int64_t extra = tile.extra_wide_memory_bytes() / group;
  // Half of the wide groups must hold the batch. With groups of 512 bytes, 524288 bytes and 32768
  // extra give 1024 + 64, so batches up to 544 pass.
  if ((wide + extra) / 2 < model::RangeSize(out.batch)) return false;
  // The comparison is strict: 512 x 128 channels of one byte make exactly 65536 and are refused.
  return model::RangeSize(in.z) * model::RangeSize(out.z) *
             ParameterElementSizeOf(layer) >
         kUnpadThreshold;
}

}  // namespace korvex
