#include "tiles/wide_memory/wide_memory_planner.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "memory/data_movement_range.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;

model::Interval Upto(int32_t n) { return {0, n - 1}; }

int32_t Length(const model::Interval& interval) {
  return interval.empty() ? 0 : interval.last - interval.first + 1;
}

int32_t PositionOf(const std::vector<Layer*>& layers, const Layer* layer) {
  return static_cast<int32_t>(std::find(layers.begin(), layers.end(), layer) -
                              layers.begin());
}

// A sparse fully connected layer whose input lies in pieces on several
// tiles of the first group: the movement generator gathers them to every
// computing tile through the ring staging buffers.
bool GathersSparseInput(const Layer& layer, const Parallelism& parallelism,
                        const NarrowMemoryPlan& planner) {
  if (layer.kind() != k::kSfc || layer.inputs().size() != 1) return false;
  int32_t holders = 0;
  for (int32_t r = 0; r < parallelism.group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism.group_tile_columns(); ++c) {
      if (!planner.InputSlice(r, c, layer, 0).empty()) ++holders;
    }
  }
  return holders > 1;
}

}  // namespace

model::ParameterTensorLayout WideLayout(int32_t p, int32_t q, int32_t c,
                                        int32_t zi, int32_t x, int32_t y,
                                        int32_t zo, int32_t b, int32_t n) {
  model::ParameterTensorLayout layout;
  layout.tensor.row.z_in_per_cell = Upto(p);
  layout.tensor.row.z_out = Upto(q);
  layout.tensor.row.cells_per_z_out = c;
  layout.memory.z_in = Upto(zi);
  layout.memory.x = Upto(x);
  layout.memory.y = Upto(y);
  layout.memory.z_out = Upto(zo);
  layout.memory.batch = Upto(b);
  layout.memory.buffer = Upto(n);
  model::CopyMemoryBoxToTensorBox(layout);
  return layout;
}

void AddBufferName(MemoryBufferPool& pool, const std::string& name,
                   int32_t count) {
  KORVEX_CHECK(!pool.entries.contains(name));
  MemoryBufferPoolEntry entry;
  entry.value = count;
  const model::TensorMemoryBuffer empty(pool.byte_row_width, 0,
                                        pool.address_row_width,
                                        model::ParameterTensorLayout());
  entry.tiles.assign(
      static_cast<size_t>(pool.tile_rows) * pool.tile_columns,
      std::vector<model::TensorMemoryBuffer>(pool.slots_per_tile, empty));
  pool.entries.emplace(name, std::move(entry));
}

int32_t MaxRows(const MemoryBufferPool& pool, const std::string& name) {
  auto it = pool.entries.find(name);
  KORVEX_CHECK(it != pool.entries.end());
  int32_t rows = 0;
  for (const auto& tile : it->second.tiles) {
    for (const model::TensorMemoryBuffer& buffer : tile) {
      rows = std::max(rows, buffer.RequiredRows());
    }
  }
  return rows;
}

void AssignAddress(MemoryBufferPool& pool, const std::string& name,
                   int32_t address) {
  auto it = pool.entries.find(name);
  KORVEX_CHECK(it != pool.entries.end());
  for (auto& tile : it->second.tiles) {
    for (model::TensorMemoryBuffer& buffer : tile) buffer.SetStartRow(address);
  }
}

std::string MemoryBlockToString(const memory::BufferLifetime& block) {
  return absl::StrFormat("Memoryblock %s for layer %s %s #rows %d", block.id,
                         block.layer != nullptr ? block.layer->name() : "",
                         memory::LifetimeText(block), block.rows);
}

std::string WideBufferName(const Layer& layer, WideMemoryBufferKind kind) {
  return absl::StrCat(layer.name(), kLayerBufferIdSeparator,
                      WideMemoryBufferKindName(kind));
}

WideMemoryPlanner::WideMemoryPlanner(const ChipConfig* config,
                                     const Parallelism* parallelism,
                                     const CompilerOptions* options,
                                     MemoryBufferPool* pool,
                                     const int32_t* cells)
    : config_(CheckNotNull(config, "config")),
      cell_word_bytes_(config->tile_config().wide_memory_bytes_per_cell()),
      row_bytes_(cell_word_bytes_ * config->tile_config().cells_per_tile()),
      stream_unit_bytes_(config->scalar_core().parameter_memory_row_bits() / 8),
      parallelism_(CheckNotNull(parallelism, "parallelism")),
      options_(CheckNotNull(options, "options")),
      pool_(CheckNotNull(pool, "wide_memory_buffer_pool")),
      cells_(CheckNotNull(cells, "z_in_tiling_info")) {}

void WideMemoryPlanner::AddBlock(const Layer& layer, WideMemoryBufferKind kind,
                                 Lifetime lifetime, int32_t rows,
                                 std::optional<int32_t> fixed_address) {
  memory::BufferLifetime block;
  block.layer = &layer;
  block.id = WideBufferName(layer, kind);
  block.first_step = lifetime.start;
  block.last_step = lifetime.end;
  block.rows = rows;
  block.alignment = 1;
  block.fixed_base = fixed_address;
  KORVEX_VLOG(20) << MemoryBlockToString(block);
  blocks_.push_back(std::move(block));
}

void WideMemoryPlanner::AddUniformBuffer(
    const Layer& layer, WideMemoryBufferKind kind,
    const model::ParameterTensorLayout& layout, int32_t element_kind,
    Lifetime lifetime) {
  const std::string name = WideBufferName(layer, kind);
  AddBufferName(*pool_, name, 1);
  pool_->AddBufferToEveryTile(name, layout, element_kind, 0);
  AddBlock(layer, kind, lifetime, MaxRows(*pool_, name));
}

void WideMemoryPlanner::AddTwoRowBuffer(const Layer& layer,
                                        WideMemoryBufferKind kind,
                                        Lifetime lifetime) {
  if (pool_->entries.contains(WideBufferName(layer, kind))) return;
  AddUniformBuffer(layer, kind,
                   WideLayout(1, cells(), 1, 1, 1, 1, cells(), 1, 2), 0,
                   lifetime);
}

void WideMemoryPlanner::AddRowBuffer(const Layer& layer,
                                     WideMemoryBufferKind kind, int32_t rows,
                                     Lifetime lifetime) {
  const std::string name = WideBufferName(layer, kind);
  AddBufferName(*pool_, name, 1);
  pool_->AddBufferToEveryTile(
      name, WideLayout(1, cells(), 1, rows, 1, 1, cells(), 1, 1), 0, 0);
  AddBlock(layer, kind, lifetime, rows);
}

int32_t WideMemoryPlanner::UsedRowsAt(int32_t step) const {
  int32_t rows = 0;
  for (const memory::BufferLifetime& block : blocks_) {
    if (block.first_step <= step && step <= block.last_step) rows += block.rows;
  }
  return rows;
}

void WideMemoryPlanner::PlanEarlyBuffers(const std::vector<Layer*>& layers,
                                         const NarrowMemoryPlan& planner) {
  const TileArrayConfig& tiles = config_->tile_config();
  const int32_t granule = tiles.narrow_memory_row_bytes();
  const bool ring_disabled = config_->interconnect().mesh_enabled();
  const int32_t count = static_cast<int32_t>(layers.size());

  if (options_->zero_padding().pad_parameters() && !ring_disabled) {
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < count; ++i) {
      if (!SourceZBytesUnaligned(*layers[i], *config_)) continue;
      if (first < 0) first = i;
      last = i;
    }
    if (first >= 0) {
      const int32_t rows =
          (granule * (cells() + granule) + row_bytes_ - 1) / row_bytes_;
      AddRowBuffer(*layers[first], WideMemoryBufferKind::kZeroPadParameter,
                   rows, {first, last});
    }
  }

  if (options_->zero_padding().pad_movement_layers()) {
    if (std::optional<LayerRange> range = ProcessLayerList(*config_, layers)) {
      AddUniformBuffer(*layers[range->first], WideMemoryBufferKind::kOneHot,
                       WideLayout(4, granule, 1, 4, 1, 1, granule, 1, 1), 0,
                       {range->first, range->second});
    }
  }

  for (int32_t i = 0; i < count; ++i) {
    const Layer& layer = *layers[i];
    const bool spill = layer.kind() == k::kSpill;
    if (spill &&
        layer.layer_proto().spill().spill_location() == model::WIDE_MEMORY) {
      KORVEX_CHECK((granule & (granule - 1)) == 0);
      const std::string name =
          WideBufferName(layer, WideMemoryBufferKind::kSpill);
      AddBufferName(*pool_, name, 1);
      const int32_t element_bytes =
          TypedArrayElementSize(layer.layer_proto().output_type().data_type());
      int32_t rows = 0;
      for (int32_t r = 0; r < pool_->tile_rows; ++r) {
        for (int32_t c = 0; c < pool_->tile_columns; ++c) {
          const model::TensorBox& box = planner.OutputSlice(r, c, layer);
          const int32_t z = (Length(box.z) + granule - 1) / granule * granule;
          const int32_t bytes =
              Length(box.y) * Length(box.x) * element_bytes * z;
          const int32_t tile_rows = (bytes + row_bytes_ - 1) / row_bytes_;
          pool_->AddBuffer(
              name, r, c,
              WideLayout(1, cells(), 1, tile_rows, 1, 1, cells(), 1, 1), 0, 0);
          rows = std::max(rows, tile_rows);
        }
      }
      // A spill nobody fetches still lives over its own step.
      int32_t end = i;
      for (const Layer* consumer : layer.outputs()) {
        end = std::max(end, PositionOf(layers, consumer));
      }
      AddBlock(layer, WideMemoryBufferKind::kSpill, {i, end}, rows);
    }
    // Relocation moves between tiles through these buffers: when tile
    // (0, 0) keeps a whole copy, and when a tile keeps rows apart from its
    // own output; so does the gather of a sparse layer's input pieces.
    if (!ring_disabled && !IsFedByControlOrScalarLayer(layer) && !spill &&
        (planner.UnionOutputSliceMatches(layer) ||
         planner.UnionOutputSliceStandsApart(layer) ||
         GathersSparseInput(layer, parallelism(), planner))) {
      for (WideMemoryBufferKind kind :
           {WideMemoryBufferKind::kRingDoubleBufferedConsumeA,
            WideMemoryBufferKind::kRingDoubleBufferedConsumeB,
            WideMemoryBufferKind::kRingDoubleBuffered}) {
        AddTwoRowBuffer(layer, kind, {i, i});
      }
    }
  }
}

}  // namespace korvex::tiles
