#ifndef KORVEX_EXECUTABLE_PARAMETER_LAYOUT_DECISION_H_
#define KORVEX_EXECUTABLE_PARAMETER_LAYOUT_DECISION_H_

// How each layer's input depth is grouped in the parameter layout: a
// padded depth, the input elements of one memory cell and the cells of a
// cell group, and the divisor its operand types impose; for an
// interpolating layer, the tile boundaries that fall on exact source
// positions. The compiled-model information records one decision per layer
// that has one. Every failed check is a broken contract of the compile
// state (fatal).

#include <cstdint>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "config/chip_config.pb.h"
#include "model/graph/layer_graph.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::executable {

struct CellPacking {
  int32_t cells_per_group = 0;
  int32_t elements_per_cell = 0;
};

// Tile boundaries (last indices of the tiles' output boxes) whose source
// positions have no fraction.
struct ExactPositions {
  absl::flat_hash_set<int32_t> x;
  absl::flat_hash_set<int32_t> y;
};

struct ParameterLayoutDecision {
  std::optional<int32_t> padded_depth;
  std::optional<CellPacking> cell_packing;
  int32_t depth_divisor = 1;
  // IMAGE_INTERPOLATION only; the fields above are then not used.
  std::optional<ExactPositions> exact_positions;
};

using ParameterLayoutDecisions =
    absl::flat_hash_map<const Layer*, ParameterLayoutDecision>;

// One decision per layer of `graph` that has one.
ParameterLayoutDecisions DecideParameterLayout(
    const ChipConfig& config, const LayerGraph& graph,
    const tiles::ModelCompileState& state);

// None for a layer without 16-bit or floating-point data, an interpolation
// without exact positions, and any other layer whose depth needs neither
// padding, cell packing nor a divisor.
std::optional<ParameterLayoutDecision> DecideLayerParameterLayout(
    const ChipConfig& config, const Layer& layer,
    const tiles::ModelCompileState& state);

// The compile state's padded depth of a layer whose z-in tiling is not the
// untiled kind 1.
std::optional<int32_t> PaddedDepthForLayer(
    const Layer& layer, const tiles::ModelCompileState& state);
// For a layer in cell-group mode: the chip's cells per group, and the
// input elements of one cell.
std::optional<CellPacking> CellPackingForLayer(
    const ChipConfig& config, const Layer& layer,
    const tiles::ModelCompileState& state);
// From the chip's base value L (tile option 53) and the data types a and b
// of the two operands of a CONVOLUTION, FULLY_CONNECTED, SFC or
// MATRIX_MULTIPLY: L / 2 when either is a float type, L / 4 when both are
// 16-bit, L / 2 when one is, else L; 1 for other kinds.
int32_t DepthDivisorForLayer(const ChipConfig& config, const Layer& layer);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_PARAMETER_LAYOUT_DECISION_H_
