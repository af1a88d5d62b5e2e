#ifndef KORVEX_MODEL_LAYERS_SPARSE_WEIGHTS_H_
#define KORVEX_MODEL_LAYERS_SPARSE_WEIGHTS_H_

// Sizing helpers for block-sparse weights.

#include <cstdint>
#include <memory>
#include <vector>

#include "model/numeric/scaling_factors.h"
#include "model/shapes/typed_array.h"

namespace korvex {

// The elements of one group when `count` elements of `element_size` bytes
// are cut into chunks of `chunk_bytes` and the chunks are spread evenly over
// as few groups of at most `max_chunks` chunks as possible. The group's
// bytes must be a whole number of elements (fatal otherwise).
int32_t ScaledCeilSplit(int32_t count, int32_t element_size,
                        int32_t chunk_bytes, int32_t max_chunks);

// Expands block-sparse columns to a dense [rows_total, a] array of the
// stored array's type. `stored` is [stored rows, a]: column j holds, from
// the top, the elements of its present blocks in block order. Bit k of
// column j of the flat byte map (bit k mod 8 of byte j x n + k / 8, with n
// bytes per column) says whether block k of `block` rows is present; absent
// rows hold the fill zero point (its low byte for 1-byte elements). Both
// arrays must be two-dimensional with a columns as their second extent;
// reading past a stored column is fatal.
TypedArray ExpandBlockSparseColumns(const TypedArray& stored,
                                    const TypedArray& map, int32_t rows_total,
                                    int32_t block, uint16_t fill_zero_point);

// The row bitmap of block-sparse columns: the dense expansion above,
// transposed to one row per column and encoded with `block`, the fill
// record as its quantization and no minimum length.
std::unique_ptr<RowBitmap> ExpandBlockSparseToRowBitmap(
    const TypedArray& stored, const TypedArray& map, int32_t rows_total,
    int32_t block, const model::QuantizationParams& fill);

// Splits the C columns of `bitmap` into `pieces` row bitmaps: with
// es the element size, column i goes to piece (i mod (period / es)) /
// (pieces / es), so the pieces take the columns in runs that repeat every
// period / es columns. C must split evenly, `period` and `pieces` must be
// multiples of es, and every piece must receive exactly C / pieces columns
// (fatal otherwise).
std::vector<std::unique_ptr<RowBitmap>> DistributeRowBitmapColumns(
    const RowBitmap& bitmap, int32_t pieces, int32_t period);

// Whether DistributeRowBitmapColumns gives every one of `pieces` pieces its
// runs of elements of `element_size` bytes in every `period`: the period
// must hold one run per piece.
bool RowBitmapColumnsDistribute(int32_t pieces, int32_t period,
                                int32_t element_size);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_SPARSE_WEIGHTS_H_
