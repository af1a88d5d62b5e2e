#ifndef KORVEX_CODEGEN_TRANSFERS_SCALE_BIAS_STREAMS_H_
#define KORVEX_CODEGEN_TRANSFERS_SCALE_BIAS_STREAMS_H_

// The non-linear unit of each tile finishes a rescaling layer's arithmetic
// and must first be loaded with the per-channel scales and biases: one
// wide-memory-to-unit stream per work item of every tile holding output,
// read from the tile's wide buffer or, with the layer's parameters cached
// in place, from its cached rows.

#include <cstdint>
#include <functional>
#include <vector>

#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flag_access.h"
#include "loops/sync/sync_flags.h"
#include "memory/buffer_kinds.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Which streams the parameters hold: scale, a middle stream the unit
// skips, bias (scale or bias at least).
struct ScaleBiasStreams {
  bool scale = false;
  bool middle = false;
  bool bias = false;
};

// A work item of a tile: its row, column and place in the tile's list.
using WorkItem = tiles::TileBankKey;
using WorkItemReferences =
    std::function<std::vector<tiles::SyncFlagRef>(const WorkItem&)>;
// The parameter rows of one work item of the tile.
using WorkItemRows = std::function<int32_t(const TileInfo&)>;

// One stream per non-empty work item of every chip tile holding output
// (items keep their list position as sync index, group tag and counter
// sub-unit; empty ones are skipped), `length` x unit_width bytes per
// parameter row, waiting for and signalling the caller's references. The
// result is the advance of counter 12 the streams make, for the caller to
// apply. INTERNAL "Memory region must be in-place-use." for cached
// parameters whose region is not in place, INTERNAL "Compiler internal
// error." for a failed stream. Neither scale nor bias, a tile without its
// wide buffer and an unset callback are fatal.
absl::StatusOr<tiles::SyncFlagDelta> EmitScaleBiasToNlu(
    ModelCodeGenerator& context, const Layer& layer,
    WideMemoryBufferKind wide_kind, const ScaleBiasStreams& streams,
    int32_t length, const WorkItemReferences& read_references,
    const WorkItemReferences& write_references, const LayerTileInfo& tile_info,
    const WorkItemRows& rows_of_item);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_SCALE_BIAS_STREAMS_H_
