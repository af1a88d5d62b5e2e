#ifndef KORVEX_TRANSFORM_SHARDING_INPUT_PIECES_H_
#define KORVEX_TRANSFORM_SHARDING_INPUT_PIECES_H_

// The rectangle of a layer's first input that each output piece reads, in
// the coordinates of the whole tensor, and for window layers the implicit
// zero padding the piece needs beyond the input's edges.

#include "config/chip_config.pb.h"
#include "model/layers/layer.h"
#include "transform/sharding/shard_plan.h"

namespace korvex::sharding {

// One input row per output row. Without the chip's input x-cutting, an
// INPUT layer reads whole rows of the host input.
PieceGrid InputPieces(const ChipConfig& config, const Layer& layer,
                      const PieceGrid& outputs);

// What one output piece reads. An interpolation fraction width other than 7
// and 16 is fatal.
ShardPiece InputPieceFor(const ChipConfig& config, const Layer& layer,
                         const ShardPiece& piece);

// The chip's setting that lets an INPUT shard read a sub-range of x.
bool InputXCutting(const ChipConfig& config);
// The interpolation unit's fraction bits, 7 or 16 (fatal otherwise).
int InterpolationFractionBits(const ChipConfig& config);

}  // namespace korvex::sharding

#endif  // KORVEX_TRANSFORM_SHARDING_INPUT_PIECES_H_
