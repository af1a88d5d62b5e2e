// Layers whose result depends on what padding elements hold: an L2
// NORMALIZATION or a REDUCTION over z reads the padding of z, a RESCALING
// with a reciprocal function the padding of any dimension. Each gets a
// padding layer in front that fills the padding with the value its
// operation ignores.

#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/padding/activation_padding.h"
#include "transform/padding/region_forms.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::InternalPaddingType;
using model::LayerProto;
using model::Region;

bool ReducesOverZ(const LayerProto& layer) {
  for (int dimension : layer.reduction().dimensions()) {
    if (dimension == model::ReductionLayerParameters::Z) return true;
  }
  return false;
}

bool IsL2Normalization(const LayerProto& layer) {
  return layer.normalization().normalization_type().has_l2_normalization();
}

// The value padding must hold for the layer, none when the layer does not
// care, or an error for a layer the back end cannot feed padding.
absl::StatusOr<std::optional<InternalPaddingType>> SensitivePaddingType(
    const LayerProto& layer) {
  switch (KindOf(layer)) {
    case k::kReduction:
      switch (layer.reduction().op()) {
        case model::ReductionLayerParameters::SUM:
        case model::ReductionLayerParameters::MEAN:
          return model::PADDING_TYPE_ZERO;
        case model::ReductionLayerParameters::MAX:
          return model::PADDING_TYPE_LOWEST;
        case model::ReductionLayerParameters::MIN:
          return model::PADDING_TYPE_HIGHEST;
        default:
          Fatal(absl::StrFormat("reduction \"%s\" of operation %d",
                                layer.name(), layer.reduction().op()));
      }
    case k::kNormalization:
      if (IsL2Normalization(layer)) return model::PADDING_TYPE_ZERO;
      return std::nullopt;
    case k::kRescaling: {
      const int activation = layer.actv_function();
      if (activation == model::RECIPROCAL ||
          activation == model::RECIPROCAL_SQRT) {
        return absl::UnimplementedError(absl::StrFormat(
            "Layer %s: a rescaling with a reciprocal activation cannot read "
            "a padded input.",
            layer.name()));
      }
      const model::FlexibleActivationFunctionProto& function =
          layer.rescaling().activation_function();
      if (layer.rescaling().has_activation_function() &&
          (function.has_reciprocal_sqrt() || function.has_reciprocal())) {
        return model::PADDING_TYPE_HIGHEST;
      }
      return std::nullopt;
    }
    default:
      Fatal(absl::StrFormat("\"%s\" is not padding-sensitive", layer.name()));
  }
}

}  // namespace

absl::Status ActivationPadding::GuardPaddingSensitiveLayers() {
  const std::vector<std::string> names = name_graph().TopologicalOrder();
  for (const std::string& name : names) {
    const LayerProto& layer = LayerProtoOf(name);
    const LayerType kind = KindOf(layer);
    if (kind != k::kNormalization && kind != k::kRescaling &&
        kind != k::kReduction) {
      continue;
    }
    const std::string& producer = name_graph().OnlyPredecessor(name);
    const Region& input = RegionOf(producer);
    bool sensitive = false;
    const char* what = "";
    if (kind == k::kNormalization) {
      sensitive = model::RangeHasPadding(input.z) && IsL2Normalization(layer);
      what = "Normalization";
    } else if (kind == k::kRescaling) {
      sensitive = model::RegionHasPadding(input);
      what = "Rescaling";
    } else {
      sensitive = model::RangeHasPadding(input.z) && ReducesOverZ(layer);
      what = "Reduction";
    }
    if (!sensitive) continue;
    KORVEX_VLOG(5) << absl::StrFormat("  %s layer %s: input %s, input shape %s",
                                      what, name, producer,
                                      model::RegionToString(input));
    absl::Status status = IsolatePaddingSensitiveLayer(name, 0);
    if (!status.ok()) return status;
  }
  return absl::OkStatus();
}

absl::Status ActivationPadding::IsolatePaddingSensitiveLayer(
    const std::string& name, int input) {
  absl::StatusOr<std::optional<InternalPaddingType>> type =
      SensitivePaddingType(LayerProtoOf(name));
  if (!type.ok()) return type.status();
  if (!type->has_value()) return absl::OkStatus();
  const std::string producer = name_graph().Predecessors(name).at(input);
  const Region region = RegionOf(producer);
  const LayerProto& padding = LayerProtoOf(producer);
  if (KindOf(padding) == k::kInternalPadding &&
      name_graph().Successors(producer).size() == 1) {
    MutableLayerProtoOf(producer).mutable_internal_padding()->set_padding_type(
        **type);
    return absl::OkStatus();
  }
  const std::string inserted =
      InsertPaddingLayer(producer, DenseZ(region), **type, {name});
  ComputeRegion(inserted);
  // A normalization or rescaling passes its input's layout on, and its own
  // Region and its consumers were given that layout. Dense z padded again
  // gives it back unless padding stood in front or between valid runs (as
  // a concatenation of unaligned inputs leaves it): then the padding layer
  // keeps the layout and only fills its padding.
  Region written = RegionOf(inserted);
  Region given = region;
  if (KindOf(LayerProtoOf(name)) != k::kReduction &&
      model::RegionShiftToOrigin(&written) !=
          model::RegionShiftToOrigin(&given)) {
    *MutableLayerProtoOf(inserted)
         .mutable_internal_padding()
         ->mutable_output_region() = model::RegionToProto(region);
    SetRegion(inserted, region);
  }
  return absl::OkStatus();
}

}  // namespace korvex
