#ifndef KORVEX_CODEGEN_LAYERS_POOLING_POOLING_CODE_H_
#define KORVEX_CODEGEN_LAYERS_POOLING_POOLING_CODE_H_

// The code of a POOLING layer. Pool modes the hardware cannot run and
// float32 windows other than the whole plane are refused before anything
// is emitted. Float32 inputs take one tensor operation per tile of the
// first tile group; chips with the per-thread switch one tensor operation
// per work item (tensor_pooling_code.h); every other input is pooled in
// wide memory, one
// pooling instruction per tile holding output, after its input has been
// copied there. An average whose windows differ gets its per-position
// divisors written into each tile's "filter_multiplier" buffer first, one
// immediate fill per run of equal divisors.

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/layers/pooling_layer.h"
#include "model/shapes/tensor_layout.h"

namespace korvex::codegen {

// UNIMPLEMENTED with the refusal's message when the layer cannot be
// generated on the context's chip: "Unsupported pool type." (modes 4 and
// 5); for float32 inputs "FP32 inputs pooling is only enabled for the HW
// config that supports partial sum additions." and "FP32 inputs pooling
// is only supported when kx == x and ky == y", checked in that order; for
// the wide-memory road "Padding for sum pooling is unimplemented." (sum
// pooling with other than VALID padding).
absl::Status CheckPoolingSupported(const ModelCodeGenerator& context,
                                   const PoolingLayer& layer);

// Whether the generator covers the layer on the context's chip: the
// refusals above are left to the generator; on chips with the per-thread
// switch, whose pooling runs as tensor operations per work item, averages
// with differing divisors are not covered.
bool CoversPooling(const ModelCodeGenerator& context, const Layer& layer);

// The refusals first, then the road of the input type and chip. The
// road's status is returned unchanged.
absl::Status GeneratePoolingCode(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tiles);

// One run of equal divisors over a tile's output positions, counted row by
// row from the slice's first position.
struct DivisorRun {
  int32_t first = 0;
  int32_t count = 0;
  uint32_t value = 0;

  bool operator==(const DivisorRun& other) const {
    return first == other.first && count == other.count && value == other.value;
  }
};

// The runs of the layer's per-position divisors over the output box, y
// outer and x inner: a run goes on across the end of a row while the value
// stays the same.
std::vector<DivisorRun> DivisorRuns(const PoolingLayer& layer,
                                    const model::TensorBox& output);

// Writes the tile's runs into its "filter_multiplier" buffer, one
// immediate fill each in instruction groups 0, 1, ... for (tile, 0); the
// groups are left to the caller to flush. Returns the number of fills. A
// tile without the buffer, a failed fill, or runs that do not cover the
// buffer's rows are fatal.
int32_t FillFilterMultiplierRuns(ModelCodeGenerator& context,
                                 const PoolingLayer& layer,
                                 const TileInfo& tile);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_POOLING_POOLING_CODE_H_
