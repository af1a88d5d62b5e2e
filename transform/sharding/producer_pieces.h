#ifndef KORVEX_TRANSFORM_SHARDING_PRODUCER_PIECES_H_
#define KORVEX_TRANSFORM_SHARDING_PRODUCER_PIECES_H_

// The output pieces a producer of a sharded group computes at one shard
// position, worked out from what its consumers there read: a grid built
// from the consumers' input pieces, tightened, made regular with halos or
// separate overlap pieces, split when a single row or column is large, and
// thinned where neighbours already read what a row or column needs.

#include <cstdint>

#include "absl/status/statusor.h"
#include "model/layers/layer.h"
#include "transform/sharding/shard_plan.h"

namespace korvex::sharding {

// The refusal of a plan: the producer cannot be cut to what its consumers
// read. The memory fitter takes it as a cue to try other shard counts.
absl::Status ActivationsTooLarge();

// Needs the complete entries of every consumer of `layer` in the plan.
absl::StatusOr<PieceGrid> ShardActivations(const ShardPlan& plan,
                                           const Layer& layer, int32_t y,
                                           int32_t x);

// Rows from the consumer with the fewest rows, columns from the one with
// the fewest pieces per row (the earlier on ties).
PieceGrid InitialOutputGrid(const ShardPlan& plan, const Layer& layer,
                            int32_t y, int32_t x);

void TightenPieceGrid(PieceGrid& grid);
PieceGrid RegularizePieceGrid(const PieceGrid& grid);
// A single row (column) at least `limit` high (wide) is split in two.
void SplitSingleRow(int32_t limit, PieceGrid& grid);
void SplitSingleColumn(int32_t limit, PieceGrid& grid);
// Rows and columns whose input reads the others cover are dissolved into
// their neighbours.
void MergeRedundantPieces(const PieceGrid& inputs, PieceGrid& outputs);

}  // namespace korvex::sharding

#endif  // KORVEX_TRANSFORM_SHARDING_PRODUCER_PIECES_H_
