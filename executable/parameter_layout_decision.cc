#include "executable/parameter_layout_decision.h"

#include <string>

#include "absl/strings/str_format.h"
#include "model/layers/image_interpolation_layer.h"
#include "model/layers/layer_predicates.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::executable {
namespace {

namespace k = layer_kind;

// A data type the divisor rule knows: 0 to 5.
int32_t CheckedDataType(int32_t data_type) {
  if (data_type < 0 || data_type > 5) {
    Fatal(absl::StrFormat("Unexpected data type %d", data_type));
  }
  return data_type;
}

int32_t OutputDataType(const Layer& layer) {
  return layer.layer_proto().output_type().data_type();
}

int32_t ExactQuotient(int32_t value, int32_t divisor) {
  if (value % divisor != 0) {
    Fatal(absl::StrFormat("%d is not divisible by %d", value, divisor));
  }
  return value / divisor;
}

// Bytes of one element of the data a layer reads: its own for a source.
int32_t FirstInputElementBytes(const Layer& layer) {
  const Layer& source = layer.IsSourceKind() ? layer : *layer.inputs().at(0);
  return TypedArrayElementSize(OutputDataType(source));
}

std::optional<ParameterLayoutDecision> DecideInterpolation(
    const ChipConfig& config, const Layer& layer,
    const tiles::ModelCompileState& state) {
  ExactPositions positions;
  const auto* interpolation =
      dynamic_cast<const ImageInterpolationLayer*>(&layer);
  KORVEX_CHECK(interpolation != nullptr);
  if (SourceTypeIn3To5(layer) &&
      layer.layer_proto().image_interpolation().mode() ==
          model::ImageInterpolationLayerParameters::BILINEAR) {
    const int32_t fraction_bits = config.fixed_point().fraction_bits();
    if (fraction_bits != 16 && fraction_bits != 7) {
      Fatal(absl::StrFormat("Unsupported interpolation fraction bits %d",
                            fraction_bits));
    }
    const InterpolationAxis y_axis = interpolation->Axis(/*x_axis=*/false);
    const InterpolationAxis x_axis = interpolation->Axis(/*x_axis=*/true);
    for (const std::vector<TileInfo>& row : state.TileInfoOf(layer).rows) {
      for (const TileInfo& tile : row) {
        const model::TensorBox& box = tile.output_buffer.slice().box;
        const int32_t last_y = box.y.last;
        const int32_t last_x = box.x.last;
        if (ComputeInterpolationStep(fraction_bits, y_axis,
                                     static_cast<uint32_t>(last_y))
                .fraction == 0) {
          positions.y.insert(last_y);
        }
        if (ComputeInterpolationStep(fraction_bits, x_axis,
                                     static_cast<uint32_t>(last_x))
                .fraction == 0) {
          positions.x.insert(last_x);
        }
      }
    }
  }
  if (positions.x.empty() && positions.y.empty()) return std::nullopt;
  ParameterLayoutDecision decision;
  decision.exact_positions = std::move(positions);
  return decision;
}

}  // namespace

std::optional<int32_t> PaddedDepthForLayer(
    const Layer& layer, const tiles::ModelCompileState& state) {
  const tiles::ZInTilingInfo* tiling = state.ZInTiling(layer);
  if (tiling == nullptr || tiling->kind == 1) return std::nullopt;
  return state.ValueForLayer(layer);
}

std::optional<CellPacking> CellPackingForLayer(
    const ChipConfig& config, const Layer& layer,
    const tiles::ModelCompileState& state) {
  if (!state.IsFitterSelectedLayer(layer)) return std::nullopt;
  const TileArrayConfig& tiles = config.tile_config();
  CellPacking packing;
  packing.cells_per_group = tiles.cells_per_group();
  packing.elements_per_cell = ExactQuotient(tiles.element_group_bits() / 8,
                                            FirstInputElementBytes(layer));
  return packing;
}

int32_t DepthDivisorForLayer(const ChipConfig& config, const Layer& layer) {
  int32_t a = 0;
  int32_t b = 0;
  switch (layer.kind()) {
    case k::kConvolution:
    case k::kFullyConnected:
    case k::kSfc:
      a = CheckedDataType(OutputDataType(*layer.inputs().at(0)));
      b = CheckedDataType(layer.layer_proto().parameter_type().data_type());
      break;
    case k::kMatrixMultiply:
      a = CheckedDataType(OutputDataType(*layer.inputs().at(0)));
      b = CheckedDataType(OutputDataType(*layer.inputs().at(1)));
      break;
    default:
      return 1;
  }
  const int32_t base = config.tile_config().option_53();
  if (a > 2 || b > 2) return ExactQuotient(base, 2);
  if (a == 1 && b == 1) return ExactQuotient(base, 4);
  if (a == 1 || b == 1) return ExactQuotient(base, 2);
  return base;
}

std::optional<ParameterLayoutDecision> DecideLayerParameterLayout(
    const ChipConfig& config, const Layer& layer,
    const tiles::ModelCompileState& state) {
  if (!Has16BitOrFloatData(layer)) return std::nullopt;
  if (layer.kind() == k::kImageInterpolation) {
    return DecideInterpolation(config, layer, state);
  }
  ParameterLayoutDecision decision;
  decision.padded_depth = PaddedDepthForLayer(layer, state);
  decision.cell_packing = CellPackingForLayer(config, layer, state);
  decision.depth_divisor = DepthDivisorForLayer(config, layer);
  if (decision.cell_packing.has_value() &&
      ExactQuotient(decision.cell_packing->elements_per_cell,
                    decision.depth_divisor) < 1) {
    Fatal("A cell holds fewer elements than the depth divisor");
  }
  if (!decision.padded_depth.has_value() && decision.depth_divisor == 1 &&
      !decision.cell_packing.has_value()) {
    return std::nullopt;
  }
  return decision;
}

ParameterLayoutDecisions DecideParameterLayout(
    const ChipConfig& config, const LayerGraph& graph,
    const tiles::ModelCompileState& state) {
  ParameterLayoutDecisions decisions;
  for (const Layer* layer : graph.layers()) {
    std::optional<ParameterLayoutDecision> decision =
        DecideLayerParameterLayout(config, *layer, state);
    if (!decision.has_value()) continue;
    KORVEX_VLOG(3) << absl::StrFormat(
        "decision for layer %s (%s): ", layer->name(),
        LayerTypeToString(layer->kind()));
    decisions[layer] = std::move(*decision);
  }
  return decisions;
}

}  // namespace korvex::executable
