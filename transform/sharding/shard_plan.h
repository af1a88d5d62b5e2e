#ifndef KORVEX_TRANSFORM_SHARDING_SHARD_PLAN_H_
#define KORVEX_TRANSFORM_SHARDING_SHARD_PLAN_H_

// The value types in which a sharding plan says, for every layer of a
// sharded group and every shard position, which rectangles of its output
// each copy of the layer computes and which rectangles of its input the
// copy reads, with the span arithmetic every sharding step shares.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"

namespace korvex::sharding {

// The half-open run [start, start + size) of one dimension; empty when the
// size is 0.
struct Span {
  int32_t start = 0;
  int32_t size = 0;

  int32_t end() const { return start + size; }
  bool empty() const { return size == 0; }
};

bool operator==(const Span& a, const Span& b);
inline bool operator!=(const Span& a, const Span& b) { return !(a == b); }

// "[first:last]", or "[-:-]" when the size is below 1.
std::string SpanToString(const Span& span);

// The common part; disjoint spans give size 0 at the larger start.
Span SpanIntersect(const Span& a, const Span& b);
// Spans that only touch do not overlap.
bool SpansOverlap(const Span& a, const Span& b);
Span SpanShift(const Span& span, int32_t delta);
// `span` grows to cover `other`; empty spans are ignored.
void SpanHull(Span& span, const Span& other);
// The part of `a` left when `b` covers one of its ends. A `b` that lies
// inside `a`, away from its start, is fatal.
Span SpanCut(const Span& a, const Span& b);

// The quotient truncated, plus one when there is a remainder and the
// quotient is not negative.
int32_t CeilDiv(int32_t a, int32_t b);

// One rectangle of a layer's tensor and, on input pieces of window layers,
// the implicit zero padding it needs beyond the tensor (fields before y,
// after y, before x, after x). On output pieces, padding fields that are
// present widen the rectangle before its input is worked out.
struct ShardPiece {
  Span y;
  Span x;
  model::Padding2dProto padding;
};

// Rows ordered by y, pieces of a row by x.
using PieceGrid = std::vector<std::vector<ShardPiece>>;

// What one copy of a layer computes (outputs) and reads (inputs), piece by
// piece.
struct ShardSpec {
  PieceGrid inputs;
  PieceGrid outputs;
};

// [y shard][x shard].
using ShardSpecGrid = std::vector<std::vector<ShardSpec>>;
using ShardPlan = absl::flat_hash_map<const Layer*, ShardSpecGrid>;

// The layer's output split into `y_shards` x `x_shards` pieces of sizes that
// differ by at most one, larger ones first, with all padding fields present
// and 0. Shard counts below 1 are fatal.
PieceGrid EvenShardGrid(const Layer& layer, int32_t y_shards, int32_t x_shards);

// One line per piece: "shard[i][j] = Y[..], X[..], padding = ...".
std::string PieceGridToString(const PieceGrid& grid);

// The ShardSpec of `layer` at a shard position; a layer without an entry is
// fatal.
const ShardSpec& SpecAt(const ShardPlan& plan, const Layer& layer, int32_t y,
                        int32_t x);

// The layer's output y and x extents.
int32_t OutputHeight(const Layer& layer);
int32_t OutputWidth(const Layer& layer);

}  // namespace korvex::sharding

#endif  // KORVEX_TRANSFORM_SHARDING_SHARD_PLAN_H_
