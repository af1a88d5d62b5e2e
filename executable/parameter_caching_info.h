#ifndef KORVEX_EXECUTABLE_PARAMETER_CACHING_INFO_H_
#define KORVEX_EXECUTABLE_PARAMETER_CACHING_INFO_H_

// The parameter-caching plan of the models compiled together: per model,
// the cache bytes it uses and those still free after it; per cached layer,
// which rows of which tile hold its parameters; and the token that ties all
// executables compiled under the plan together. The planner fills it, code
// generation asks it layer by layer, and the executable builder writes its
// token into every executable.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "isa/id_manager.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/index_range.h"

namespace korvex::executable {

struct TileCoord {
  int32_t row = 0;
  int32_t column = 0;
};
// "Tile[row][column]".
std::string TileCoordToString(const TileCoord& tile);

// The rows of one tile's memory that hold one layer's cached parameters.
struct TileCachingRegion {
  TileCoord tile;
  model::Interval rows;
  // Allocated along the layer's own tile distribution, in the layout its
  // code reads (in place), rather than as z-out blocks wherever rows were
  // free.
  bool in_place = false;
  // 1 when planned for one loop of one model, so loaded by that model's
  // own code rather than the parameter-caching program.
  int32_t dynamic = 0;
};
// "Tile[0][1]: address_range: [3, 7], rows: 5 (static) (in_place_use)".
std::string TileCachingRegionToString(const TileCachingRegion& region);

struct LayerCachingEntry {
  // In allocation order, at most one per tile.
  std::vector<TileCachingRegion> tile_regions;
  // Per tile of the grid, row-major: the rows one z-out block takes.
  std::vector<int32_t> rows_per_z_out_block;
};

// One model of the joint plan: the cache bytes its cached layers use, and
// those still free after it and the models planned before it.
struct ModelCachingEntry {
  int32_t cached_bytes = 0;
  int32_t remaining_bytes = 0;
};

class ParameterCachingInfo {
 public:
  // Copies the tile grid and draws the plan's token.
  ParameterCachingInfo(const isa::IdManager& ids, bool wide_memory_caching);
  ParameterCachingInfo(const ParameterCachingInfo&) = delete;
  ParameterCachingInfo& operator=(const ParameterCachingInfo&) = delete;

  // Layer queries fail with INVALID_ARGUMENT "Layer %s does not have
  // parameter cached" for a layer without an entry. The references stay
  // valid until the object changes.
  absl::StatusOr<const LayerCachingEntry*> FindLayer(const Layer& layer) const;
  absl::StatusOr<bool> IsDynamic(const Layer& layer) const;
  // False for a layer without an entry.
  bool IsInPlace(const Layer& layer) const;
  absl::StatusOr<const std::vector<TileCachingRegion>*> LayerRegion(
      const Layer& layer) const;
  // INVALID_ARGUMENT when the tile holds none of the layer's rows.
  absl::StatusOr<const TileCachingRegion*> TileRegion(const Layer& layer,
                                                      TileCoord tile) const;
  // INTERNAL when the list has no element for the tile.
  absl::StatusOr<int32_t> RowsPerZOutBlock(const Layer& layer,
                                           TileCoord tile) const;
  // INVALID_ARGUMENT "Model %s does not have parameter cached".
  absl::StatusOr<const ModelCachingEntry*> FindModel(
      const LayerGraph& model) const;

  // Fails, changing nothing, when the layer already has an entry.
  absl::Status AddLayer(const Layer& layer, LayerCachingEntry entry);
  // Replaces the layer's tile regions, keeping its rows per z-out block.
  absl::Status UpdateMemoryRegions(const Layer& layer,
                                   std::vector<TileCachingRegion> regions);
  // Gives `target` a copy of the entry of `source`.
  absl::Status CopyLayerFrom(const Layer& source, const Layer& target);
  // Drops the layer's entry, if any: a planner takes back an entry that
  // code generation would not read.
  void RemoveLayer(const Layer& layer) { layers_.erase(&layer); }
  // Moves the layer entries of `other` in, one by one; the first failure
  // is returned and leaves the rest in `other`. With model information,
  // `other`'s models and row counters replace this object's. The tile
  // grid, the caching mode and the token stay this object's.
  absl::Status MergeFrom(ParameterCachingInfo* other,
                         bool take_model_information);

  // The joint plan's figures, set by the planner.
  void SetModel(const LayerGraph& model, ModelCachingEntry entry);
  void set_capacity_rows(int32_t rows) { capacity_rows_ = rows; }
  void set_requested_rows(int32_t rows) { requested_rows_ = rows; }
  void set_allocated_rows(int32_t rows) { allocated_rows_ = rows; }

  bool wide_memory_caching() const { return wide_memory_caching_; }
  uint64_t parameter_caching_token() const { return parameter_caching_token_; }
  int32_t capacity_rows() const { return capacity_rows_; }
  int32_t requested_rows() const { return requested_rows_; }
  int32_t allocated_rows() const { return allocated_rows_; }
  int32_t tile_columns() const { return tile_columns_; }

 private:
  absl::Status AddLayerByKey(const Layer* layer, LayerCachingEntry entry);

  int32_t tile_rows_;
  int32_t tile_columns_;
  std::vector<int32_t> tile_ids_;
  bool wide_memory_caching_;
  uint64_t parameter_caching_token_;
  absl::flat_hash_map<const Layer*, LayerCachingEntry> layers_;
  absl::flat_hash_map<const LayerGraph*, ModelCachingEntry> models_;
  int32_t capacity_rows_ = 0;
  int32_t requested_rows_ = 0;
  int32_t allocated_rows_ = 0;
};

// A fresh token: per thread, a random 52-bit prefix and a 12-bit counter
// stepped by an odd value, so a thread repeats none within 4096 draws;
// every 4096 draws the thread reseeds from a process-wide state under a
// lock.
uint64_t DrawParameterCachingToken();

// Tests only: restarts the process-wide state from `seed` with a fixed
// clock, and makes the calling thread reseed at its next draw, so that the
// tokens it draws next are the same in every run.
void SeedParameterCachingTokensForTesting(uint64_t seed);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_PARAMETER_CACHING_INFO_H_
