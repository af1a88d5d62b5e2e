#ifndef KORVEX_MEMORY_BUFFER_BOX_ADJUSTMENT_H_
#define KORVEX_MEMORY_BUFFER_BOX_ADJUSTMENT_H_

// Finishing touches on the per-tile buffer boxes of a layer before they are
// stored: cover its union output slice, give the tiles of a row (column)
// the same y (x) margins around their output slices, make buffer ends
// monotonic across neighbouring tiles, and pad z where its extent would
// make accesses fall on the same memory bank.

#include <cstdint>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "memory/narrow_memory_pools.h"
#include "model/layers/layer.h"

namespace korvex {

// Each box not holding its tile's non-empty union slice grows to the hull.
void CoverUnionOutputSlice(const TileBoxGrid& union_slice, TileBoxGrid& boxes);

// Per tile row the largest y margins (before, after) of its boxes around
// the output slices `out`, at least 0, for every box of the row; the same
// per tile column in x.
void EqualizeHalos(const TileBoxGrid& out, TileBoxGrid& boxes);

// A box reaching past its output slice does not end before its successor
// (next row, next column), nor start after its predecessor.
void MakeBufferExtentsMonotonic(const TileBoxGrid& out, TileBoxGrid& boxes);

// Whether the layer's buffer takes bank-conflict padding: it and the
// inputs of its element-wise consumers (and theirs, in turn) feed only
// kinds that read narrow memory bank by bank, and some of them feed a
// layer with weights.
bool TakesBankConflictPadding(const Layer& layer);

// The z extent, in elements of `element_bytes`, whose accesses repeat on
// one bank; 0 when the padding is off (switched off by the chip or the
// options, or a configuration without banks).
int32_t BankPeriod(const ChipConfig& config, const CompilerOptions& options,
                   int32_t element_bytes);

// Grows z by `extra` on every tile whose z extent (0 when empty) is a
// multiple of `period`; nothing for a period of 0.
void PadZAgainstBankConflict(const Layer& layer, int32_t period, int32_t extra,
                             TileBoxGrid& boxes);

}  // namespace korvex

#endif  // KORVEX_MEMORY_BUFFER_BOX_ADJUSTMENT_H_
