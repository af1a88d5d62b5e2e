#ifndef KORVEX_CODEGEN_LAYERS_PARAMETERS_CACHED_PARAMETER_TRANSFERS_H_
#define KORVEX_CODEGEN_LAYERS_PARAMETERS_CACHED_PARAMETER_TRANSFERS_H_

// A layer whose parameters are cached on chip keeps a share of them in
// some tiles' memory; each such tile receives its share from the ring, the
// network that carries the parameter stream, into the rows of its cached
// region.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "executable/parameter_caching_info.h"
#include "isa/instruction.pb.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// How an in-place region of `rows` rows holds its parameters: `blocks`
// equal blocks of `operands` parameter-operand rows and `compute_rows`
// compute rows each. A row count the block does not divide is fatal.
struct InPlaceRowSplit {
  int32_t operands = 0;
  int32_t compute_rows = 0;
  int32_t blocks = 0;
};
InPlaceRowSplit SplitInPlaceRows(int32_t rows, int32_t operands,
                                 int32_t compute_rows);

// A new program that starts with the DMA of `bytes` parameter bytes from
// the start of the parameter area, named after `name`, and the scalar
// core's transfer of them into its parameter memory. A DMA failure is
// INTERNAL "Compiler internal error."; the transfer's is returned
// unchanged.
absl::Status EmitCachedParameterBlock(ModelCodeGenerator& context,
                                      const std::string& name, int32_t bytes);

// The ring transfer of the layer's parameters into one cached region, on
// the region's tile. With the cache in wide memory the tile receives the
// region's rows (an in-place region laid out as its code reads it: the
// parameter-operand rows of every block first, then the compute rows), and
// the context's mirror takes the receive's counter advances. With the
// cache in narrow memory (chips with the tile mesh) the region's tile, or
// that tile of every thread for a region used in place, takes its rows off
// the ring on the channels bound to exactly those tiles
// (FAILED_PRECONDITION when none is). The movement generator's and the
// emitter's failures are returned unchanged; a plan without caching info
// is fatal.
absl::Status EmitRingToNarrowTransfers(
    ModelCodeGenerator& context, const Layer& layer,
    const executable::TileCachingRegion& region);

// The ring tokens a send of cached rows produces, whose ring-token point
// lies outside its loops: one per send, however many rows it moves. The
// holding tile's token flag and the global counter that mirrors it advance
// by this much, so later sends and barriers wait for what is signalled.
int32_t RingTokensOfSend(const tiles::LoopNest& nest);

// The rows of one cached piece, from the tile holding them over the ring
// to the consumer tiles, on `channel` (0 or 1: the ring-token flag 17 or
// 18 of the holding tile paces it). With the cache in wide memory the
// rows go out one after the other; with the cache in narrow memory (chips
// with the tile mesh) they go out of narrow memory on the channels bound to
// exactly the consumers (FAILED_PRECONDITION when none is). Answers the ring
// tokens the send produces (RingTokensOfSend); a plan without caching info
// is fatal. The emitter's failures are returned unchanged.
absl::StatusOr<int32_t> EmitToRingTransfers(
    ModelCodeGenerator& context, int32_t channel,
    const executable::TileCachingRegion& rows, const TileBitmap& consumers,
    isa::InstructionProto& instruction);

// The virtual channels bound to exactly the tiles of `tiles` (a single
// tile also takes the unbound channel); none is FAILED_PRECONDITION, for
// the caller to bind them first.
absl::StatusOr<std::vector<int32_t>> ChannelsBoundToTiles(
    ModelCodeGenerator& context, const emit::TileSet& tiles);

// The waits of a send of cached rows out of `holder`'s narrow memory
// (chips with the tile mesh): `paced`, and on channel 1 also the ring
// tokens the holder has been given on flag 17 so far. A scalar-core infeed
// gives them to every tile it names, and may have fed these consumers on
// the same virtual channel: a holder it named sends after its lines.
std::vector<emit::SyncFlagAccess> NarrowSendConditions(
    const ModelCodeGenerator& context, const TileCoord& holder,
    const emit::SyncFlagAccess& paced);

// The ring road of cached rows: EmitToRingTransfers, then the scalar
// core's token bookkeeping of the channel (UpdateScalarCoreSync in the
// caching info's mode, its increment filed under the next group).
CachedRowsToRing CachedRowsOverTheRing();

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_PARAMETERS_CACHED_PARAMETER_TRANSFERS_H_
