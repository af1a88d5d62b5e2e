#ifndef KORVEX_CODEGEN_LAYERS_IO_OUTPUT_TRANSFERS_H_
#define KORVEX_CODEGEN_LAYERS_IO_OUTPUT_TRANSFERS_H_

// The last step of an OUTPUT or OUTPUT_SHARD layer: the tiles' data to the
// output area in off-chip memory, once per tile group (batch index). When
// the shard's bounds and every tile's piece are whole multiples of the
// output alignment (the group road's), each group's data goes out
// directly; otherwise the unaligned ends are staged in scalar memory.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The output alignment in bytes (a power of two; fatal otherwise).
int32_t OutputAlignment(const ModelCodeGenerator& context);

// Whether the aligned road applies: the shard's start (and, unless it is
// the last shard, its end) and every tile's piece up to the one holding
// the output's last position are whole multiples of the alignment.
bool OutputUsesAlignedRelayout(const ModelCodeGenerator& context,
                               const Layer& layer, const LayerTileInfo& tiles);

// The aligned road: per tile group a program of its own, the output
// address (its table entry, 3 for an output nothing consumes, else 4 the
// scratch base; plus the aligned start of the shard), and the group's
// pieces to it. When the first tile keeps a "merge_output_buffer", every
// tile's piece is first moved into its share there ("::relayout") and a
// fence lets the moves land; when it keeps an "output_double_buffer", the
// first group's copies put each share (without its z padding, when the
// tile keeps an "output_no_padding_slice") into the halves the way out
// sends ("::relayout::remove_z_padding"). A layer whose result stays in
// wide memory sends its "partial_sum" rows instead. A failed initial wait
// or address set-up is INTERNAL "Compiler internal error."; the failures
// of the moves, the fence, the copies and the transfers are returned
// unchanged.
absl::Status EmitOutputRelayoutTransfers(ModelCodeGenerator& context,
                                         const std::string& output_name,
                                         int32_t table_kind, int32_t start,
                                         const LayerTileInfo& tiles,
                                         const Layer& layer);

// "%s_shard_%d_batch_%d": the staging buffer of the output's bytes around
// `offset` for one batch index, shared by the shards that meet there.
std::string ShardStagingName(const std::string& output_name, int32_t offset,
                             int32_t batch);

// The staged road: a fence; a shard's unaligned end (unless it is the
// output's last shard) and unaligned start staged per batch index in
// scalar memory under ShardStagingName, unless a neighbouring shard
// already staged them; the layer's buffer of every free row; then per
// tile group a program with the group's pieces and the staged ends to the
// output, from the wide "partial_sum" rows for a layer whose result stays
// in wide memory. The staging buffers live until the output's last shard.
// Failed
// reservations and transfers are returned unchanged, a failed address
// set-up is INTERNAL "Compiler internal error.".
absl::Status EmitStagedShardTransfers(ModelCodeGenerator& context,
                                      const std::string& output_name,
                                      int32_t table_kind,
                                      const LayerTileInfo& tiles,
                                      const Layer& layer);

// The output's buffer `buffer` sent to its address for batch `batch`
// (table `table_kind`), padded with zeros to a whole multiple of the
// output alignment; inside a loop of layers at this pass's part. Returns
// the buffer's rows. The address arithmetic's and the transfer's failures
// are returned unchanged. Padding that is no whole number of host words is
// fatal.
absl::StatusOr<int32_t> EmitOutputPaddingTransfer(
    ModelCodeGenerator& context, const Layer& layer, int32_t table_kind,
    const model::ScalarMemoryBuffer& buffer, int32_t batch);

// The output transfers of a layer, then a layer barrier (its failure
// INTERNAL "Compiler internal error."). Inside a loop of layers the
// output's address advances by the pass times the layer's bytes per pass
// (the loop's output stride when set, else the layer's output bytes; fatal
// from 2^16 on).
absl::Status EmitShardBatchTransfers(ModelCodeGenerator& context,
                                     const Layer& layer,
                                     const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_OUTPUT_TRANSFERS_H_
