#include "tiles/movement_graphs/host_graphs.h"

#include <string>

#include "absl/strings/str_format.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/tensor_layout.h"
#include "redistribution/redistribution_plan.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/tensor_graph/object_helpers.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TilePosition;

bool SliceIsEmpty(const model::MemoryBuffer& buffer) {
  return buffer.slice().box.empty();
}

// The tile's piece of the output: its slice within its layout.
Region TileOutputRegion(const TileInfo& tile) {
  return model::MakeRegionInLayout(tile.output_buffer.slice(),
                                   tile.output_buffer.allocated());
}

MemoryLocation OutputLocation(const TileInfo& tile) {
  KORVEX_CHECK(tile.output_buffer.has_address());
  MemoryLocation at = TileLocation({tile.y, tile.x}, kNarrowMemoryType,
                                   tile.output_buffer.address());
  at.size = tile.output_buffer.RequiredBytes();
  return at;
}

// The first wide-memory buffer of `kind`: the list must exist and, so that
// no tile reads past an empty list, hold one.
const model::TensorMemoryBuffer& FirstWideBuffer(const TileInfo& tile,
                                                 WideMemoryBufferKind kind) {
  const auto it = tile.wide_buffers.find(kind);
  KORVEX_CHECK(it != tile.wide_buffers.end() && !it->second.empty());
  return it->second.front();
}

// Wide memory is addressed in bytes of whole rows: the buffer's row width,
// not the line width its parameter layout counts in.
MemoryLocation WideLocation(const TileInfo& tile,
                            const model::TensorMemoryBuffer& buffer) {
  MemoryLocation at = TileLocation({tile.y, tile.x}, kWideMoveMemoryType,
                                   buffer.StartRow() * buffer.row_width);
  at.size = buffer.RequiredRows() * buffer.row_width;
  return at;
}

MemoryLocation NarrowBufferLocation(const TileInfo& tile,
                                    const model::MemoryBuffer& buffer) {
  KORVEX_CHECK(buffer.has_address());
  MemoryLocation at =
      TileLocation({tile.y, tile.x}, kNarrowMemoryType, buffer.address());
  at.size = buffer.RequiredBytes();
  return at;
}

const model::MemoryBuffer& NarrowBuffer(const TileInfo& tile,
                                        NarrowMemoryBufferKind kind) {
  const auto it = tile.narrow_buffers.find(kind);
  KORVEX_CHECK(it != tile.narrow_buffers.end());
  return it->second;
}

Region Dense(const Region& ranges) {
  return WithBox(RangesOnly(ranges), model::MakeStridedBox(ranges));
}

template <typename Piece>
model::DenseRegion RowUnion(const LayerTileInfo& info, int32_t row,
                            int32_t tiles, Piece piece) {
  KORVEX_CHECK(row >= 0 && static_cast<size_t>(row) < info.rows.size());
  KORVEX_CHECK(tiles >= 1 &&
               static_cast<size_t>(tiles) <= info.rows[row].size());
  Region hull;
  for (int32_t c = 0; c < tiles; ++c) {
    hull = PieceHull(hull, piece(info.rows[row][c]));
  }
  return model::DenseRegion::CopyOf(hull);
}

// One graph per tile holding part of the output, in row-major order, named
// "<layer>::<direction>::tile<row><column>" and filled by `build`.
template <typename Build>
std::vector<std::unique_ptr<TensorGraph>> PerTileGraphs(
    const Layer& layer, const char* direction, const LayerTileInfo& info,
    Build build) {
  std::vector<std::unique_ptr<TensorGraph>> graphs;
  for (const auto& row : info.rows) {
    for (const TileInfo& tile : row) {
      if (SliceIsEmpty(tile.output_buffer)) continue;
      auto graph = std::make_unique<TensorGraph>(absl::StrFormat(
          "%s::%s::tile%d%d", layer.name(), direction, tile.y, tile.x));
      build(*graph, tile, TileOutputRegion(tile));
      graphs.push_back(std::move(graph));
    }
  }
  return graphs;
}

// The rows' pieces as they lie in the host tensor, and whether they are
// staged: one piece not contiguous in the host tensor, whose batches or
// image rows do not start on host words, makes every row take the whole
// tensor from one shared ring object.
struct RowPieces {
  std::vector<std::optional<Region>> pieces;
  bool staged = false;
};

RowPieces ScanRowPieces(const Layer& layer, const MemoryWordBytes& word_bytes,
                        const LayerTileInfo& info) {
  const int32_t host = layer.kind() == layer_kind::kConstant
                           ? kHostConstantMemory
                           : kHostInputMemory;
  const int32_t host_word = word_bytes(host);
  const int32_t element_bytes = ElementBytesOf(OutputDataType(layer));
  const Region source = Dense(layer.InputShape(0));
  RowPieces rows;
  for (size_t r = 0; r < info.rows.size(); ++r) {
    const std::optional<Region> piece =
        PieceOverlap(RowOutputUnion(info, static_cast<int32_t>(r),
                                    static_cast<int32_t>(info.rows[r].size())),
                     source);
    rows.pieces.push_back(piece);
    if (!piece || rows.staged) continue;
    KORVEX_CHECK(source.box.is_set());
    const bool batch_or_y_unaligned =
        (source.box.strides[0] * element_bytes) % host_word != 0 ||
        (source.box.strides[1] * element_bytes) % host_word != 0;
    rows.staged = !model::StridedBoxCoversContiguously(source.box, *piece) &&
                  batch_or_y_unaligned;
  }
  return rows;
}

// What a tile of a source of z words holds in its input buffer: its row's
// object, one narrow word per pixel.
Region WordPerPixel(const Region& row_object, int32_t words) {
  Region padded = RangesOnly(row_object);
  model::RangePadToMultiple(&padded.z, words);
  return padded;
}

}  // namespace

std::vector<std::unique_ptr<TensorGraph>> BuildTileToScalarGraph(
    const Layer& layer, const ChipConfig& config,
    const MemoryWordBytes& word_bytes, int32_t scalar_byte_address,
    const LayerTileInfo& info) {
  KORVEX_CHECK(scalar_byte_address % word_bytes(kScalarMemory) == 0);
  const int32_t element_bytes = ElementBytesOf(OutputDataType(layer));
  const model::StridedBox layer_box =
      model::MakeStridedBox(layer.output_region());
  const bool mesh = config.interconnect().mesh_enabled();
  return PerTileGraphs(
      layer, "TileToScalar", info,
      [&](TensorGraph& graph, const TileInfo& tile, const Region& piece) {
        const int32_t at =
            graph.AddObject(element_bytes, piece, OutputLocation(tile))->id();
        if (mesh) {
          CloneValidObject(graph, at, FreeLocation(kMeshRingMemory));
        } else {
          BuildTileMoveNode(
              graph, at, Dense(piece),
              WideLocation(
                  tile, FirstWideBuffer(
                            tile, WideMemoryBufferKind::kRingDoubleBuffered)));
          CloneValidObject(graph, LastObjectId(graph),
                           FreeLocation(kRingMemory));
        }
        BuildTileMoveNode(graph, LastObjectId(graph),
                          WithBox(RangesOnly(piece), layer_box),
                          FreeLocation(kScalarMemory, scalar_byte_address));
      });
}

std::vector<std::unique_ptr<TensorGraph>> BuildScalarToTileGraph(
    const Layer& layer, const ChipConfig& config,
    const MemoryWordBytes& word_bytes, int32_t scalar_word_address,
    const model::StridedBox& scalar_layout, const LayerTileInfo& info) {
  const int32_t byte_address = scalar_word_address * word_bytes(kScalarMemory);
  const int32_t element_bytes = ElementBytesOf(OutputDataType(layer));
  const bool mesh = config.interconnect().mesh_enabled();
  return PerTileGraphs(
      layer, "ScalarToTile", info,
      [&](TensorGraph& graph, const TileInfo& tile, const Region& piece) {
        const int32_t from =
            graph
                .AddObject(element_bytes,
                           WithBox(RangesOnly(piece), scalar_layout),
                           FreeLocation(kScalarMemory, byte_address))
                ->id();
        const model::StridedBox dense = model::MakeStridedBox(piece);
        if (mesh) {
          const model::MemoryBuffer& ring =
              NarrowBuffer(tile, NarrowMemoryBufferKind::kRingDoubleBuffered);
          CloneObject(graph, from, dense, FreeLocation(kMeshRingMemory));
          CloneValidObject(graph, LastObjectId(graph),
                           NarrowBufferLocation(tile, ring));
        } else {
          const model::TensorMemoryBuffer& wide =
              FirstWideBuffer(tile, WideMemoryBufferKind::kRingDoubleBuffered);
          CloneObject(graph, from, dense, FreeLocation(kRingMemory));
          CloneValidObject(graph, LastObjectId(graph),
                           WideLocation(tile, wide));
        }
        BuildTileMoveNode(graph, LastObjectId(graph), piece,
                          OutputLocation(tile));
      });
}

model::DenseRegion RowOutputUnion(const LayerTileInfo& info, int32_t row,
                                  int32_t tiles) {
  return RowUnion(info, row, tiles, [](const TileInfo& tile) {
    return model::TensorBoxToRegion(tile.output_buffer.slice().box);
  });
}

model::DenseRegion RowInputUnion(const LayerTileInfo& info, int32_t row,
                                 int32_t tiles) {
  return RowUnion(info, row, tiles, [](const TileInfo& tile) {
    KORVEX_CHECK(!tile.input_buffers.empty());
    return model::TensorBoxToRegion(tile.input_buffers.front().slice().box);
  });
}

std::unique_ptr<TensorGraph> BuildInputRedistribution(
    const Layer& layer, const ChipConfig& config,
    const MemoryWordBytes& word_bytes, const LayerTileInfo& info) {
  const int32_t host = layer.kind() == layer_kind::kConstant
                           ? kHostConstantMemory
                           : kHostInputMemory;
  const int32_t element_bytes = ElementBytesOf(OutputDataType(layer));
  const int32_t narrow_word = word_bytes(kNarrowMemoryType);
  KORVEX_CHECK(narrow_word % element_bytes == 0);
  const int32_t words = narrow_word / element_bytes;
  const bool z_words = SourceZBytesUnaligned(layer, config);
  const bool through_input_buffer = IsSpatialSource(layer) || z_words;
  const Region source = Dense(layer.InputShape(0));
  const RowPieces rows = ScanRowPieces(layer, word_bytes, info);
  const std::vector<std::optional<Region>>& row_pieces = rows.pieces;
  const bool staged = rows.staged;

  auto graph = std::make_unique<TensorGraph>(layer.name());
  const int32_t from =
      graph->AddObject(element_bytes, source, FreeLocation(host))->id();
  CloneValidObject(*graph, from, FreeLocation(host + 3));
  const int32_t path = LastObjectId(*graph);
  std::optional<int32_t> shared_ring;
  if (staged) {
    CloneValidObject(*graph, path, FreeLocation(kRingMemory));
    shared_ring = LastObjectId(*graph);
  }
  for (size_t r = 0; r < info.rows.size(); ++r) {
    if (!row_pieces[r]) continue;
    int32_t row_object;
    if (shared_ring) {
      row_object = *shared_ring;
    } else {
      BuildTileMoveNode(*graph, path, Dense(*row_pieces[r]),
                        FreeLocation(kRingMemory));
      row_object = LastObjectId(*graph);
    }
    for (const TileInfo& tile : info.rows[r]) {
      if (SliceIsEmpty(tile.output_buffer)) continue;
      CloneValidObject(
          *graph, row_object,
          WideLocation(
              tile,
              FirstWideBuffer(
                  tile, WideMemoryBufferKind::kInputStreamDoubleBuffered)));
      const int32_t wide = LastObjectId(*graph);
      std::optional<Region> target = PieceOverlap(
          model::TensorBoxToRegion(tile.output_buffer.slice().box), source);
      KORVEX_CHECK(target.has_value());
      model::RangePadToMultiple(&target->z, words);
      KORVEX_CHECK(model::RegionContains(layer.output_region(), *target));
      target->box = model::MakeLayoutStridedBox(tile.output_buffer.allocated());
      if (!through_input_buffer) {
        for (int d = 0; d < 4; ++d) {
          KORVEX_CHECK(!model::RangeHasPadding(target->range(d)));
        }
        BuildTileMoveNode(*graph, wide, *target, OutputLocation(tile));
        continue;
      }
      KORVEX_CHECK(!tile.input_buffers.empty());
      const model::MemoryBuffer& staging = tile.input_buffers.front();
      if (z_words) {
        // Narrow memory reads whole words: the row's packed bytes land one
        // word per pixel, their z padding left for the final copy to write.
        const Region padded =
            WordPerPixel(graph->ObjectById(wide).region, words);
        KORVEX_CHECK(model::RegionSize(padded) * element_bytes <=
                     staging.RequiredBytes());
        CloneObject(*graph, wide, model::MakeStridedBox(padded),
                    NarrowBufferLocation(tile, staging));
      } else {
        CloneValidObject(*graph, wide, NarrowBufferLocation(tile, staging));
      }
      BuildTileMoveNode(*graph, LastObjectId(*graph), *target,
                        OutputLocation(tile));
    }
  }
  return graph;
}

bool InputBuffersHoldTheirRows(const Layer& layer, const ChipConfig& config,
                               const MemoryWordBytes& word_bytes,
                               const LayerTileInfo& info) {
  if (!SourceZBytesUnaligned(layer, config)) return true;
  for (const std::vector<TileInfo>& row : info.rows) {
    if (row.empty()) return false;
  }
  const int32_t element_bytes = ElementBytesOf(OutputDataType(layer));
  const int32_t words = word_bytes(kNarrowMemoryType) / element_bytes;
  const Region source = Dense(layer.InputShape(0));
  const RowPieces rows = ScanRowPieces(layer, word_bytes, info);
  for (size_t r = 0; r < info.rows.size(); ++r) {
    if (!rows.pieces[r]) continue;
    const Region& row_object = rows.staged ? source : *rows.pieces[r];
    const int64_t bytes =
        model::RegionSize(WordPerPixel(row_object, words)) * element_bytes;
    for (const TileInfo& tile : info.rows[r]) {
      if (SliceIsEmpty(tile.output_buffer)) continue;
      if (tile.input_buffers.empty() ||
          bytes > tile.input_buffers.front().RequiredBytes()) {
        return false;
      }
    }
  }
  return true;
}

std::unique_ptr<TensorGraph> BuildInfeedRedistribution(
    const Layer& layer, const ChipConfig& config,
    const MemoryWordBytes& word_bytes, const LayerTileInfo& info) {
  (void)config;
  KORVEX_CHECK(model::RegionSize(layer.InputShape(0)) ==
               model::RegionSize(layer.output_region()));
  const int32_t element_bytes = ElementBytesOf(OutputDataType(layer));
  auto graph = std::make_unique<TensorGraph>(layer.name());
  const int32_t from =
      graph
          ->AddObject(element_bytes, Dense(layer.output_region()),
                      FreeLocation(kHostInputMemory))
          ->id();
  CloneValidObject(*graph, from, FreeLocation(kHostInputMemory + 3));
  CloneValidObject(*graph, LastObjectId(*graph), FreeLocation(kMeshRingMemory));
  const int32_t ring = LastObjectId(*graph);
  const int32_t ring_word = word_bytes(kMeshRingMemory);
  const int64_t z_bytes =
      model::RangeSize(layer.output_region().z) * element_bytes;
  for (const auto& row : info.rows) {
    for (const TileInfo& tile : row) {
      if (SliceIsEmpty(tile.output_buffer)) continue;
      const model::MemoryBuffer& host_buffer =
          NarrowBuffer(tile, NarrowMemoryBufferKind::kHostInputDoubleBuffer);
      const TensorGraphObject& ring_object = graph->ObjectById(ring);
      KORVEX_CHECK(IsAllocated(ring_object));
      const Region piece =
          Dense(model::TensorBoxToRegion(tile.output_buffer.slice().box));
      KORVEX_CHECK(
          model::StridedBoxCoversContiguously(ring_object.region.box, piece));
      const model::StridedBox layout =
          model::MakeLayoutStridedBox(tile.output_buffer.allocated());
      KORVEX_CHECK(tile.output_buffer.has_address());
      if (tile.output_buffer.address() % ring_word != 0 ||
          z_bytes % ring_word != 0) {
        BuildTileMoveNode(*graph, ring, piece,
                          NarrowBufferLocation(tile, host_buffer));
        CloneObject(*graph, LastObjectId(*graph), layout, OutputLocation(tile));
        continue;
      }
      // The chain goes on from the previous tile's object, which must hold
      // exactly this tile's piece.
      const int32_t previous = LastObjectId(*graph);
      KORVEX_CHECK(RangesOnly(graph->ObjectById(previous).region) ==
                   RangesOnly(piece));
      CloneObject(*graph, previous, layout, OutputLocation(tile));
    }
  }
  return graph;
}

}  // namespace korvex::tiles
