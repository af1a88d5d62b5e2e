#ifndef KORVEX_TILES_COMPILE_STATE_MODEL_COMPILE_STATE_H_
#define KORVEX_TILES_COMPILE_STATE_MODEL_COMPILE_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "loops/compute/packed_parameter_layout.h"
#include "memory/buffer_kinds.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/tensor_graph/tensor_graph.h"

// What the tensor-graph compiler knows of one model once it has run, and
// what layout assignment and code generation work from: per layer its
// ordered list of tensor graphs (its program order), its output
// distribution and parameter layouts; the allocation ids that name the
// memory the graphs' objects live in; the z-in tiling decisions; the layers
// the memory-fitter policy put in cell-group mode; the output layers' fits.
// The layer order is the model's, and every per-layer loop follows it. A
// layer without a record is a broken contract (fatal).

namespace korvex::tiles {

// Where a convolution's z-in loop sits relative to the output positions:
// 1 no z-in tiling (all parameters loaded once), 2 innermost (parameters
// reloaded per position), 3 outside x (per row), 4 outside all positions of
// the tile. The compiler option's 0 means automatic.
struct ZInTilingInfo {
  int32_t kind = 1;
  // Input channels whose parameters are loaded at once.
  int32_t zin_dim = 0;
  // How often the parameters of the whole input depth are loaded per tile.
  int32_t loading_count = 1;
  // Wide rows of partial sums kept live over the z-in blocks.
  int32_t partial_sum_rows = 0;
  bool double_buffer = false;
  bool restream_from_host = false;
};

// "ZInTilingInfo: %d, zin dim %d, loading count %d, partial sum rows %d,
// double buffer %d, restream from host %d".
std::string ZInTilingInfoToString(const ZInTilingInfo& info);

// The three fitter policies' answers for an OUTPUT or OUTPUT_SHARD layer.
struct OutputLayerFit {
  int32_t first_answer = 0;
  int32_t second_answer = 0;
  int32_t mode = 0;
  bool decision = false;
};

// The memory an allocation id names: a layer's buffer of one kind.
struct NarrowAllocation {
  const Layer* layer = nullptr;
  NarrowMemoryBufferKind kind = NarrowMemoryBufferKind::kLayerOutputBuffer;
};
struct WideAllocation {
  const Layer* layer = nullptr;
  WideMemoryBufferKind kind = WideMemoryBufferKind::kParameter;
};

// A layer's per-tile records.
struct LayerTiles {
  const Layer* layer = nullptr;
  LayerTileInfo info;
};

// Whether a layer's parameters are replicated, and into how many copies.
// No stage replicates parameters yet, so every layer keeps one copy.
struct ParameterReplication {
  bool replicated = false;
  int32_t copies = 1;
};

// What an OUTPUT_SHARD layer's transfer needs beyond its tile records: whether
// the shards of its output are merged by sync on the way out. No stage sets
// it yet.
struct OutputShardRecord {
  bool merge_by_sync = false;
};

struct LayerCompileRecord {
  // The output distribution starts over a single empty tile.
  LayerCompileRecord() { output_distribution.Reset(); }

  ParameterReplication replication;
  // OUTPUT_SHARD layers only.
  std::optional<OutputShardRecord> output_shard;

  std::vector<std::unique_ptr<TensorGraph>> graphs;
  model::TensorDistribution output_distribution;
  std::optional<PackedParameterLayout> parameter_layout;
  // One per thread, for sparse fully connected layers only.
  std::optional<std::vector<PackedParameterLayout>> thread_parameter_layouts;
};

class ModelCompileState {
 public:
  // One empty record per layer. Null options are fatal.
  ModelCompileState(const std::vector<Layer*>& layers, const ChipConfig& config,
                    const CompilerOptions* options);
  ModelCompileState(const ModelCompileState&) = delete;
  ModelCompileState& operator=(const ModelCompileState&) = delete;
  virtual ~ModelCompileState() = default;

  // In cell-group mode: the memory-fitter policy selected the layer.
  virtual bool IsFitterSelectedLayer(const Layer& layer) const;

  const std::vector<Layer*>& layers() const { return layers_; }
  const ChipConfig& config() const { return config_; }
  const CompilerOptions& options() const { return *options_; }
  // Option 107 when positive, else the tile's narrow memory.
  int32_t narrow_memory_size() const { return narrow_memory_size_; }

  LayerCompileRecord& Record(const Layer& layer);
  const LayerCompileRecord& Record(const Layer& layer) const;

  // Logs it at verbose level 5 and keeps a copy.
  void SetOutputDistribution(const Layer& layer,
                             const model::TensorDistribution& distribution);
  // Appends the graph to the layer's program.
  void AddLayerGraph(const Layer& layer, std::unique_ptr<TensorGraph> graph);
  void SetParameterLayout(const Layer& layer,
                          const PackedParameterLayout& layout);
  void SetThreadParameterLayouts(
      const Layer& layer, const std::vector<PackedParameterLayout>& layouts);

  void SelectForCellGroups(const Layer& layer);
  const absl::flat_hash_set<const Layer*>& fitter_selected_layers() const {
    return fitter_selected_;
  }

  // Convolutions without a decision have no entry.
  const ZInTilingInfo* ZInTiling(const Layer& layer) const;
  void SetZInTiling(const Layer& layer, const ZInTilingInfo& info);

  void SetOutputLayerFit(const Layer& layer, const OutputLayerFit& fit);
  const absl::flat_hash_map<const Layer*, OutputLayerFit>& output_layer_fits()
      const {
    return output_layer_fits_;
  }

  // The next allocation id; narrow and wide ids share the counter.
  int32_t IssueAllocationId() { return allocation_id_count_++; }
  int32_t allocation_id_count() const { return allocation_id_count_; }
  // Records what an issued id names; an id not issued yet or mapped twice
  // is fatal.
  void MapNarrowAllocationId(int32_t id, const Layer& layer,
                             NarrowMemoryBufferKind kind);
  void MapWideAllocationId(int32_t id, const Layer& layer,
                           WideMemoryBufferKind kind);
  // Fatal for an id without a record.
  const NarrowAllocation& EntryById(int32_t id) const;
  const WideAllocation& WideEntryById(int32_t id) const;
  const absl::flat_hash_map<int32_t, NarrowAllocation>& narrow_allocation_ids()
      const {
    return narrow_allocation_ids_;
  }
  const absl::flat_hash_map<int32_t, WideAllocation>& wide_allocation_ids()
      const {
    return wide_allocation_ids_;
  }

  // The per-tile records of every layer, once the compiler built them.
  const std::vector<LayerTiles>& layer_tile_infos() const {
    return layer_tile_infos_;
  }
  // The records the later stages complete (the threads' input regions).
  std::vector<LayerTiles>& mutable_layer_tile_infos() {
    tile_info_positions_.clear();
    return layer_tile_infos_;
  }
  void set_layer_tile_infos(std::vector<LayerTiles> infos) {
    tile_info_positions_.clear();
    layer_tile_infos_ = std::move(infos);
  }
  // Fatal when the layer has none.
  const LayerTileInfo& TileInfoOf(const Layer& layer) const;
  // Null when the layer has none.
  const LayerTileInfo* FindTileInfo(const Layer& layer) const;
  // The tile's buffer of an allocation id: for a layer's output its output
  // buffer, else its narrow (wide) buffer of the id's kind, the first
  // thread's for wide ones. Anything missing is fatal.
  const model::MemoryBuffer& NarrowBufferForTile(int32_t id, int32_t row,
                                                 int32_t column) const;
  const model::TensorMemoryBuffer& WideBufferForTile(int32_t id, int32_t row,
                                                     int32_t column) const;

  // The layer's padded input depth: its z-in block when it has a z-in
  // tiling decision, else input 0's z rounded up to whole parameter words
  // (cell groups of them in cell-group mode).
  int32_t ValueForLayer(const Layer& layer) const;

 private:
  std::vector<Layer*> layers_;
  absl::flat_hash_map<const Layer*, LayerCompileRecord> records_;
  ChipConfig config_;
  const CompilerOptions* options_;
  int32_t narrow_memory_size_;
  int32_t allocation_id_count_ = 0;
  absl::flat_hash_map<int32_t, NarrowAllocation> narrow_allocation_ids_;
  absl::flat_hash_map<int32_t, WideAllocation> wide_allocation_ids_;
  std::vector<LayerTiles> layer_tile_infos_;
  // Each layer's first record in layer_tile_infos_, found on first need;
  // cleared whenever the records may change.
  mutable absl::flat_hash_map<const Layer*, size_t> tile_info_positions_;
  absl::flat_hash_map<const Layer*, ZInTilingInfo> z_in_tiling_;
  absl::flat_hash_set<const Layer*> fitter_selected_;
  absl::flat_hash_map<const Layer*, OutputLayerFit> output_layer_fits_;
};

// "  Layer %s: \n" per layer and "    %s\n" per graph name, then "\n".
std::string PrintLayerList(const ModelCompileState& state);

// At `verbosity`: the title, then every graph of every layer in order with
// its liveness and false dependencies.
void DumpTensorGraphs(const ModelCompileState& state, const std::string& title,
                      int verbosity);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILE_STATE_MODEL_COMPILE_STATE_H_
