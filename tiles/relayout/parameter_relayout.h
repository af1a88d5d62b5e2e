#ifndef KORVEX_TILES_RELAYOUT_PARAMETER_RELAYOUT_H_
#define KORVEX_TILES_RELAYOUT_PARAMETER_RELAYOUT_H_

#include <cstdint>
#include <vector>

#include "config/chip_config.pb.h"
#include "loops/compute/packed_parameter_layout.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/layers/layer.h"
#include "model/shapes/typed_array.h"

// A layer's parameters (output channel, kernel y, kernel x, input channel)
// in the byte order the tiles read them: one image per z-out block of
// output channels, each a stack of parameter rows split into one strip per
// output channel of the block, the rows in the order the compute loops
// consume them one parameter sync block at a time.

namespace korvex::tiles {

// One byte image per z-out block; bytes no parameter reaches stay 0.
using RelayoutBlocks = std::vector<std::vector<uint8_t>>;

// What a layer code generator hands in; nothing is owned.
struct LayerRelayoutRequest {
  const Layer* layer = nullptr;
  const ChipConfig* config = nullptr;
  // The layer's compute loops, innermost first.
  const TensorTraversalLoops* compute_loops = nullptr;
  // The first layout is used (the sparse relayout uses one per column
  // block).
  const std::vector<PackedParameterLayout>* layouts = nullptr;
  // Packs a per-channel parameter tensor as a dense block-diagonal one.
  bool diagonal_expansion = false;
};

// The values one relayout reads, fixed for its length.
struct RelayoutContext {
  // Null pointers are fatal.
  RelayoutContext(const TensorTraversalLoops* compute_loops,
                  const PackedParameterLayout* layout, const ChipConfig* config,
                  const Layer& layer, bool diagonal_expansion);

  const TensorTraversalLoops* compute_loops;
  const PackedParameterLayout* layout;
  const ChipConfig* config;
  bool diagonal_expansion;
  int32_t input_element_bytes;
  int32_t element_bytes;
  // Bytes of one output channel's strip in a parameter row.
  int32_t row_width;
  // The zero point of each parameter quantization entry: the fill of
  // off-diagonal positions.
  std::vector<int32_t> fill_values;
  // Bytes of one parameter row; set by PackParametersByLoops.
  int32_t row_bytes = 0;
};

// The layer's parameter images: packed by the loop nest for block-diagonal
// or cell-group layouts, by the flattening relayout otherwise. Empty for a
// layer whose parameter key holds neither an array nor a bitmap.
RelayoutBlocks RelayoutForLayer(const LayerRelayoutRequest& request);

// Places every parameter by replaying the parameter sync loops of the
// compute nest. Broken contracts (no "param_sync" or "z_in_block" loop,
// parameters of other than four dimensions, a sync block off a z-out block
// boundary, an inexact division, a position outside its block) are fatal.
RelayoutBlocks PackParametersByLoops(RelayoutContext& context,
                                     const TypedArray& parameters);

// Hex rows of 32 bytes at verbose level 3.
void DumpRelayoutBlocks(const RelayoutBlocks& blocks);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_RELAYOUT_PARAMETER_RELAYOUT_H_
