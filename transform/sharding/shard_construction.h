#ifndef KORVEX_TRANSFORM_SHARDING_SHARD_CONSTRUCTION_H_
#define KORVEX_TRANSFORM_SHARDING_SHARD_CONSTRUCTION_H_

// The operations every shard construction shares: piece names, slices and
// concatenations made only when needed, the slicing of unsharded inputs,
// finding and gathering the producer pieces that cover a span, and the
// reassembly of a sharded layer under its own name.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/string_view.h"
#include "model/build/layer_builder.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"
#include "transform/sharding/shard_plan.h"

namespace korvex::sharding {

// Dimension modes of the slices and concatenations made here.
inline constexpr int kModeZ = 1;
inline constexpr int kModeX = 2;
inline constexpr int kModeY = 3;

// One sharding call's id, its plan and the builder of the new model.
struct ShardingContext {
  int32_t sharding_id = 0;
  const ShardPlan* plan = nullptr;
  LayerBuilder* builder = nullptr;

  const ShardSpec& ShardSpecOf(const Layer& layer, int32_t y, int32_t x) const {
    return SpecAt(*plan, layer, y, x);
  }
};

using NameAt = std::function<std::string(int32_t)>;
using SpanOf = std::function<Span(int32_t)>;
using LayerSet = absl::flat_hash_set<const Layer*>;

// The span of `piece` along x for kModeX, else along y.
const Span& Along(const ShardPiece& piece, int mode);

// Consecutive pieces (rows or columns) of a producer, each cut at its front
// by what the pieces before it already hold, so that nothing is held twice.
class SpanStack {
 public:
  // The part of `span` (within `want`) not yet held.
  Span Take(const Span& span, const Span& want);

 private:
  bool has_taken_ = false;
  Span taken_;
};

// "<layer>_ry<r>_rx<c>_y<y>_x<x>_shard_id<id>".
std::string ShardPieceName(absl::string_view layer, int32_t r, int32_t c,
                           int32_t y, int32_t x, int32_t id);
std::string ShardPieceName(const ShardingContext& context, const Layer& layer,
                           int32_t r, int32_t c, int32_t y, int32_t x);

// Adds a layer made here and returns the name it lives under: a layer of
// the same name and the same content is reused, any other clash gets a
// unique name.
std::string AddShardLayer(ShardingContext& context, model::LayerProto layer);

// The tensor holding `want` of `input`, which holds `have`: the input when
// they are equal, else a SLICE "<input>_slice_<mode>_for_<target>". A wanted
// span outside the available one is fatal.
std::string SliceIfNeeded(ShardingContext& context, const std::string& input,
                          const std::string& target, int mode, const Span& have,
                          const Span& want);

// The one name, or a CONCATENATION `name` of them; an empty list is fatal.
std::string ConcatIfNeeded(ShardingContext& context, const std::string& name,
                           int mode, const std::vector<std::string>& names);

// The names of an unsharded input's slices, [row][column], as they were
// added (a clash renames a slice).
using SlicedInputs =
    absl::flat_hash_map<const Layer*, std::vector<std::vector<std::string>>>;

// Slices every input of `layer` not in `handled` to the pieces of `grid`
// (by rows along y, then by pieces along x) and adds it to `handled`; the
// names of the slices.
SlicedInputs SliceUnshardedInputs(ShardingContext& context, const Layer& layer,
                                  LayerSet& handled, int32_t y, int32_t x,
                                  const PieceGrid& grid);

// The name a piece of `layer`'s shard reads for input `input`: its piece
// name when the input is sharded, else its slice in `sliced`.
std::string InputPieceName(const ShardingContext& context, const Layer& input,
                           const LayerSet& sharded, const SlicedInputs& sliced,
                           int32_t r, int32_t c, int32_t y, int32_t x);

// [first, end) of the pieces whose spans reach the wanted start and end; a
// span no piece reaches is fatal.
std::pair<int32_t, int32_t> FindCoveringPieces(const Span& want,
                                               const SpanOf& span_of,
                                               int32_t n);

// The pieces [first, end) joined along x to `want`, each contributing only
// what the pieces before it did not.
std::string GatherAlongX(ShardingContext& context, const std::string& name,
                         std::pair<int32_t, int32_t> range, const Span& want,
                         const SpanOf& span_of, const NameAt& name_of,
                         const std::string& target);

// One piece `name` of an INTERLEAVE of `inputs`, each holding `input_piece`
// of its tensor. Along z the interleave is the piece; along x or y the
// interleave "<name>_interleave" of the inputs is sliced to `piece`.
void AddInterleavePiece(ShardingContext& context, int mode,
                        const std::string& name,
                        const std::vector<std::string>& inputs,
                        const ShardPiece& piece, const ShardPiece& input_piece);

// One piece of a BROADCAST layer: `batch` high, the output piece's y and x
// sizes, the layer's depth and dimensions, reading `input`.
void AddBroadcastPiece(ShardingContext& context, const Layer& broadcast,
                       const std::string& name, int32_t batch,
                       const ShardPiece& output, const std::string& input);

// One piece of a SLICE layer: its own mode, reading `input`.
void AddSliceLayerPiece(ShardingContext& context, const Layer& slice_layer,
                        const std::string& name, const ShardPiece& piece,
                        const std::string& input);

// `rows[i]` names the shards of y row i, in x order. Joined back under the
// layer's name, or written out row by row through OUTPUT_SHARD layers for
// an OUTPUT.
void AssembleShardGrid(ShardingContext& context, const Layer& layer,
                       const std::vector<std::vector<std::string>>& rows);

struct SpanPair {
  Span y;
  Span x;
};
using SpanPairGrid = std::vector<std::vector<SpanPair>>;

// Each entry owns its spans up to where the next row's and column's begin.
SpanPairGrid ExclusiveShardGrid(const SpanPairGrid& grid);

}  // namespace korvex::sharding

#endif  // KORVEX_TRANSFORM_SHARDING_SHARD_CONSTRUCTION_H_
