#ifndef KORVEX_CODEGEN_LAYERS_PARAMETERS_PARAMETER_LOADING_H_
#define KORVEX_CODEGEN_LAYERS_PARAMETERS_PARAMETER_LOADING_H_

// How the parameters of convolution, fully connected, sparse fully
// connected and rescaling layers reach each tile's wide memory: copied
// from the narrow-memory parameter cache, moved over the ring piece by
// cached piece to the tiles that consume them, or streamed from the host.
// The caller chooses the road and says, per tile and work item, where the
// data lies. Work items keep their list position: empty items are skipped
// without renumbering the others.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "codegen/core/model_code_generator.h"
#include "executable/parameter_caching_info.h"
#include "isa/instruction.pb.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/sync/sync_flag_access.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// Per tile and work-item position: where the item's cached parameters lie
// in narrow memory, the wide buffer that receives them, and what the move
// waits for.
using WorkItemNarrowSource =
    std::function<model::MemoryBuffer(const TileInfo&, int32_t item)>;
using WorkItemWideDestination =
    std::function<model::TensorMemoryBuffer(const TileInfo&, int32_t item)>;
using WorkItemWaits = std::function<std::vector<tiles::SyncFlagAccess>(
    const TileInfo&, int32_t item)>;

// One narrow-to-wide move per non-empty work item of every tile that
// shares its place in its group with a first-group tile holding output;
// returns the arrivals (flag 13 at the item's position) for the caller to
// apply. `reference` is the scale and bias buffer read before each z-out
// group; with `truncate_to_input` the wide buffer keeps no more z_in than
// the tile's input has. INTERNAL "Parameters must be cached in narrow
// memory" for a plan caching in wide memory and UNIMPLEMENTED "Not
// implemented yet" for a replicated layer, both before anything is
// emitted; a failed rows-per-block lookup is returned unchanged, a failed
// move is INTERNAL "Compiler internal error.". Rows of a source that are
// no whole number of blocks are fatal.
absl::StatusOr<tiles::SyncFlagDelta> LoadCachedParameters(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const WorkItemNarrowSource& narrow_source,
    const model::MemoryBufferBase& reference,
    const WorkItemWideDestination& wide_destination, const WorkItemWaits& waits,
    bool truncate_to_input);

// LoadCachedParameters for work item `item` of one first-group tile only,
// on that tile and its places in the other groups: the move of a tile's
// items one at a time, each between the operations of its neighbours.
absl::StatusOr<tiles::SyncFlagDelta> LoadCachedWorkItemParameters(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const TileInfo& first_group_tile, int32_t item,
    const WorkItemNarrowSource& narrow_source,
    const model::MemoryBufferBase& reference,
    const WorkItemWideDestination& wide_destination, const WorkItemWaits& waits,
    bool truncate_to_input);

// Whether the layer's output gives different tiles different ranges of
// output channels (z): its parameters then reach the tiles tile by tile.
bool OutputSplitsZ(const ModelCodeGenerator& context, const Layer& layer);

// One bit per tile id (row x columns + column) and one more, set for the
// tiles holding output.
std::vector<bool> TileOutputBitmap(const ModelCodeGenerator& context,
                                   const LayerTileInfo& tiles);

// Whether the layer's parameter array has more than one dimension: false
// for kinds without weights (an SFC layer: its row bitmap's source array);
// a weighted layer without its array is fatal.
bool HasMultiDimensionalParameters(const Layer& layer);

// The walk of a layer's parameter operand (its per-operand constants row)
// inside the work item's parameter buffer `buffer`: none for a layer of at
// most one input (the operation reads its first input); otherwise
// ParameterOperandWalk with the layer's ParameterOperandCount.
std::optional<tiles::RowAccessLoopNest> MakeParameterOperandLoopNest(
    const Layer& layer, const model::TensorMemoryBuffer& buffer, int32_t count);
// Operand row n - 1 of each block of n rows (n = `operands`, at least 1):
// in a double-buffered buffer a copy between that row of both halves
// (`count` times its bytes); the one row of a buffer of n rows; else every
// n-th row from row n - 1 on.
tiles::RowAccessLoopNest ParameterOperandWalk(
    const model::TensorMemoryBuffer& buffer, int32_t operands, int32_t count);

// One virtual channel per tile of the first thread that holds data; chips
// with the tile mesh only (fatal otherwise). More tiles than the channels
// can serve is the manager's FAILED_PRECONDITION "Not enough virtual
// channels to allocate %d VCs", returned unchanged; any other failed
// allocation is INTERNAL "Compiler internal error.".
absl::Status AllocateLayerVirtualChannels(ModelCodeGenerator& context,
                                          const LayerTileInfo& tile_info);

// `bound`, a binding of virtual channels for what `what` names (as "The
// parameters") of `layer`: with the channels taken by other sets of tiles,
// too many tiles for the rest (FAILED_PRECONDITION) leaves the layer to the
// CPU, a refusal naming it; any other status is returned unchanged.
absl::Status RefuseUnlessChannelsReach(const Layer& layer,
                                       absl::string_view what,
                                       absl::Status bound);

// The virtual channels the layer's parameter moves use, on mesh chips
// (fatal elsewhere): every channel to the tiles holding output for a
// layer cached in two or more pieces, else one. A failed allocation is
// INTERNAL "Compiler internal error.".
absl::Status AllocateParameterChannels(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles);

// The bytes of one ring line of the layer's parameter stream: a row of its
// packed layout (the first block record's for a sparse layer) in whole rows
// of parameter memory, at most what one line of the ring carries.
int32_t ParameterLineBytes(const ModelCodeGenerator& context,
                           const Layer& layer);

// The parameter rows one tile needs for `z` output channels: its z-out
// blocks' prologue and parameter rows of row-layout bytes, in whole rows
// of parameter memory (a sparse layer's blocks hold every column block's
// rows). Padded or fragmented layouts are fatal.
int32_t ParameterRowsForZ(const ModelCodeGenerator& context, const Layer& layer,
                          int32_t z);

// The layer's parameter stream: its DMA from the parameter area, then its
// transfer into the scalar core, unless the model's preload carries them.
// The DMA's and the transfer's failures are returned unchanged.
absl::Status StartParameterStream(ModelCodeGenerator& context,
                                  const Layer& layer);

// The streamed road for one tile: the rows the tile needs for its z range,
// from the scalar core's parameter memory onto the ring to that tile,
// double-buffered, each pass waiting for its row to be filled (nothing to
// wait for once every parameter is preloaded). `ring_flag` goes to the
// infeed unchanged. With `after_ring_sends` the infeed first waits until
// every ring send emitted so far (the scalar core's counter 5 counts their
// tokens) has finished, so that its lines reach the tiles' receive queue
// after those sends' lines. Returns the passes, by which the rows-filled and
// rows-sent counters (and the preload's row counter) advance. A failed
// infeed is INTERNAL "Compiler internal error.".
absl::StatusOr<int32_t> StreamTileParameters(ModelCodeGenerator& context,
                                             const Layer& layer,
                                             const TileInfo& tile,
                                             int32_t ring_flag,
                                             bool after_ring_sends = false);

// The layer's stream started, then every first-group tile holding output
// fed its rows and its infeed prepared for them. A failed start or
// preparation is INTERNAL "Compiler internal error."; a tile's failure is
// returned unchanged.
absl::Status LoadStreamedParameters(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles,
                                    int32_t ring_flag,
                                    bool after_ring_sends = false);

// The layer's cached pieces being taken in order: the piece in hand (its
// rows not yet taken) and how many pieces have been taken.
struct CachedRegionCursor {
  std::vector<executable::TileCachingRegion> pieces;
  executable::TileCachingRegion current;
  int32_t taken = 0;
};
// A cursor at the first piece (fatal for a layer without pieces).
CachedRegionCursor StartCachedRegion(
    const std::vector<executable::TileCachingRegion>& pieces);

// The ring transfers of cached rows: the move of a piece's rows to the
// consumer tiles on a ring channel (it answers the value the flag
// bookkeeping takes), and that bookkeeping.
struct CachedRowsToRing {
  std::function<absl::StatusOr<int32_t>(
      ModelCodeGenerator&, int32_t channel,
      const executable::TileCachingRegion& rows, const TileBitmap& consumers,
      isa::InstructionProto& instruction)>
      transfer;
  std::function<absl::Status(ModelCodeGenerator&, int32_t channel,
                             const executable::TileCachingRegion& rows,
                             const TileBitmap& consumers, int32_t value,
                             int32_t group)>
      advance;
};

// The cached rows a tile takes from the layer's pieces for `z` output
// channels: its rows per z-out block (the plan's, for that tile) for each
// z-out block of the layout. A failed lookup is returned unchanged.
absl::StatusOr<int64_t> CachedRowsForZ(const ModelCodeGenerator& context,
                                       const Layer& layer, const TileInfo& tile,
                                       int32_t z);

// Whether StreamCachedParametersOverRing uses the layer's cached pieces up
// exactly: the first group's tiles holding output take all their rows and
// no more. False without pieces or rows per block for a tile.
bool CachedPiecesFillTheRing(const ModelCodeGenerator& context,
                             const Layer& layer, const LayerTileInfo& tiles);

// The rows a tile needs for `z` output channels, taken from the cursor
// piece by piece, each piece's share one transfer in its own instruction
// group. INTERNAL "Parameters are not cached properly." when the pieces
// run out; the transfers' and the rows-per-block lookup's failures are
// returned unchanged.
absl::Status StreamCachedParameterRows(ModelCodeGenerator& context,
                                       const Layer& layer, const TileInfo& tile,
                                       int32_t channel, int32_t z,
                                       CachedRegionCursor& cursor,
                                       const CachedRowsToRing& ring);

// Whether StreamCachedParametersOverRing uses up the layer's cached pieces
// exactly: none laid out for in-place use nor empty, and together as many
// rows as the first group's tiles holding output take (for each, the plan's
// rows per z-out block times the tile's z-out blocks). False without an
// entry or with a tile the plan gives no rows per block.
bool CachedPiecesFitTheRing(const ModelCodeGenerator& context,
                            const Layer& layer, const LayerTileInfo& tiles);

// The layer's cached pieces over the ring to the first group's tiles
// holding output, on channel 0 or 1 (INTERNAL "Invalid channel for
// consumer id." otherwise). INTERNAL "Parameters are not cached properly."
// unless the pieces add up to exactly the rows taken; any failure of a
// tile's rows is INTERNAL "Compiler internal error.".
absl::Status StreamCachedParametersOverRing(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles,
                                            int32_t channel,
                                            const CachedRowsToRing& ring);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_PARAMETERS_PARAMETER_LOADING_H_
