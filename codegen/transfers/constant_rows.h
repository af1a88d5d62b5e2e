#ifndef KORVEX_CODEGEN_TRANSFERS_CONSTANT_ROWS_H_
#define KORVEX_CODEGEN_TRANSFERS_CONSTANT_ROWS_H_

// Rows of constant bytes some layers need in every tile's wide memory (a
// row of ones for pooling, an identity row, the rows of a one-hot table),
// built at compile time, written into each tile's narrow buffer by mesh
// receives that carry the row as their fill bytes, then moved into the
// tile's wide buffer of the same purpose.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/buffer_kinds.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// One narrow word of lane_count bytes.
using ConstantRow = std::vector<uint8_t>;

// The row of ones of the data type a layer reads: bytes of 1 for 8-bit
// types, 1.0 in every 16-bit element for bfloat16 (3) and half (4), the
// latter two only on chips with 16-bit floats. Other types are fatal.
ConstantRow PoolingOnesRow(const ModelCodeGenerator& context,
                           int32_t data_type);
// 1 then 0 in the type's precision: byte 0 = 1 for integer types (0, 1,
// 2); half 1.0, 0.0 for types 4 and 5; bfloat16 1.0, 0.0 otherwise.
ConstantRow IdentityRow(const ModelCodeGenerator& context, int32_t data_type);

// The pooling layer's row of ones into every tile's "pooling_scratch"
// buffers. A failed mesh write is INTERNAL "Compiler internal error.";
// the other failures are returned unchanged.
absl::Status EmitPoolingOnesRow(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tile_info);
// The identity row of `data_type` into every tile's "high_bw_identity"
// buffers.
absl::Status EmitIdentityRow(ModelCodeGenerator& context,
                             const std::string& name, int32_t data_type,
                             const LayerTileInfo& tile_info);
// `rows` into the first rows of every tile's narrow buffer of
// `narrow_kind`, then all of them into its wide buffer of `wide_kind`.
absl::Status EmitConstantRows(ModelCodeGenerator& context,
                              const std::string& name,
                              const LayerTileInfo& tile_info,
                              const std::vector<ConstantRow>& rows,
                              NarrowMemoryBufferKind narrow_kind,
                              WideMemoryBufferKind wide_kind);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_CONSTANT_ROWS_H_
