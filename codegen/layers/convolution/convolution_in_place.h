#ifndef KORVEX_CODEGEN_LAYERS_CONVOLUTION_CONVOLUTION_IN_PLACE_H_
#define KORVEX_CODEGEN_LAYERS_CONVOLUTION_CONVOLUTION_IN_PLACE_H_

// A convolution whose parameters the parameter-caching executable left in
// place in wide memory, on every tile that computes it: nothing moves its
// parameters into the tile's parameter buffer. The cached region of a tile
// holds the parameter-operand rows of each of its z-out blocks first, then
// the blocks' compute rows (the layout the caching program's ring receive
// writes); the non-linear unit takes its scales and biases from the
// operand rows and the tensor operations read their weights from the
// compute rows, where they lie.

#include <cstdint>
#include <optional>

#include "codegen/core/model_code_generator.h"
#include "isa/instruction.pb.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

// Whether the convolution reads its parameters in place: the cache is in
// wide memory and the layer's first region is in place
// (HasParameterCachingEntry), its packed rows fill whole wide rows with one
// operand row per parameter operand and the compute rows the caching
// receive gives a block, every tile holding output has an in-place region
// of exactly its blocks, the regions together hold each block once (the
// caching program fills them one after the other from the layer's one
// stream: the parameters are tile-local), and every tensor operation of the
// first graph can walk that region (InPlaceParameterLoops). False on chips
// with the tile mesh, whose cache lies in narrow memory.
bool CoversInPlaceConvolution(const ModelCodeGenerator& context,
                              const Layer& layer);

// The operand rows of `blocks` z-out blocks in the tile's cached region:
// the source of its scale/bias loads. The region must be in place (fatal
// otherwise).
model::TensorMemoryBuffer InPlaceOperandRows(const ModelCodeGenerator& context,
                                             const Layer& layer,
                                             const TileInfo& tile,
                                             int32_t blocks);

// The compute node's parameter walk moved onto the compute rows of the
// tile's cached region: the walk inside the parameter-sync loop reads one
// sync block as before; the sync loop and the z-out block loop, which read
// the one or two slots of the streamed parameter buffer, now step through
// the region's sync blocks and z-out blocks; other loops keep re-reading.
// None when the walk does not start at the streamed buffer's start, does
// not cover the region's blocks exactly, or has a form these steps do not
// take (a moving loop of another kind outside the sync loop, a shortened
// last pass on a loop that changes).
std::optional<tiles::TensorTraversalLoops> InPlaceParameterLoops(
    const ModelCodeGenerator& context, const Layer& layer,
    const tiles::TensorGraphCompute& compute);

// Replaces the operation's parameter read with InPlaceParameterLoops
// (fatal when it has none: CoversInPlaceConvolution admitted the layer).
void ReadParametersInPlace(const ModelCodeGenerator& context,
                           const Layer& layer,
                           const tiles::TensorGraphCompute& compute,
                           isa::TensorOperationProto& op);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_CONVOLUTION_CONVOLUTION_IN_PLACE_H_
