#ifndef KORVEX_TILES_COMPILE_STATE_COMPILE_STATE_QUERIES_H_
#define KORVEX_TILES_COMPILE_STATE_COMPILE_STATE_QUERIES_H_

#include <cstdint>
#include <string>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "loops/compute/packed_parameter_layout.h"
#include "model/layers/layer.h"
#include "model/shapes/region_2d.h"
#include "tiles/compile_state/model_compile_state.h"

// Layer questions whose answers depend on what the tensor-graph compiler
// decided: z-out blocks, parameter alignment and rows, parameter names.
// `cached` says the layer's parameters are cached on chip, `single_load`
// that they are loaded once. Broken contracts are fatal.

namespace korvex::tiles {

// Whether the layer's output channels are few enough to take the small
// parameter alignment: never with the ring disabled; a cached, single-load
// CONVOLUTION below a row of cells and within option 10; a cached
// DEPTHWISE_CONVOLUTION whose rows times z-out block do likewise within
// option 9.
bool ZFitsConfigLimit(const Layer& layer, const ModelCompileState& state,
                      bool cached, bool single_load);

// Whether the layer's parameters are loaded once: it has no z-in tiling
// decision, or one whose loading count is 1 (a decision of kind 4 blocks
// the input depth outside every output position and still loads once).
bool SingleParameterLoad(const ModelCompileState& state, const Layer& layer);

// The bytes one step of a parameter fill or infeed moves: a whole wide row
// for CLASSIFIER layers and those within the config limit, otherwise
// the valid entries of one packed row of `layout`. A row layout that starts
// with padding or is fragmented, and sync block rows with padding, are
// fatal.
int32_t CachedFillStep(const Layer& layer, const ModelCompileState& state,
                       bool cached, bool single_load,
                       const PackedParameterLayout& layout);

// The z-out block of the layer, in output channels: from its compute
// graphs' z_out_block loop, else from its stored parameter layout, else by
// kind from the chip.
int32_t ZBlockCount(const Layer& layer, const ModelCompileState& state);
// The z-out elements of the layer's stored parameter layout (or of its
// first per-thread layout); fatal without one.
int32_t RecordedZBlock(const ModelCompileState& state, const Layer& layer);

// The parameter alignment in cell words for a layer with `z_out_elements`
// output channels.
int32_t ZBlockLimit(const Layer& layer, const ModelCompileState& state,
                    bool cached, bool single_load, int32_t z_out_elements);
// Output channels of one wide row for parameter streaming.
int32_t ZBlockSize(const Layer& layer, const ModelCompileState& state,
                   bool cached, bool single_load, int32_t z_out_elements);
// Bytes of one z-out block: a whole row for CLASSIFIER and for layers
// within the config limit, the row layout of `row_region` when given, else
// ZBlockSize of the own z in cell words.
int32_t ZBlockBytes(const Layer& layer, const ModelCompileState& state,
                    bool cached, bool single_load,
                    const model::Region2D* row_region);

// The layer's z-in tiling decision as the generators read it: how often
// its parameters are loaded (1 without a decision) and whether they are
// streamed again from the host block by block (false without one).
int32_t DecisionRepeatCount(const ModelCompileState& state, const Layer& layer);
bool DecisionBlockwiseFlag(const ModelCompileState& state, const Layer& layer);

// Wide rows of a convolution's parameter buffer for its z-in block,
// doubled unless its z-in tiling decided on a single buffer.
int32_t ParameterBufferRows(const Layer& layer, const ModelCompileState& state);

// The name of one layout of the layer's parameters: its parameter key, for
// a convolution with a z-in decision followed by "_scheme_<kind>_z_in_dim_
// <block>", for a depthwise convolution by "_unroll_<a>_<b>_high_bw_<0|1>".
std::string ParameterVariantName(const Layer& layer, const ChipConfig& config,
                                 const CompilerOptions& options,
                                 const ModelCompileState& state);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILE_STATE_COMPILE_STATE_QUERIES_H_
