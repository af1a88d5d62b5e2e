/*
 * Expands block-sparse weights to dense form, wraps them in row bitmaps and deals a bitmap's
 * columns out to several pieces. The expansion reads a bit per block and fills absent blocks with
 * the zero point; the distribution works on the transposed weights, where one output column is a
 * contiguous run. Two arithmetic helpers compute a split size and test whether a period suits the
 * distribution.
 */
#include "model/layers/sparse_weights.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "support/check.h"

namespace korvex {
namespace {

int64_t CeilDivide(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

// Returns the elements per group when whole chunks are spread evenly over the fewest groups of at
// most max_chunks. For 100 one-byte elements, 8-byte chunks and a maximum of 12: 13 chunks, 2
// groups, 7 chunks each, so 56 elements and not 96.
int32_t ScaledCeilSplit(int32_t count, int32_t element_size,
                        int32_t chunk_bytes, int32_t max_chunks) {
  KORVEX_CHECK(count > 0 && element_size > 0 && chunk_bytes > 0 &&
               max_chunks > 0);
  const int64_t bytes = static_cast<int64_t>(count) * element_size;
  const int64_t chunks = CeilDivide(bytes, chunk_bytes);
  const int64_t groups = CeilDivide(chunks, max_chunks);
  const int64_t per_group = chunk_bytes * CeilDivide(chunks, groups);
  KORVEX_CHECK(per_group % element_size == 0);
  return static_cast<int32_t>(per_group / element_size);
}

TypedArray ExpandBlockSparseColumns(const TypedArray& stored,
                                    const TypedArray& map, int32_t rows_total,
                                    int32_t block, uint16_t fill_zero_point) {
  KORVEX_CHECK(stored.dims().size() == 2 && map.dims().size() == 2);
  KORVEX_CHECK(stored.dims()[1] == map.dims()[1]);
  KORVEX_CHECK(rows_total > 0 && block > 0);
  const int32_t stored_rows = stored.dims()[0];
  const int32_t columns = stored.dims()[1];
  const int64_t blocks = CeilDivide(rows_total, block);
  // Equals the block count divided by 8, rounded up: 20 rows in blocks of 2 give 10 blocks and 2
  // bytes.
  const int64_t bytes_per_column = (rows_total - 1) / block / 8 + 1;
  const uint32_t fill =
      stored.element_size() == 1 ? (fill_zero_point & 0xFFu) : fill_zero_point;

  TypedArray dense(stored.type(), {rows_total, columns});
  for (int32_t j = 0; j < columns; ++j) {
    // Counts the stored rows used by this column. Present blocks are packed from the top, so a
    // column's stored row depends on how many blocks came before.
    int32_t consumed = 0;
    for (int64_t k = 0; k < blocks; ++k) {
      const uint32_t byte = map.GetBits(j * bytes_per_column + k / 8);
      const bool present = (byte >> (k % 8)) & 1u;
      // The last block is cut at rows_total and then consumes only the stored rows it really
      // covers.
      for (int64_t r = k * block; r < (k + 1) * block && r < rows_total; ++r) {
        uint32_t bits = fill;
        if (present) {
          KORVEX_CHECK(consumed < stored_rows);
          bits = stored.GetBits(int64_t{consumed} * columns + j);
          ++consumed;
        }
        dense.SetBits(r * columns + j, bits);
      }
    }
  }
  return dense;
}

std::unique_ptr<RowBitmap> ExpandBlockSparseToRowBitmap(
    const TypedArray& stored, const TypedArray& map, int32_t rows_total,
    int32_t block, const model::QuantizationParams& fill) {
  const TypedArray dense =
      ExpandBlockSparseColumns(stored, map, rows_total, block, fill.zero_point);
  // RowBitmap is given the weights as [columns, rows], hence the transposition.
  return std::make_unique<RowBitmap>(
      TransposeTypedArray(dense), block,
      std::vector<model::QuantizationParams>{fill},
      /*min_length=*/0);
}

std::vector<std::unique_ptr<RowBitmap>> DistributeRowBitmapColumns(
    const RowBitmap& bitmap, int32_t pieces, int32_t period) {
  const int32_t columns = bitmap.row_length();
  const int32_t rows = bitmap.rows();
  const int32_t element_size = bitmap.element_size();
  KORVEX_CHECK(pieces > 0 && columns % pieces == 0);
  KORVEX_CHECK(period % element_size == 0 && pieces % element_size == 0);
  const int32_t run_period = period / element_size;
  const int32_t run = pieces / element_size;
  KORVEX_CHECK(run_period > 0 && run > 0);
  const int32_t per_piece = columns / pieces;

  const int32_t type = bitmap.type();
  KORVEX_CHECK(type == 0 || type == 1 || type == 3 || type == 4);
  std::vector<TypedArray> parts;
  parts.reserve(pieces);
  for (int32_t p = 0; p < pieces; ++p) {
    parts.emplace_back(type, std::vector<int32_t>{per_piece, rows});
  }
  std::vector<int32_t> filled(pieces, 0);
  const TypedArray& source = bitmap.transposed();  // [C, R]
  for (int32_t i = 0; i < columns; ++i) {
    // Columns are dealt out in runs. With 4 pieces, a period of 16 and one-byte elements, columns
    // 0 to 3 go to piece 0, 4 to 7 to piece 1, and column 16 starts again at piece 0.
    const int32_t piece = (i % run_period) / run;
    // All pieces must end up equally full. In that example, 4 columns in total would all fall to
    // piece 0, which has room for one, and stop here.
    KORVEX_CHECK(piece < pieces && filled[piece] < per_piece);
    for (int32_t r = 0; r < rows; ++r) {
      parts[piece].SetBits(int64_t{filled[piece]} * rows + r,
                           source.GetBits(int64_t{i} * rows + r));
    }
    ++filled[piece];
  }

  std::vector<std::unique_ptr<RowBitmap>> result;
  result.reserve(pieces);
  for (const TypedArray& part : parts) {
    result.push_back(std::make_unique<RowBitmap>(
        TransposeTypedArray(part), bitmap.block(),
        std::vector<model::QuantizationParams>{bitmap.quantization()},
        /*min_length=*/0));
  }
  return result;
}

bool RowBitmapColumnsDistribute(int32_t pieces, int32_t period,
                                int32_t element_size) {
  // The element size is tested first because it is the divisor in the later terms.
  if (element_size <= 0 || pieces < element_size ||
      pieces % element_size != 0 || period % element_size != 0) {
    return false;
  }
  // One period must hold exactly one run for each piece: 4 pieces of two-byte elements have runs
  // of 2, so the period must be 8 elements, or 16 before division.
  return period / element_size == pieces * (pieces / element_size);
}

}  // namespace korvex
