#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_OPERATION_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_OPERATION_H_

// The two instructions every fully connected tile code emits per work
// item, whatever road its parameters took: the load of the scale and bias
// values into the non-linear unit, and the tensor operation.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "emit/instruction_emitter.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/nests/loop_nest.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "loops/sync/sync_flag_access.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The walk of the layer's scale and bias rows in `source` (`loads` loads)
// and the non-linear unit's side of the load, its sync point on the
// scale/bias loop. A layer with neither a per-channel scale nor a bias
// array is fatal (the load needs a bias buffer).
struct ScaleBiasLoadNests {
  tiles::RowAccessLoopNest source;
  tiles::LoopNest unit;
};
ScaleBiasLoadNests MakeScaleBiasLoadNests(
    const ModelCodeGenerator& context, const Layer& layer,
    const model::TensorMemoryBuffer& source, int32_t loads);

// The wide side of one tile's parameter receive into `parameters` (the
// tile's first wide "parameter" buffer).
using ParameterReceiveNest = std::function<tiles::LoopNest(
    const TileInfo& tile, const model::TensorMemoryBuffer& parameters)>;

// Every first-group tile holding output receives its parameters from the
// ring into wide memory over `nest`, each pass once the operation (flag 1
// at bank 0) is `read_delta` away from where it stands (-1 for buffers the
// passes alternate between, 0 for one each pass overwrites), its sync
// point at the parameter loop; the instruction groups repeat it in every
// group. The arrivals (`counter` at bank 0) go to `delta`. `consumer`: the
// rows come from another tile's cache rather than the host's stream. On
// mesh chips the movement generator receives, named `name`, on the
// channels bound to each tile and its places in the other groups
// (allocated beforehand), and its arrivals go to `delta`. A tile holding
// output without a parameter buffer is fatal; the emitter's and the
// movement's failures are returned unchanged.
absl::Status ReceiveParametersFromRing(ModelCodeGenerator& context,
                                       const std::string& name,
                                       const LayerTileInfo& tiles,
                                       int32_t counter, bool consumer,
                                       int32_t read_delta,
                                       const ParameterReceiveNest& nest,
                                       tiles::SyncFlagDelta& delta);

// The load of work item `item`'s scale and bias values from `scale_bias`
// into the tile's non-linear unit, once its parameters have arrived
// (`counter` at flag index `arrival_index`, ZInBlockCount of `parameters`
// times after `pending` arrivals already counted for earlier work items)
// and the unit's previous
// values are consumed; instruction group 0 for (`tile`, `item`). Its
// arrivals (flag 12 at the item) go to `delta`; returns the operation's
// wait on them. The emitter's failure is returned unchanged.
absl::StatusOr<tiles::SyncFlagAccess> LoadWorkItemScaleBias(
    ModelCodeGenerator& context, const Layer& layer,
    const model::TensorMemoryBuffer& scale_bias, int32_t counter,
    int32_t arrival_index, int32_t pending, const emit::TileCoord& tile,
    int32_t item, const model::TensorMemoryBuffer& parameters, int32_t loads,
    tiles::SyncFlagDelta& delta);

// The tensor operation of one work item over `loops`: `input` times
// `parameters` into `output` (the tile's partial sums, when it has them,
// between), waiting on `waits`, on bank `item`; it goes into instruction
// group 1 for (`tile`, `item`). `mark` is the compute graph's layer mark.
// The emitter's failure is returned unchanged.
absl::Status EmitFullyConnectedOperation(
    ModelCodeGenerator& context, const Layer& layer,
    const tiles::TensorTraversalLoops& loops, int32_t mark,
    const model::MemoryBuffer& input,
    const model::TensorMemoryBuffer& parameters, const TileInfo& tile,
    const model::MemoryBuffer& output,
    const std::vector<tiles::SyncFlagAccess>& waits, int32_t item);

// The copies of every work item's rows, cached in place in its tile's
// narrow memory (CachedWorkItemParameterSource), into its parameter buffer
// (WorkItemParameterBuffer), each once the operation at the item's bank
// has read what the buffer held (ParameterReadWait, `read_delta`); the
// scale and bias rows of `scale_bias` come first. Returns their arrivals;
// LoadCachedParameters' failures are returned unchanged.
absl::StatusOr<tiles::SyncFlagDelta> CopyCachedWorkItemParameters(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const model::MemoryBufferBase& scale_bias, int32_t read_delta,
    bool truncate_to_input);

// The copy of work item `item`'s cached rows on `tile` (and its places in
// the other groups) alone, for a tile computing several items in turn: as
// CopyCachedWorkItemParameters, and once the tile's `previous` item's
// operation has finished, as the items share the tile's parameter buffer.
absl::StatusOr<tiles::SyncFlagDelta> CopyCachedWorkItemParametersInTurn(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const TileInfo& tile, int32_t item,
    const model::MemoryBufferBase& scale_bias, std::optional<int32_t> previous,
    bool truncate_to_input);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_OPERATION_H_
