/*
 * Loads a layer's activation polynomial into the tiles that hold its output. One coefficient
 * instruction is built, then registered in the context's instruction groups per tile and thread; a
 * fence goes into the current program, and flushing the groups places the loads behind it. The
 * caller needs a current program open beforehand.
 */
#include "codegen/core/spline_coefficients.h"

#include <optional>

#include "codegen/core/instruction_group_flush.h"
#include "isa/instruction.pb.h"
#include "model/layers/layer_evaluator.h"
#include "model/splines/piecewise_polynomial.h"
#include "program/instruction_groups.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The activation's polynomial from the layer's output stage, which must
// have been recorded.
std::optional<model::PiecewisePolynomial> ActivationPolynomial(
    const Layer& layer) {
  const LayerEvaluator evaluator =
      layer.evaluator_ready() ? layer.evaluator() : layer.MakeEvaluator();
  // Checked before the function is read, since a missing record is a broken precondition, while a
  // record without a function is an ordinary nullopt.
  KORVEX_CHECK(evaluator.has_record());
  if (!evaluator.with_function()) return std::nullopt;
  return evaluator.function().polynomial;
}

}  // namespace

absl::Status EmitSplineCoefficients(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles) {
  const TileArrayConfig& grid = context.config().tile_config();
  isa::InstructionProto instruction;
  // Built once, ahead of the loops, because the same instruction serves each entry: four tiles
  // with two threads give eight copies.
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().SplineCoefficients(
      "", ActivationPolynomial(layer), instruction));
  for (int32_t row = 0; row < grid.tile_rows(); ++row) {
    for (int32_t column = 0; column < grid.tile_columns(); ++column) {
      const TileInfo& tile = tiles.rows.at(row).at(column);
      if (model::Volume(tile.output_buffer.slice().box) == 0) continue;
      for (int32_t unit = 0; unit < grid.threads_per_tile(); ++unit) {
        context.instruction_groups().Add(
            0, program::GroupTag{{row, column}, unit}, instruction);
      }
    }
  }
  emit::CodeGenerator* tile_generator =
      KORVEX_CHECK_NOTNULL(context.tile_code_generator());
  // The wait is written before the flush so that it precedes the loads; mask 1 has just bit 0 set,
  // which selects pipeline 0.
  const absl::Status waited = tile_generator->WaitSyncFlagDifferenceWithFence(
      layer.name(), /*pipeline_mask=*/1, context.current_program());
  if (!waited.ok()) return InternalErrorUnlessOk(waited);
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
