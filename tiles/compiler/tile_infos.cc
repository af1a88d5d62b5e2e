/*
 * Builds, for each planned layer, a grid of tile records holding the buffers, slices and compute
 * estimate of every tile. BuildLayerTileInfos sets up the grid, and FillLayerTileInfo fills the
 * tiles of the first group from the pools and copies them to the other groups. A slice that does
 * not fit its buffer is noted in a member and returned as a status once the layer is filled.
 * CheckTileShapes reads the finished records, so it has to run afterwards. Building moves some
 * buffers out of the wide pool, so the same pool contents cannot serve a second build.
 */
#include "tiles/compiler/tile_infos.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "memory/buffer_kinds.h"
#include "memory/data_movement_range.h"
#include "memory/narrow_memory_pools.h"
#include "model/graph/movement_queries.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "tiles/compiler/tensor_graph_compiler.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;
using model::Interval;
using model::MemoryBuffer;
using model::TensorBox;

int64_t Length(const Interval& interval) { return interval.size(); }

// Rounds up for a non-negative a and a positive b: 17 over 16 gives (17 + 15) / 16 = 2, while 16
// over 16 stays 1.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Sets only the box and leaves the other layout fields at their defaults, because SetSlice takes a
// layout and the planner hands out boxes.
model::TensorLayout AsLayout(const TensorBox& box) {
  model::TensorLayout layout;
  layout.box = box;
  return layout;
}

// Its first backward loop link when it starts from the layer itself.
const Layer* LoopPartner(const Layer& layer) {
  for (const LoopLink& link : layer.loop_links()) {
    if (link.direction != 2) continue;
    // The first link of this direction settles the answer; later ones are not looked at, even if
    // this one starts from another layer.
    return link.first == &layer ? link.second : nullptr;
  }
  return nullptr;
}

// Both ends get the group number, so group 3 becomes the interval from 3 to 3.
void SetBoxThread(TensorBox& box, int32_t group) {
  box.thread = Interval{group, group};
}

// Marks the allocated box and the slice alike, so that the two keep agreeing in the thread
// dimension.
void MarkBuffer(MemoryBuffer& buffer, int32_t group) {
  SetBoxThread(buffer.mutable_allocated().box, group);
  SetBoxThread(buffer.mutable_slice().box, group);
}

}  // namespace

void SetNarrowBuffer(TileInfo& tile, NarrowMemoryBufferKind kind,
                     const MemoryBuffer& buffer) {
  // emplace leaves an existing entry alone and reports false, so giving a tile two buffers of one
  // kind stops here instead of silently keeping the first.
  KORVEX_CHECK(tile.narrow_buffers.emplace(kind, buffer).second);
}

void SetNarrowSlice(TileInfo& tile, NarrowMemorySliceKind kind,
                    const TensorBox& slice) {
  KORVEX_CHECK(tile.slices.emplace(kind, slice).second);
}

// Allows at most one buffer per thread of the tile, so thread_count must be set before the buffers
// arrive. The vector is taken by value: a caller passes a copy or moves its own in.
void SetWideBuffers(TileInfo& tile, WideMemoryBufferKind kind,
                    std::vector<model::TensorMemoryBuffer> buffers) {
  KORVEX_CHECK(static_cast<int32_t>(buffers.size()) <= tile.thread_count);
  KORVEX_CHECK(tile.wide_buffers.emplace(kind, std::move(buffers)).second);
}

// Wide buffers that layers other than their owner read too: the spill a
// FETCH reads back and the buffers every layer shares.
bool ReadByOtherLayers(WideMemoryBufferKind kind) {
  // The answer decides between copying and moving in FillLayerTileInfo. A kind that a later layer
  // looks up must be listed here, or that layer would find the pool's vector already emptied.
  return kind == WideMemoryBufferKind::kSpill ||
         kind == WideMemoryBufferKind::kZeroPadParameter ||
         kind == WideMemoryBufferKind::kOneHot;
}

// Overwrites the thread range of every box the tile holds, so it must run after the last buffer
// and slice have been set.
void MarkGroup(TileInfo& tile, int32_t group) {
  for (MemoryBuffer& buffer : tile.input_buffers) MarkBuffer(buffer, group);
  MarkBuffer(tile.output_buffer, group);
  for (auto& [kind, buffer] : tile.narrow_buffers) MarkBuffer(buffer, group);
  for (auto& [kind, slice] : tile.slices) SetBoxThread(slice, group);
  for (auto& [kind, buffers] : tile.wide_buffers) {
    for (model::TensorMemoryBuffer& buffer : buffers) {
      SetBoxThread(buffer.layout.tensor.box, group);
    }
  }
}

// Takes x and y from the tile's output slice but the depth from the whole layer. An empty slice
// costs 0, and so does any kind other than convolution and pooling.
int64_t TileComputeCost(const Layer& layer, const TileInfo& tile,
                        int32_t granule, int32_t cells_per_granule) {
  const TensorBox& slice = tile.output_buffer.slice().box;
  if (slice.empty()) return 0;
  const int64_t x = Length(slice.x), y = Length(slice.y);
  const int64_t zo = model::RangeSize(layer.output_region().z);
  const int64_t ky = layer.layer_proto().kernel_y_dim();
  const int64_t kx = layer.layer_proto().kernel_x_dim();
  if (layer.kind() == k::kConvolution) {
    const int64_t zi = model::RangeSize(layer.InputShape(0).z);
    // For an 8x8 slice, 16 output and 8 input channels, a 3x3 kernel, granule 64 and 4 cells per
    // granule, this is 8 * 4 * 8 * max(9 * 1, 4) = 2304. The maximum sets a floor: a 1x1 kernel
    // would count 4 instead of 1.
    return x * CeilDiv(zo, cells_per_granule) * y *
           std::max<int64_t>(ky * kx * CeilDiv(zi, granule), cells_per_granule);
  }
  if (layer.kind() == k::kPooling) {
    // The kernel area is divided by the granule here, without a floor: a 2x2 kernel with granule
    // 64 counts as 1.
    return y * CeilDiv(zo, cells_per_granule) * x * CeilDiv(ky * kx, granule);
  }
  return 0;
}

// Expects a grid already sized for all groups. The steps depend on their order: the first group's
// tiles get narrow buffers, slices, wide buffers and shared buffers, then the copies to other
// groups follow, and the group marks come last. A bad slice does not stop the work, so the caller
// must test tile_slice_failure_ afterwards.
void TensorGraphCompiler::FillLayerTileInfo(const Layer& layer,
                                            LayerTileInfo& info) {
  const int32_t rows = parallelism_.group_tile_rows();
  const int32_t columns = parallelism_.group_tile_columns();
  const NarrowMemoryBufferPool& pool = narrow_buffer_pool_;
  // The pool is not changed here, so each name's entry is looked up once, at
  // its first use, and kept by the name's address for the other tiles (the
  // names are the layers' and this call's own strings, none changed here).
  std::vector<std::pair<const std::string*, const NarrowMemoryBufferEntry*>>
      entries;
  // Returns a copy of the tile's first buffer, so setting a slice on it leaves the pool unchanged.
  // Names are compared by address: an equal string stored elsewhere only costs one more lookup.
  auto entry = [&](const std::string& name, int32_t r, int32_t c) {
    const NarrowMemoryBufferEntry* found = nullptr;
    for (const auto& [key, held] : entries) {
      if (key == &name) {
        found = held;
        break;
      }
    }
    if (found == nullptr) {
      found = &pool.Entry(name);
      entries.emplace_back(&name, found);
    }
    return found->buffers.at(r).at(c).at(0);
  };
  // A slice of a tile's buffer; one the buffer does not hold is kept as
  // the failure, and the buffer keeps its allocated box. A tile that holds
  // nothing of the buffer holds no slice with elements either: a consumer
  // that splits its output otherwise than its input's producer would read
  // there what nobody wrote.
  auto checked_slice = [&](MemoryBuffer buffer, const TensorBox& slice) {
    const bool allocated = model::Volume(buffer.allocated().box) != 0;
    if ((allocated && !StridedBoxContains(buffer.allocated().box, slice)) ||
        (!allocated && model::Volume(slice) != 0)) {
      // Keeps the first failure only. Filling goes on, and later mismatches do not replace the
      // message already held.
      if (tile_slice_failure_.ok()) {
        tile_slice_failure_ = AsLayerRefusal(
            absl::InternalError(absl::StrFormat(
                "slice (%s) larger than allocated (%s)",
                model::TensorBoxToString(slice),
                model::TensorBoxToString(buffer.allocated().box))),
            layer.name());
      }
      return buffer;
    }
    buffer.SetSlice(AsLayout(slice));
    return buffer;
  };
  auto sliced = [&](const std::string& name, int32_t r, int32_t c,
                    const TensorBox& slice) {
    return checked_slice(entry(name, r, c), slice);
  };
  const model::LayerProto& proto = layer.layer_proto();
  const LayerType kind = layer.kind();
  // The layer's narrow buffers of each kind, named once for all tiles.
  std::vector<std::pair<NarrowMemoryBufferKind, std::string>> narrow_buffers;
  LayerBufferIds ids(layer.name());
  for (NarrowMemoryBufferKind narrow : AllNarrowMemoryBufferKinds()) {
    const std::string& name = ids.Of(narrow);
    if (pool.HasBuffer(name)) {
      // The list is complete before any of its names is passed to entry(). Growing it later could
      // move the strings and so break the lookup by address.
      narrow_buffers.emplace_back(narrow, name);
    }
  }
  const std::string host_input = LayerBufferId(
      layer.name(), NarrowMemoryBufferKind::kHostInputDoubleBuffer);
  const bool has_host_input = pool.HasBuffer(host_input);

  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      TileInfo& tile = info.rows[r][c];
      // The setters reject a second buffer of the same kind, so the tile has to start out empty.
      tile.ClearBuffers();
      const int32_t inputs = static_cast<int32_t>(layer.inputs().size());
      auto input_slice = [&](int32_t k) {
        return planner_->InputSlice(r, c, layer, k);
      };
      auto own_slice = [&](const Layer& of) {
        return planner_->OutputSlice(r, c, of);
      };
      if (kind == k::kConcatenation) {
        for (int32_t i = 0; i < inputs; ++i) {
          const Layer* input = layer.inputs()[i];
          // An input that is a block entrance is replaced by the source of its argument, and the
          // buffer is looked up under that layer's name. The slice is still the one planned for
          // input i of this layer.
          const Layer* source =
              input->kind() == k::kBlockEntrance
                  ? GetArgumentSource(*input, proto.input_layers(i))
                  : input;
          tile.input_buffers.push_back(
              sliced(source->name(), r, c, input_slice(i)));
        }
      } else if (layer.IsSourceKind()) {
        // Without a host input buffer the input list stays empty. With one, the tile gets it as
        // the pool holds it, with no slice set.
        if (has_host_input)
          tile.input_buffers.push_back(entry(host_input, r, c));
      } else if (kind == k::kVector) {
        // An empty result equals no index, so each input then gets the slice this layer reads. If
        // it is 1, input 1 gets the slice its producer writes on the tile, and the others keep the
        // consumer's slice.
        const std::optional<int32_t> m = MovementInputIndex(layer);
        for (int32_t i = 0; i < inputs; ++i) {
          const Layer& input = *layer.inputs()[i];
          tile.input_buffers.push_back(sliced(
              input.name(), r, c, m == i ? own_slice(input) : input_slice(i)));
        }
      } else if (kind == k::kDynamicSlice || kind == k::kDynamicUpdateSlice) {
        // Stops before the last input: with three inputs only 0 and 1 get a buffer. Their slices
        // are the ones their producers write.
        for (int32_t i = 0; i + 1 < inputs; ++i) {
          const Layer& input = *layer.inputs()[i];
          tile.input_buffers.push_back(
              sliced(input.name(), r, c, own_slice(input)));
        }
      } else if (kind == k::kBranchOp || kind == k::kJumpOp) {
      } else if (kind == k::kBlockEntrance) {
        // Buffers are found by the argument names stored in the layer's proto, not through the
        // graph's inputs.
        const auto& arguments = proto.block_entrance().arguments();
        for (int32_t i = 0; i < arguments.size(); ++i) {
          tile.input_buffers.push_back(
              sliced(arguments[i], r, c, input_slice(i)));
        }
      } else {
        for (int32_t i = 0; i < inputs; ++i) {
          const Layer* input = layer.inputs()[i];
          // When the first input of an identity is loop-carried, its value lies in the partner's
          // buffer, so that buffer is read. The slice is still planned by input index.
          if (kind == k::kIdentity && i == 0) {
            if (const Layer* partner = LoopPartner(*input)) input = partner;
          }
          tile.input_buffers.push_back(
              sliced(input->name(), r, c, input_slice(i)));
        }
      }

      // Output buffer: a loop-carried value lives in its partner's buffer.
      const Layer* carrier = nullptr;
      // Tries three cases in order: the layer is carried itself, it is an output layer whose first
      // input is carried, or its only consumer is a carried output layer. The first match supplies
      // the partner.
      if (LoopPartner(layer) != nullptr) {
        carrier = &layer;
      } else if (kind == k::kOutput && inputs > 0 &&
                 LoopPartner(*layer.inputs()[0]) != nullptr) {
        carrier = layer.inputs()[0];
      } else if (layer.outputs().size() == 1 &&
                 layer.outputs()[0]->kind() == k::kOutput &&
                 LoopPartner(*layer.outputs()[0]) != nullptr) {
        carrier = layer.outputs()[0];
      }
      if (carrier != nullptr) {
        const Layer& partner = *LoopPartner(*carrier);
        const MemoryBuffer a = entry(partner.name(), r, c);
        const MemoryBuffer b = entry(layer.name(), r, c);
        for (const MemoryBuffer* buffer : {&a, &b}) {
          // The width is tested first, so the remainder is never taken by zero. Both buffers must
          // then fill whole rows, which makes the row counts compared below exact.
          KORVEX_CHECK(buffer->row_width > 0 &&
                       buffer->RequiredBytes() % buffer->row_width == 0);
        }
        // The value is written to the partner's buffer in place of the layer's own, so the two
        // must need the same number of rows.
        if (a.RequiredRows() != b.RequiredRows()) {
          Fatal(carrier == &layer ? absl::StrCat(": target: ", partner.name(),
                                                 " vs. ", layer.name())
                                  : "loop buffers differ");
        }
        // The slice is this layer's output, but it is checked against the partner's allocated box,
        // as that is the buffer the tile keeps.
        tile.output_buffer = checked_slice(a, own_slice(layer));
      } else {
        tile.output_buffer =
            checked_slice(entry(layer.name(), r, c), own_slice(layer));
      }

      for (const auto& [narrow, name] : narrow_buffers) {
        MemoryBuffer buffer = entry(name, r, c);
        if (narrow == NarrowMemoryBufferKind::kNormalizationScalingValues) {
          // One value per position of one batch: a layer of more batches
          // finds its slice outside the buffer and is refused.
          TensorBox positions = own_slice(layer);
          // Takes only z from the buffer. The other dimensions stay those of the output slice, so
          // they are what the check can refuse.
          positions.z = buffer.allocated().box.z;
          buffer = checked_slice(buffer, positions);
        } else {
          // The remaining kinds are used whole, so their slice is the entire allocated box.
          buffer.SetSlice(buffer.allocated());
        }
        SetNarrowBuffer(tile, narrow, buffer);
      }
      // Reads the output slice set above, so it cannot move ahead of the output buffer.
      tile.compute_estimate = static_cast<uint64_t>(
          TileComputeCost(layer, tile, granule_, cells_per_granule_));
    }
  }

  // Visits the tiles of the first group only; the other groups receive their contents by copying
  // further down.
  auto each_base_tile = [&](auto visit) {
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c) visit(info.rows[r][c], r, c);
    }
  };
  // A reference: the tile's map takes the one copy it keeps.
  auto wide_entry = [&](const std::string& name, int32_t r,
                        int32_t c) -> const auto& {
    // The wide pool stores its tiles row by row: with 4 columns, row 1 and column 2 give index 1 *
    // 4 + 2 = 6. A name that is not in the pool stops the run.
    auto it = wide_pool_.entries.find(name);
    KORVEX_CHECK(it != wide_pool_.entries.end());
    return it->second.tiles.at(r * wide_pool_.tile_columns + c);
  };
  for (NarrowMemorySliceKind slice : AllNarrowMemorySliceKinds()) {
    const std::string name = LayerSliceName(layer.name(), slice);
    // A layer need not have slices of every kind; those without a pool entry are skipped.
    if (!narrow_slice_pool_.HasSlice(name)) continue;
    const TileBoxGrid& grid = narrow_slice_pool_.Slice(name);
    each_base_tile([&](TileInfo& tile, int32_t r, int32_t c) {
      SetNarrowSlice(tile, slice, grid.at(r).at(c));
    });
  }
  if (kind == k::kFetch &&
      proto.fetch().spill_location() == model::WIDE_MEMORY) {
    // The fetch owns no copy of the data: it reads the buffer named after the spill layer that
    // must be its first input. If the fetch had a spill entry of its own too, the loop below would
    // set the kind twice and fail.
    KORVEX_CHECK(!layer.inputs().empty() &&
                 layer.inputs()[0]->kind() == k::kSpill);
    const std::string name =
        WideBufferName(*layer.inputs()[0], WideMemoryBufferKind::kSpill);
    each_base_tile([&](TileInfo& tile, int32_t r, int32_t c) {
      SetWideBuffers(tile, WideMemoryBufferKind::kSpill,
                     wide_entry(name, r, c));
    });
  }
  for (WideMemoryBufferKind wide : AllWideMemoryBufferKinds()) {
    auto found = wide_pool_.entries.find(ids.Of(wide));
    if (found == wide_pool_.entries.end()) continue;
    // These kinds are copied, because other layers still look them up in the pool after this one.
    if (ReadByOtherLayers(wide)) {
      each_base_tile([&](TileInfo& tile, int32_t r, int32_t c) {
        SetWideBuffers(tile, wide,
                       found->second.tiles.at(r * wide_pool_.tile_columns + c));
      });
      continue;
    }
    // The owner is the only reader: its tiles take the pool's buffers
    // instead of a copy (the pool is released after the records are built).
    each_base_tile([&](TileInfo& tile, int32_t r, int32_t c) {
      std::vector<model::TensorMemoryBuffer>& buffers =
          found->second.tiles.at(r * wide_pool_.tile_columns + c);
      // Moving leaves an empty vector behind, so this check also catches a second attempt to take
      // the same buffers.
      KORVEX_CHECK(!buffers.empty());
      SetWideBuffers(tile, wide, std::move(buffers));
    });
  }
  // Used twice below: a mesh turns off the shared zero-pad parameter and is required for marking
  // the groups.
  const bool ring_disabled = config_.interconnect().mesh_enabled();
  auto share = [&](const Layer& owner, WideMemoryBufferKind wide) {
    const std::string name = WideBufferName(owner, wide);
    KORVEX_CHECK(wide_pool_.entries.contains(name));
    each_base_tile([&](TileInfo& tile, int32_t r, int32_t c) {
      // The owner has already received this kind from its own entry in the loop above; setting it
      // again would fail the setter's check.
      if (tile.wide_buffers.count(wide) == 0) {
        SetWideBuffers(tile, wide, wide_entry(name, r, c));
      }
    });
  };
  if (options_->zero_padding().pad_parameters() && !ring_disabled &&
      SourceZBytesUnaligned(layer, config_)) {
    const std::vector<Layer*>& order = planner_->layers();
    // The buffer belongs to the first planned layer that passes the same test. The current layer
    // passes it, so the search finds one as long as this layer is in the planner's list.
    auto first = std::find_if(order.begin(), order.end(), [&](Layer* l) {
      return SourceZBytesUnaligned(*l, config_);
    });
    KORVEX_CHECK(first != order.end());
    share(**first, WideMemoryBufferKind::kZeroPadParameter);
  }
  if (options_->zero_padding().pad_movement_layers() &&
      MovesData(layer, config_.tile_config())) {
    // The span is computed in BuildLayerTileInfos under the same option, before the first layer is
    // filled. Its first member is an index into the planner's layers and selects the buffer's
    // owner.
    KORVEX_CHECK(movement_span_.has_value());
    share(*planner_->layers()[movement_span_->first],
          WideMemoryBufferKind::kOneHot);
  }
  if (options_->tile_context_buffer()) {
    KORVEX_CHECK(pool.HasBuffer("tile_context_buffer"));
    // The entry at position 0, 0 serves every tile, so one copy is prepared here and handed out
    // whole.
    MemoryBuffer context =
        pool.Entry("tile_context_buffer").buffers.at(0).at(0).at(0);
    context.SetSlice(context.allocated());
    each_base_tile([&](TileInfo& tile, int32_t, int32_t) {
      SetNarrowBuffer(tile, NarrowMemoryBufferKind::kTileContextBuffer,
                      context);
    });
  }

  const int32_t row_groups = parallelism_.groups_y();
  const int32_t column_groups = parallelism_.groups_x();
  // Repeats the first group downwards. With 2 rows per group, group 2 and row 1 land in grid row 2
  // * 2 + 1 = 5.
  for (int32_t g = 1; g < row_groups; ++g) {
    each_base_tile([&](TileInfo& tile, int32_t r, int32_t c) {
      info.rows[g * rows + r][c].CopyBuffersFrom(tile);
    });
  }
  // Fills the remaining group columns, starting at group row 0 because the loop above covered only
  // the first column of groups. With 4 columns per group, h = 1 and c = 2 reach grid column 6.
  for (int32_t h = 1; h < column_groups; ++h) {
    for (int32_t g = 0; g < row_groups; ++g) {
      each_base_tile([&](TileInfo& tile, int32_t r, int32_t c) {
        info.rows[g * rows + r][h * columns + c].CopyBuffersFrom(tile);
      });
    }
  }
  // Runs after the copies, since the copied boxes are what it writes on. With a single group or
  // without a mesh the thread ranges stay as they came.
  if (!IsFedByControlOrScalarLayer(layer) && row_groups * column_groups >= 2 &&
      ring_disabled) {
    for (int32_t g = 0; g < row_groups; ++g) {
      for (int32_t h = 0; h < column_groups; ++h) {
        for (int32_t r = 0; r < rows; ++r) {
          for (int32_t c = 0; c < columns; ++c) {
            // Groups are numbered row by row: with 2 group columns, g = 1 and h = 0 give group 2.
            MarkGroup(info.rows[g * rows + r][h * columns + c],
                      h + g * column_groups);
          }
        }
      }
    }
  }
}

// Starts from an empty list and a clear failure state, so an earlier refused slice does not affect
// this run. The planner's layers and the pools must be complete, as filling only looks things up
// in them.
absl::Status TensorGraphCompiler::BuildLayerTileInfos(
    const ModelCompileState& state) {
  (void)state;
  layer_tile_infos_.clear();
  tile_slice_failure_ = absl::OkStatus();
  layer_tile_infos_.reserve(planner_->layers().size());
  movement_span_.reset();
  if (options_->zero_padding().pad_movement_layers()) {
    // Must come before the loop, because layers that move data read the span while they are
    // filled.
    movement_span_ = ProcessLayerList(config_, planner_->layers());
  }
  for (const Layer* layer : planner_->layers()) {
    ScopedErrorLayer in_layer(layer->name());
    LayerTiles tiles;
    tiles.layer = layer;
    // The grid must cover the group's tile rows times the groups in y, and likewise the columns in
    // x, since filling indexes it without bounds checks.
    tiles.info.rows.assign(tile_rows_, std::vector<TileInfo>(tile_columns_));
    for (int32_t i = 0; i < tile_rows_; ++i) {
      for (int32_t j = 0; j < tile_columns_; ++j) {
        TileInfo& tile = tiles.info.rows[i][j];
        tile.y = i;
        tile.x = j;
        // Set before filling, because the wide buffer setter compares its buffer count with this
        // value.
        tile.thread_count = config_.tile_config().threads_per_tile();
      }
    }
    FillLayerTileInfo(*layer, tiles.info);
    // Stops at the first layer with a bad slice. That layer is not added to the list, but the
    // records of the layers before it remain there.
    if (!tile_slice_failure_.ok()) return tile_slice_failure_;
    uint64_t peak = 0;
    for (const auto& row : tiles.info.rows) {
      for (const TileInfo& tile : row) {
        peak = std::max(peak, tile.compute_estimate);
      }
    }
    // Adds only the costliest tile of the layer: estimates of 100, 300 and 200 add 300.
    tile_info_total_ += static_cast<int64_t>(peak);
    if (!IsFedByControlOrScalarLayer(*layer) && VerboseEnabled(3)) {
      for (const auto& row : tiles.info.rows) {
        for (const TileInfo& tile : row) {
          KORVEX_VLOG(3) << TileBufferDumpLine(tile);
        }
      }
    }
    // Moves the grid into the list. The record keeps a plain pointer to the layer, so the layer
    // has to outlive it.
    layer_tile_infos_.push_back(std::move(tiles));
  }
  return absl::OkStatus();
}

// Looks only at vector layers without a movement input and returns on the first mismatch. The
// message names the tile by its grid position, so tiles of later groups are told apart too.
absl::Status TensorGraphCompiler::CheckTileShapes() const {
  for (const LayerTiles& tiles : layer_tile_infos_) {
    const Layer& layer = *tiles.layer;
    if (layer.kind() != k::kVector || MovementInputIndex(layer).has_value()) {
      continue;
    }
    const int32_t mode = layer.layer_proto().vector().op();
    for (const auto& row : tiles.info.rows) {
      for (const TileInfo& tile : row) {
        const TensorBox& output = tile.output_buffer.slice().box;
        for (size_t k = 0; k < layer.inputs().size(); ++k) {
          // Input buffers were added in the order of the layer's inputs, one for each, so the same
          // index serves both lists.
          KORVEX_CHECK(k < tile.input_buffers.size());
          const TensorBox& input = tile.input_buffers[k].slice().box;
          // An empty output slice asks nothing of the input. Otherwise the input slice must cover
          // it: an output slice reaching one position further in x than the input slice is
          // refused.
          if (!output.empty() && !model::StridedBoxContains(input, output)) {
            return absl::InvalidArgumentError(absl::StrFormat(
                "%s::Tile[%d][%d]: input shape (%s: %s) doesn't contain "
                "output shape (%s: %s).",
                layer.name(), tile.y, tile.x, layer.inputs()[k]->name(),
                model::TensorBoxToString(input), layer.name(),
                model::TensorBoxToString(output)));
          }
        }
        // For these op values the allocated boxes of the first two inputs are compared, not their
        // slices. Either may be the larger, but one must contain the other, so two boxes that only
        // overlap are refused.
        if (mode == 1 || mode == 3 || mode == 6 || mode == 7) {
          KORVEX_CHECK(tile.input_buffers.size() >= 2);
          const TensorBox& first = tile.input_buffers[0].allocated().box;
          const TensorBox& second = tile.input_buffers[1].allocated().box;
          if (!output.empty() && !model::StridedBoxContains(first, second) &&
              !model::StridedBoxContains(second, first)) {
            return absl::InvalidArgumentError(absl::StrFormat(
                "%s::Tile[%d][%d]: Two input shapes don't match (%s: %s)vs. "
                "(%s: %s).",
                layer.name(), tile.y, tile.x, layer.inputs()[0]->name(),
                model::TensorBoxToString(first), layer.inputs()[1]->name(),
                model::TensorBoxToString(second)));
          }
        }
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::tiles
