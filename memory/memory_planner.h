#ifndef KORVEX_MEMORY_MEMORY_PLANNER_H_
#define KORVEX_MEMORY_MEMORY_PLANNER_H_

// Plans the narrow memory of every tile of one tile group for one layer
// model. A run divides each layer's output over the tiles (the output and
// input slices of every tile), declares the narrow-memory buffers each tile
// needs for each layer (its output buffer and named scratch buffers),
// gives every buffer a lifetime in a memory-aware layer order and counts
// the rows in use at every time step. It returns the steps whose rows
// exceed a tile's capacity; an empty result means the plan fits.
//
// The planner is built once over pools its caller owns and may run any
// number of times; every run starts from a reset, and its results stay
// valid until the next run. Broken invariants are fatal checks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "loops/sync/parallelism.h"
#include "memory/buffer_kinds.h"
#include "memory/buffer_lifetime.h"
#include "memory/liveness_analysis.h"
#include "memory/narrow_memory_pools.h"
#include "memory/policies/fitting_policies.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "model/shapes/tensor_layout.h"
#include "redistribution/redistribution_steps.h"
#include "support/check.h"

namespace korvex {

// Narrow-memory rows in use at one time step, by role.
struct MemoryTotals {
  // The layer executing at the step.
  const Layer* layer = nullptr;
  // Inputs whose last reader runs at this step.
  int32_t in_freed = 0;
  // Inputs read here and later too.
  int32_t in_non_freed = 0;
  // The output of the layer of the step.
  int32_t out = 0;
  // Scratch buffers of the layer of the step.
  int32_t temp = 0;
  // Everything else alive at the step.
  int32_t others = 0;

  int32_t Total() const {
    return in_freed + in_non_freed + out + temp + others;
  }
};

// "%s: total = %d (in.freed: %d, in.non_freed: %d, out: %d, temp: %d,
// others: %d)".
std::string MemoryTotalsToString(const MemoryTotals& totals);

// What redistributing a tensor movement's input to its own layout needs as
// scratch per tile (elements of even and odd steps and of ring-scatter
// intermediates) and how it is aligned.
struct RedistributionScratch {
  model::TileGrid<int32_t> even;
  model::TileGrid<int32_t> odd;
  model::TileGrid<int32_t> ring;
  bool even_aligned = false;
  bool odd_aligned = false;
  bool internal_padding = false;
};

// Per tile and input, [row][column][input].
using TileInputBoxGrid =
    std::vector<std::vector<std::vector<model::TensorBox>>>;

// Whether an OUTPUT or OUTPUT_SHARD layer writes its source in another
// layout along z.
bool OutputLayerIsRemapped(const Layer& layer);

class MemoryPlanner {
 public:
  // Null arguments are fatal, in argument order.
  MemoryPlanner(const ChipConfig* config, const CompilerOptions* options,
                const Parallelism* parallelism,
                NarrowMemoryBufferPool* narrow_memory_buffer_pool,
                NarrowMemorySlicePool* narrow_memory_slice_pool);
  MemoryPlanner(const MemoryPlanner&) = delete;
  MemoryPlanner& operator=(const MemoryPlanner&) = delete;

  // Plans `graph`; returns, in step order, the totals above capacity. With
  // compiler option 37 the outputs are partitioned by distributions.
  std::vector<MemoryTotals> Run(const LayerGraph& graph,
                                const MemoryFitterPolicy& memory_fitter_policy,
                                const FitterPolicies& fitter_policies);

  // ---- Queries of the last run; an absent layer or id is fatal.
  const model::TensorBox& OutputSlice(int32_t row, int32_t column,
                                      const Layer& layer) const;
  const model::TensorBox& InputSlice(int32_t row, int32_t column,
                                     const Layer& layer, int32_t input) const;
  // An OUTPUT or OUTPUT_SHARD layer's output slices, z cut to its own z
  // size when its input is deeper.
  TileBoxGrid OutputLayerEntries(const Layer& layer) const;
  // Whether the layer's union output slice and its planned output slices
  // agree as the tensor-graph compiler needs them to.
  bool UnionOutputSliceMatches(const Layer& layer) const;
  // Whether some tile must hold rows or columns of the layer's output that
  // neither are its own output nor touch it (a slice that keeps rows other
  // tiles computed), or a tile that computed none of it must hold some
  // and no neighbour holds any: no halo from a neighbour brings them, only
  // tile-to-tile movement over the ring does.
  bool UnionOutputSliceStandsApart(const Layer& layer) const;
  const memory::BufferLifetime& FindBuffer(const std::string& id) const;
  // Adjustments of a planned buffer's record (the pools stay unchanged).
  void SetBufferRows(const std::string& id, int32_t rows);
  void GrowBufferRows(const std::string& id, int32_t rows);
  void ExtendBufferStart(const std::string& id, int32_t step);
  void MergeBufferAlignment(const std::string& id, int32_t alignment);
  // The layer's output over the tile group, each piece addressed inside its
  // tile's output buffer.
  model::TensorDistribution ComputeOutputDistribution(const Layer& layer) const;
  // Every planned layer's distribution of its allocated output buffers.
  absl::flat_hash_map<const Layer*, model::TensorDistribution>
  BufferDistributions() const;

  // Declares a movement's redistribution scratch from its plan.
  void DeclareRedistributionBuffers(const Layer& layer,
                                    const RedistributionScratch& plan);

  const std::vector<Layer*>& layers() const { return layers_; }
  const std::vector<memory::BufferLifetime>& buffers() const {
    return buffers_;
  }
  const std::vector<MemoryTotals>& memory_totals() const {
    return memory_totals_;
  }
  // The first layer of the last run whose tiles the planner could not
  // slice as its kind needs (a refusal naming it), else OK.
  const absl::Status& slicing_refusal() const { return slicing_refusal_; }
  const absl::flat_hash_map<const Layer*, Layer*>& memory_ownership_map()
      const {
    return memory_ownership_map_;
  }
  int32_t narrow_memory_bytes() const { return narrow_memory_bytes_; }
  int32_t narrow_memory_rows() const { return narrow_memory_rows_; }
  int32_t transfer_rows() const { return transfer_rows_; }
  int32_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }
  // Whether the layer's output is split along z over the tiles: the
  // z-split set of output partitioning.
  bool InZSplitSet(const Layer& layer) const {
    return z_split_layers_.contains(&layer);
  }
  // The output channels per tile of a vector-like layer; none for others.
  std::optional<int32_t> ZOutDimPerTile(const Layer& layer) const {
    const auto found = z_out_dims_.find(&layer);
    if (found == z_out_dims_.end()) return std::nullopt;
    return found->second;
  }

 private:
  // Per-tile halo a layer's buffer keeps around its output slice.
  struct Halo {
    int32_t y_before = 0;
    int32_t x_before = 0;
    int32_t y_after = 0;
    int32_t x_after = 0;
  };
  struct Edges {
    bool top = false;
    bool bottom = false;
    bool left = false;
    bool right = false;
  };

  void Reset();

  // ---- Output partitioning.
  absl::Status PartitionOutputs(const LayerGraph& graph,
                                const MemoryFitterPolicy& memory_fitter_policy,
                                const FitterPolicies& fitter_policies);
  absl::Status PrepareZSplit(const std::vector<Layer*>& schedule,
                             const MemoryFitterPolicy& policy);
  void CollectZSplitLayers(const std::vector<Layer*>& schedule);
  bool TryAddZSplitLayer(Layer* layer);
  absl::Status AssignZOutDims(const std::vector<Layer*>& schedule,
                              const MemoryFitterPolicy& policy);
  absl::Status PropagateZOutDim(Layer* layer, int32_t value);
  void PlanOutputNoPaddingSlice(const Layer& layer, bool no_padding_variant);
  void PartitionOutputsByDistribution(const LayerGraph& graph);
  void TraceSlices(const std::vector<Layer*>& schedule) const;

  // ---- Slice propagation.
  void PropagateSlices(Layer* layer);
  bool InitLayerSlices(const Layer* layer);
  bool OutputIsZSplit(const Layer& layer) const;
  model::TensorBox OutputSliceUnion(const Layer& layer) const;
  void PlanZConcatSlices(Layer* layer, const std::vector<Layer*>& schedule);
  void ApplyWindowRule(const Layer& layer);
  void ForwardInputSlices(const Layer& layer);
  void PlanMisalignedInputSlices(const Layer& layer);
  void PadSlices(const Layer& layer);
  void InternalPaddingSlices(const Layer& layer);
  void BranchSlices(const Layer& layer);
  void JumpSlices(const Layer& layer);
  void CopySlicesToBlockArguments(const Layer& layer, int32_t first,
                                  int32_t last, const Layer& block);
  void ArgumentCopySlices(const Layer& layer);

  // ---- Layers that split their own output.
  void SplitReshapeForSlice(const Layer& layer);
  void SplitAlongZ(const Layer& layer);
  void RankingSlices(const Layer& layer);
  void SplitSpatially(const Layer& layer);
  void BroadcastSlices(const Layer& layer);
  void AlignToNeighbourExtent(const Layer& layer, int32_t row, int32_t column,
                              int32_t axis, const Halo& halo,
                              model::TensorBox& box) const;

  // ---- Tensor movements.
  void TensorMovementSlices(const Layer& layer);
  void NarrowTensorMovementSlices(const Layer& layer);
  void NarrowSharedTensorMovementSlices(const Layer& layer);
  // What `target` reads of its input `input` on tile (r, c): the bounding
  // box of the input its output slice there needs, within the input.
  model::TensorBox MovementReadBox(const Layer& target, int32_t input,
                                   int32_t r, int32_t c) const;

  // ---- Layer buffers.
  void PlanLayerBuffer(const Layer& layer, const GraphLoopAnalysis& loops);
  Halo ComputeHalo(const Layer& layer, const Edges& edges, int32_t row,
                   int32_t column) const;
  absl::Status PlanUnionOutputSlices(const Layer& layer, bool first_pass);
  // What the consumers of a padding read of it on a tile, in the
  // coordinates of the padding's input (through paddings of paddings).
  absl::StatusOr<model::TensorLayout> PaddingReadsOnTile(const Layer& padding,
                                                         int32_t row,
                                                         int32_t column) const;
  void AliasInternalPaddingInput(const Layer& layer);
  void PlanGeneralBuffer(const Layer& layer);
  void PlanForwardedBuffer(const Layer& layer);
  void PlanTensorMovementBuffer(const Layer& layer);
  void PlanZSplitBuffer(const Layer& layer, const GraphLoopAnalysis& loops);
  void PlanSpatialBuffer(const Layer& layer);
  void PlanZeroPaddingBuffer(const Layer& layer);
  void DeclareBlockArgumentBuffers(const Layer& layer, int32_t first,
                                   int32_t last, const Layer& block);
  void StoreBoxes(const Layer& layer, const TileBoxGrid& boxes,
                  int32_t element_kind);
  // Gives the z concatenation and every layer living in its buffer (its
  // inputs, their paddings' inputs, the inputs of concatenations it joins)
  // the hull of their tile boxes in y, x and batch, so that an element
  // lies at one address in all of them.
  void AlignZConcatenationChain(const Layer& concatenation);
  int32_t BufferElementKind(const Layer& layer) const;

  // ---- Buffer box adjustment.
  void AdjustBufferBoxes(const Layer& layer, TileBoxGrid& boxes) const;
  // A consumer that gathers the layer's depth-split output in place (each
  // row's part onto the row's first tile, then all of it onto tile (0, 0))
  // writes past the layer's own slices: the buffer holds what it gathers.
  void CoverGatheredInputs(const Layer& layer, TileBoxGrid& boxes) const;

  // ---- Tile memory plan.
  void PlanTileMemory(const FitterPolicies& fitter_policies);
  void PlanLayerScratch(
      const Layer& layer, const FitterPolicies& policies,
      const std::optional<std::pair<int32_t, int32_t>>& range);
  void PlanTileContextBuffer();
  void PlanRankingBuffer(const Layer& layer);
  bool NeedsOneHotBuffer(
      const std::optional<std::pair<int32_t, int32_t>>& range,
      const Layer& layer) const;
  void PlanHighBandwidthIdentity(const Layer& layer);
  void PlanPoolingScratch(const Layer& layer);
  void PlanMisalignedInputBuffer(const Layer& layer);
  void PlanHostInputBuffer(const Layer& layer);
  void PlanVectorBuffers(const Layer& layer);
  void PlanReshapeBuffer(const Layer& layer);
  void PlanRingBuffer(const Layer& layer, int32_t multiplier);
  // Declares `layer`'s buffer of `kind` and returns its id.
  std::string Declare(const Layer& layer, NarrowMemoryBufferKind kind,
                      int32_t alignment);
  void SetAllTiles(const std::string& id, const model::TensorBox& box,
                   int32_t element_kind);

  // ---- Output-layer and tensor-movement buffers.
  void PlanOutputLayerBuffers(const Layer& layer,
                              const FitterPolicies& policies);
  void PlanOutputDoubleBuffer(const Layer& layer, bool use_layer_bytes);
  void PlanMergeOutputBuffer(const Layer& layer);
  TileBoxGrid SplitOutputEvenly(const Layer& layer) const;
  void PlanTensorMovementScratch(const Layer& layer);
  // Declares the scratch of a movement's redistribution from `source` to
  // `target` and returns what the redistribution needs.
  tiles::RedistributionMemoryRequirements PlanRedistributionScratch(
      const Layer& layer, const model::TensorDistribution& source,
      const model::TensorDistribution& target);

  // ---- Ownership, lifetimes and totals.
  // Returns the liveness of the planned order it analysed, if any, for the
  // lifetimes to reuse.
  std::unique_ptr<LivenessAnalysis> PrepareMemoryOwnership(
      const LayerGraph& graph);
  void ComputeLifetimes(const LivenessAnalysis* liveness);
  int32_t PaddedElementCount(const Layer& layer, const model::TensorBox& box,
                             int32_t row, int32_t column) const;
  // The bytes of the layer's largest tile buffer in `entry`.
  int64_t BufferBytes(const Layer& layer,
                      const NarrowMemoryBufferEntry& entry) const;
  void LogMemoryTotals() const;

  memory::BufferLifetime& MutableBuffer(const std::string& id);
  const TileBoxGrid& OutputSlices(const Layer& layer) const;
  TileBoxGrid& MutableOutputSlices(const Layer& layer);
  TileInputBoxGrid& MutableInputSlices(const Layer& layer);
  bool HasSlices(const Layer& layer) const;
  // Input `input` of [row][column] in a layer's input slices; a tile or
  // input outside them is fatal.
  const model::TensorBox& TileInput(const TileInputBoxGrid& slices, int32_t row,
                                    int32_t column, int32_t input) const {
    KORVEX_CHECK(row < rows_ && column < columns_);
    const std::vector<model::TensorBox>& inputs = slices[row][column];
    KORVEX_CHECK(input >= 0 && input < static_cast<int32_t>(inputs.size()));
    return inputs[input];
  }
  const model::TensorBox& OwnBufferBox(const Layer& layer, int32_t row,
                                       int32_t column) const;
  int32_t RowWidth() const;

  const ChipConfig* config_;
  const CompilerOptions* options_;
  const ChipConfig* config_view_;
  int32_t narrow_memory_bytes_;
  int32_t narrow_memory_rows_;
  int32_t wide_memory_row_bytes_;
  int32_t transfer_rows_;
  int32_t vector_alignment_rows_;
  absl::flat_hash_map<const Layer*, TileBoxGrid> output_slices_;
  absl::flat_hash_map<const Layer*, TileInputBoxGrid> input_slices_;
  std::vector<Layer*> layers_;
  std::vector<memory::BufferLifetime> buffers_;
  absl::flat_hash_map<std::string, int32_t> buffer_index_;
  std::vector<MemoryTotals> memory_totals_;
  absl::Status slicing_refusal_;
  const Parallelism* parallelism_;
  NarrowMemoryBufferPool* narrow_memory_buffer_pool_;
  NarrowMemorySlicePool* narrow_memory_slice_pool_;
  absl::flat_hash_set<const Layer*> z_split_layers_;
  absl::flat_hash_map<const Layer*, int32_t> z_out_dims_;
  absl::flat_hash_map<const Layer*, Layer*> memory_ownership_map_;
  int32_t rows_;
  int32_t columns_;
};

}  // namespace korvex

#endif  // KORVEX_MEMORY_MEMORY_PLANNER_H_
