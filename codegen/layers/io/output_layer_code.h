#ifndef KORVEX_CODEGEN_LAYERS_IO_OUTPUT_LAYER_CODE_H_
#define KORVEX_CODEGEN_LAYERS_IO_OUTPUT_LAYER_CODE_H_

// The code that moves a model output (OUTPUT, OUTPUT_SHARD) to the host
// buffer whose address the runtime puts in the output's register pairs.
// Two roads: the tile road builds one small transfer graph per tile for
// the way out (narrow memory, the tile's ring staging rows, the host side),
// schedules it and ends in host DMAs named "<layer>::output_layer"; the
// scalar road sends outputs produced in scalar memory from there, and
// hands shards and single-batch outputs to the output transfers of model
// code generation.

#include <cstdint>
#include <functional>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The tile road is taken for an OUTPUT not fed by a control or scalar
// layer when the flexible partitioner is on or its batch holds two or more
// elements.
bool TakesTileOutputRoad(const ModelCodeGenerator& context, const Layer& layer);

// The roads built: the tile road, and the scalar road for outputs of a
// TOP_K, MULTINOMIAL or SCALAR_OP (sent from its scalar output buffer)
// and for tile-produced outputs kept in narrow memory within the reach of
// the ring road's narrow stream; one with a double buffer or a merge
// buffer only where its pieces take the aligned road (the one that lays
// them out), the merge's moves can reach its tiles and, for the double
// buffer, the chip has the staged narrow-to-narrow copies.
bool OutputCodeCovers(const ModelCodeGenerator& context, const Layer& layer);

// The shard and batch transfers of model code generation, which the
// scalar road hands tile-produced outputs to.
using OutputShardTransfers = std::function<absl::Status(
    ModelCodeGenerator&, const Layer&, const LayerTileInfo&)>;

// The tile road's status, or the scalar road's (any failure of it then
// INTERNAL "Compiler internal error.").
absl::Status GenerateOutputCode(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tile_info,
                                const OutputShardTransfers& shard_transfers);

// Whether the tile road's moves open with a fence on every pipeline. A
// TENSOR_MOVEMENT producer closes with a fence of its own, which stands in
// only when no layer ran in between: one that did may still be using wide
// rows it shares with this layer's ring staging buffers, the allocation
// taking its buffers for dead from this layer's step on.
bool OutputOpensWithFence(const ModelCodeGenerator& context,
                          const Layer& layer);

// With a merge buffer on the first tile, every tile's output piece first
// moves into the merge buffers, from which the way out then reads.
// Failures of the merge and the per-tile graphs come back unchanged, the
// first fence's and the closing barrier's as INTERNAL "Compiler internal
// error.". On
// chips without direct host transfers an output that keeps a Z-padding
// buffer is UNIMPLEMENTED "Removing Z padding in Veltran 1.0 is not
// supported.". A producer count other than one, missing buffers, an empty
// total and more tiles than the chip's DMA limit are fatal.
absl::Status EmitTileOutputCode(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tile_info);

// FAILED_PRECONDITION "Model output is not an explicit output layer: %s"
// for another kind. An output of a scalar-memory producer leaves from the
// producer's scalar output buffer, once per thread (a TOP_K's rows split
// evenly among them), padded to the output alignment; INTERNAL "Compiler
// internal error." when that buffer is missing or does not split, transfer
// failures unchanged. Other outputs go to `shard_transfers`.
absl::Status EmitScalarOutputCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info,
                                  const OutputShardTransfers& shard_transfers);

// The host DMAs of the tile road: one of `total` bytes, or, when some tile's
// bytes are no whole number of host words, one per tile rounded up to
// `alignment`, each starting its bytes rounded up to `lane_count` after
// the previous one. (offset from the output's host address, bytes) each.
struct OutputDma {
  int64_t offset = 0;
  int32_t bytes = 0;
};
std::vector<OutputDma> PlanOutputDmas(const std::vector<int32_t>& tile_bytes,
                                      bool misaligned, int32_t alignment,
                                      int32_t lane_count);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_OUTPUT_LAYER_CODE_H_
