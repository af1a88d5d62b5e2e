/*
 * Turns one layer into instructions by appending to the context's list of programs, where the last
 * one is the program being written. GenerateLayerCode drives the order: loop header, new program,
 * prologue, the kind's generator, argument copy, epilogues, and last the waits for infeeds.
 * RunKindGenerator picks the generator from the table, and FinishLayerCode decides whether a
 * barrier closes the layer. Each step relies on what the earlier ones left in the context, so
 * moving one changes where its instructions land.
 */
#include "codegen/model/layer_dispatch.h"

#include <cstdio>
#include <optional>

#include "absl/strings/str_format.h"
#include "codegen/core/fences.h"
#include "codegen/core/infeed_order.h"
#include "codegen/core/layer_prologue.h"
#include "codegen/model/argument_copy.h"
#include "codegen/model/layer_loop_code.h"
#include "model/graph/movement_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/reduction_layer.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/logging.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

bool IsOutputKind(const Layer& layer) {
  return layer.kind() == k::kOutput || layer.kind() == k::kOutputShard;
}

// The one line that keeps a kind generator's dropped status.
void ReportGeneratorFailure(const Layer& layer, const absl::Status& status) {
  absl::FPrintF(stderr, "%s: %s with layer name %s, layer type %s\n",
                absl::StatusCodeToString(status.code()),
                MessageWithReason(status), layer.name(),
                LayerTypeToString(layer.kind()));
}

}  // namespace

// Stops at the first empty box found; a grid without tiles gives false.
bool LeavesSomeTileEmpty(const LayerTileInfo& tiles) {
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (tile.output_buffer.slice().box.empty()) return true;
    }
  }
  return false;
}

absl::Status RunKindGenerator(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tiles,
                              const LayerGeneratorTable& table) {
  if (layer.kind() == k::kReduction) {
    const auto* reduction = dynamic_cast<const ReductionLayer*>(&layer);
    // The null test comes first, so a layer that fails the cast is refused here and its accessors
    // are not called.
    if (reduction == nullptr || !reduction->reduces_z() ||
        reduction->reduces_y() || reduction->reduces_x()) {
      return absl::UnimplementedError("Unsupported reduction layer config");
    }
  }
  // The lookup kind can differ from the layer's own: a VECTOR with recorded graphs is looked up as
  // TENSOR_MOVEMENT. The error below still names the layer's own kind.
  const LayerGeneratorEntry* entry = table.Find(GeneratorKind(context, layer));
  if (entry == nullptr) {
    return absl::UnimplementedError(absl::StrFormat(
        "Unsupported layer %s.", LayerTypeToString(layer.kind())));
  }
  return entry->generate(context, layer, tiles);
}

absl::Status GenerateLayerCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tiles,
                               const LayerLoops& loops,
                               const std::vector<Layer*>& /*outputs*/,
                               const LayerGeneratorTable& table) {
  KORVEX_VLOG(10) << "Generate Code for " << layer.ToString()
                  << layer.ShapesToString();
  KORVEX_VLOG(10) << PrintLayerTileInfo(layer, tiles);
  // Returns before anything is emitted, so such a padding adds no program and no entry in
  // layer_programs.
  if (InternalPaddingKeepsBounds(layer)) return absl::OkStatus();

  if (loops.IsHeader(&layer)) {
    // The barrier has to go into the program still open; StartLayerLoop adds the loop's programs
    // after it. The short-circuit keeps that order and starts no loop once the barrier has failed.
    if (!EmitLayerBarrier(context).ok() ||
        !StartLayerLoop(context, loops, layer, table.operations).ok()) {
      return CompilerInternalError();
    }
  }

  const bool fed_by_scalar = IsFedByControlOrScalarLayer(layer);
  std::optional<int32_t> own_program;
  if (!(IsOutputKind(layer) && fed_by_scalar)) {
    // The size before the append is the new program's index: with 3 programs present, the layer
    // gets index 3. The index is kept because later steps may append programs, after which the
    // last one need not be this layer's.
    own_program = static_cast<int32_t>(context.programs().size());
    context.layer_programs()[&layer] = *own_program;
    context.programs().emplace_back();
  }
  if (!PrepareLayerCode(context, layer, tiles).ok()) {
    return CompilerInternalError();
  }

  absl::Status generated;
  {
    // What the layer's generator finds too large for the chip names it.
    ScopedErrorLayer in_layer(layer.name());
    generated = RunKindGenerator(context, layer, tiles, table);
  }
  // A layer its generator refuses goes back to the compile as refused.
  if (IsLayerRefusal(generated)) return generated;
  // Tested after the refusal, which would otherwise be reported and wrapped as an internal error.
  // The wrapped status keeps the generator's failure as its reason.
  if (!generated.ok()) {
    ReportGeneratorFailure(layer, generated);
    return CompilerInternalError(generated);
  }

  if (layer.kind() != k::kInternalPadding && !fed_by_scalar &&
      FeedsControlOrScalarConsumer(layer)) {
    if (!GenerateArgumentCopyCode(context, layer, tiles).ok()) {
      return CompilerInternalError();
    }
  }
  if (!FinishLayerCode(context, layer, tiles).ok()) {
    return CompilerInternalError();
  }
  // The loop's epilogue comes after the layer's own epilogue, so a barrier from FinishLayerCode
  // precedes it.
  if (loops.InLoop(&layer) &&
      !FinishLayerInLoop(context, loops, layer, tiles, table.operations).ok()) {
    return CompilerInternalError();
  }
  // Its tiles' ring sends must not overtake the infeeds before them into
  // the same receive queues.
  if (own_program.has_value() &&
      !WaitForInfeedsBeforeRingSends(context, *own_program).ok()) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

absl::Status FinishLayerCode(ModelCodeGenerator& context, const Layer& layer,
                             const LayerTileInfo& tiles) {
  const bool any_consumer =
      context.compiler_options().use_flexible_partitioner();
  // Tile contents do not depend on the consumer, so the first consumer that qualifies settles the
  // answer and at most one barrier is emitted. A layer without consumers gets none, even with an
  // empty tile.
  for (const Layer* consumer : layer.outputs()) {
    if (any_consumer && layer.kind() == k::kTensorMovement) {
      return absl::OkStatus();
    }
    if (!any_consumer && consumer->kind() != k::kConcatenation) continue;
    if (LeavesSomeTileEmpty(tiles)) {
      return OkOrInternalError(EmitLayerBarrier(context).ok());
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
