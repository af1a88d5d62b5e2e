#ifndef KORVEX_BACKEND_PARAMETER_CACHING_PLAN_H_
#define KORVEX_BACKEND_PARAMETER_CACHING_PLAN_H_

// Parameter caching keeps the weights of chosen layers in a reserved row
// range of every tile's on-chip memory, planned once over all models
// compiled together. The plan is greedy: candidate layers are weighted by
// how often their parameters are used (ten times inside a loop), sorted,
// and carved out of the per-tile free ranges one after another until none
// fits. Models whose options ask for it are planned loop by loop, each loop
// with the whole range to itself; all others share one joint plan.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "backend/caching_ranges.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/parameter_caching_info.h"
#include "isa/id_manager.h"
#include "loops/sync/parallelism.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/index_range.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::backend {

// An inclusive range of rows of the on-chip parameter memory, the same on
// every tile. It may be empty (first above last).
using CachingRange = model::Interval;

// Whether the model's code generation reads `layer` under `plan`: the plan
// so far, holding the layer's proposed entry. The plan never hands out an
// entry it refuses; uncached, the layer streams its parameters.
using CachedLayerAdmission = std::function<bool(
    const Layer& layer, const executable::ParameterCachingInfo& plan)>;

// One model's input to the plan. It refers to objects its model's
// compilation owns, and owns only its copy of the layer list.
struct ModelCompileEntry {
  // The three pointers are required (fatal when null, in argument order).
  // Without `admits` every entry is taken.
  ModelCompileEntry(const CompilerOptions* compiler_options,
                    const LayerGraph* model,
                    const tiles::ModelCompileState* compile_target,
                    std::vector<Layer*> layers,
                    CachedLayerAdmission admits = nullptr);

  const CompilerOptions* compiler_options;
  const LayerGraph* model;
  const tiles::ModelCompileState* compile_target;
  std::vector<Layer*> layers;
  CachedLayerAdmission admits;
};

// One layer's wish: `block_count` blocks of `rows_per_block` rows.
struct CachingDemand {
  const Layer* layer = nullptr;
  int32_t block_count = 0;
  int32_t rows_per_block = 0;
};

// Whether each tile caches the share of the layer's parameters its own
// output piece needs: a convolution split only along its first dimension,
// or on one tile with its sync loop outside the innermost; for other
// kinds, whether its first non-pass-through result is its own.
bool HasTileLocalParameters(const Layer& layer,
                            const tiles::ModelCompileState& compile_target);
// 0, or for a convolution with tile-local parameters 1, and 2 when its
// sync loop is outside the innermost.
int32_t CachingPriorityClass(const Layer& layer,
                             const tiles::ModelCompileState& compile_target);

// The plan of one loop group or of the joint plan.
class ParameterCachingPlanner {
 public:
  ParameterCachingPlanner(const ChipConfig* config, CachingRange range);

  // One free range per tile covering the caching range, of `kind` (0
  // static, 1 dynamic).
  void ResetFreeRanges(int32_t kind);
  // The joint plan of `entries`, with each model's figures and the totals.
  absl::Status PlanModels(absl::Span<const ModelCompileEntry> entries);
  // Weighs, sorts and tries to cache the candidate layers of `layers`,
  // each with the layers that share its parameters; an entry `admits`
  // refuses for any of them is taken back.
  void PlanModelLayers(const CompilerOptions& options,
                       const tiles::ModelCompileState& compile_target,
                       const std::vector<Layer*>& layers,
                       const CachedLayerAdmission& admits = nullptr);
  // Packs every tile's cached rows from the range's first row up, in-place
  // layers first, each tile keeping the free rows the plan left.
  absl::Status RepackRanges();
  // Gives every layer that shares a cached layer's parameters that layer's
  // rows.
  absl::Status CopyPartnerEntries(absl::Span<const ModelCompileEntry> entries);

  CachingDemand ComputeDemand(const Layer& layer,
                              const tiles::ModelCompileState& compile_target);
  int32_t RowsPerBlock(const Layer& layer,
                       const tiles::ModelCompileState& compile_target) const;
  // Per tile, row-major: {rows, rows per z-out block}.
  std::vector<std::pair<int32_t, int32_t>> PerTileDemand(
      const Layer& layer, const tiles::ModelCompileState& compile_target);

  int32_t requested_rows() const { return requested_rows_; }
  int32_t allocated_rows() const { return allocated_rows_; }
  const FreeRangeHeap& free_ranges() const { return heap_; }
  executable::ParameterCachingInfo& info() { return *info_; }
  std::unique_ptr<executable::ParameterCachingInfo> TakeInfo() {
    return std::move(info_);
  }

 private:
  struct LayerTileRecords {
    const Layer* layer;
    const LayerTileInfo* tiles;
  };
  bool IsCandidate(const Layer& layer,
                   const tiles::ModelCompileState& compile_target,
                   bool with_mode_filter) const;
  const LayerTileInfo& TileRecordsOf(const Layer& layer) const;
  void TryCacheLayer(const CachingDemand& demand,
                     const std::vector<const Layer*>& partners,
                     const Parallelism& parallelism,
                     const tiles::ModelCompileState& compile_target,
                     int32_t strategy, const CachedLayerAdmission& admits);
  // Adds the layer's entry; with `admits`, keeps it only when the layer
  // and each partner (given the same entry for the question) are taken.
  bool AddAdmittedLayer(const Layer& layer, executable::LayerCachingEntry entry,
                        const std::vector<const Layer*>& partners,
                        const CachedLayerAdmission& admits);
  bool AllocateInPlace(
      const Layer& layer,
      const std::vector<std::pair<int32_t, int32_t>>& per_tile_demand,
      const tiles::ModelCompileState& compile_target, int32_t strategy,
      std::vector<TileCachingRegion>& regions);
  int32_t tile_count() const { return tile_rows_ * tile_columns_; }

  const ChipConfig& config_;
  const isa::IdManager ids_;
  const int32_t tile_rows_;
  const int32_t tile_columns_;
  const CachingRange range_;
  const bool mesh_caching_;
  const int32_t row_bytes_;
  const int32_t parameter_row_bytes_;
  int32_t requested_rows_ = 0;
  int32_t allocated_rows_ = 0;
  std::vector<LayerTileRecords> tile_records_;
  FreeRangeHeap heap_;
  std::unique_ptr<executable::ParameterCachingInfo> info_;
};

// The plan for `entries` within `range`; the caller owns it.
absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>>
ComputeParameterCachingInfo(const ChipConfig& config, CachingRange range,
                            absl::Span<const ModelCompileEntry> entries);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_PARAMETER_CACHING_PLAN_H_
