/*
 * Rewrites INTERNAL_PADDING layers in four ordered sweeps over the working model. Run discards the
 * recorded regions and records them again layer by layer, so each sweep finds the region of the
 * layer it rewrites. Sweeps return nothing and report trouble through failure_, which Run checks
 * after each layer. ReplaceWith is the shared step for swapping one layer for another.
 */
#include "transform/padding/activation_padding_postpass.h"

#include <vector>

#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/data_type_width.h"
#include "support/check.h"

namespace korvex {
namespace {

using model::LayerProto;

}  // namespace

uint32_t InternalPaddingValue(model::InternalPaddingType type, bool is_float) {
  switch (type) {
    case model::PADDING_TYPE_ZERO:
    case model::PADDING_TYPE_ANY:
      return 0;
    case model::PADDING_TYPE_LOWEST:
      // As a 32-bit float 0xFF800000 is minus infinity; 0x80000000 is the lowest signed integer.
      return is_float ? 0xFF800000u : 0x80000000u;
    case model::PADDING_TYPE_HIGHEST:
      return is_float ? 0x7F800000u : 0x7FFFFFFFu;
    default:
      Fatal(absl::StrFormat("no padding value for padding type %d", type));
  }
}

absl::Status ActivationPaddingPostpass::Run() {
  for (const std::string& name : order()) EraseRegion(name);
  using Sweep = void (ActivationPaddingPostpass::*)(const LayerProto&);
  for (Sweep sweep : {&ActivationPaddingPostpass::ReshapeRepeatedZPattern,
                      &ActivationPaddingPostpass::SplitUnpadAndPad,
                      &ActivationPaddingPostpass::SplitZHorizontally,
                      &ActivationPaddingPostpass::EmulateInternalPadding}) {
    // Layers a sweep makes are first seen by the next one.
    const std::vector<std::string> names = order();
    // The names are a snapshot, so inserting or removing layers does not disturb the loop.
    for (const std::string& name : names) {
      OutputRegion(name);
      // A copy: the sweep may remove the layer.
      const LayerProto layer = LayerProtoOf(name);
      if (KindOf(layer) == layer_kind::kInternalPadding) (this->*sweep)(layer);
      if (!failure_.ok()) return failure_;
    }
  }
  return absl::OkStatus();
}

void ActivationPaddingPostpass::RedirectAllConsumers(
    const std::string& old_name, const std::string& new_name) {
  // Copied before redirecting, which changes the successor lists.
  const std::vector<std::string> consumers = name_graph().Successors(old_name);
  RedirectConsumers(old_name, new_name, consumers, /*first_only=*/true);
}

int32_t ActivationPaddingPostpass::ParameterElementSizeOf(
    const LayerProto& layer) const {
  if (!layer.has_parameter_type()) return 1;
  return DataTypeByteWidth(layer.parameter_type().data_type());
}

std::string ActivationPaddingPostpass::ReplaceWith(
    const LayerProto& layer, const LayerProto& replacement) {
  // The order matters: the replacement must exist before consumers can read it, and the old layer
  // goes once they have moved.
  InsertLayerAfter(replacement, layer.name());
  RedirectAllConsumers(layer.name(), replacement.name());
  RemoveLayer(layer.name());
  OutputRegion(replacement.name());
  return replacement.name();
}

}  // namespace korvex
