#ifndef KORVEX_CODEGEN_RESHAPE_TESTING_DATA_REPLAY_H_
#define KORVEX_CODEGEN_RESHAPE_TESTING_DATA_REPLAY_H_

// Replays a reshape's schedule (every move starts where its chunk is, every
// chunk arrives) and plays its data movement on model tile memories, in
// the order GenerateReshapeMovements emits it: the local copies, then every hop
// of every sub-step of every timestep, each through the views the emission
// hands to its generators. The input buffers start with each element's
// position in the dense order; afterwards every element of every output
// slice must hold its own position. A wrong offset, a staging area that
// two resting chunks share, or a hop that reads data not yet there shows
// as a wrong element.

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/reshape/hop_emission.h"
#include "codegen/reshape/movement_problem.h"
#include "codegen/reshape/schedule_driver.h"
#include "codegen/reshape/schedule_replay.h"
#include "codegen/reshape/staging_allocation.h"
#include "gtest/gtest.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_layout.h"

namespace korvex::codegen::testing {

class TileMemories {
 public:
  static constexpr int64_t kBytes = 1 << 18;

  TileMemories() {
    for (auto& memory : bytes_) memory.assign(kBytes, -1);
  }

  // The byte of each element of the buffer's slice, in dense order of the
  // slice (batch, y, x, z).
  template <typename Visit>
  static void ForEachElement(const model::MemoryBuffer& buffer, Visit visit) {
    const model::TensorBox& box = buffer.slice().box;
    if (box.empty()) return;
    const model::StridedBox layout =
        model::MakeRegionInLayout(buffer.slice(), buffer.allocated()).box;
    for (int32_t b = box.batch.first; b <= box.batch.last; ++b) {
      for (int32_t y = box.y.first; y <= box.y.last; ++y) {
        for (int32_t x = box.x.first; x <= box.x.last; ++x) {
          for (int32_t z = box.z.first; z <= box.z.last; ++z) {
            visit(model::RegionPoint{b, y, x, z},
                  buffer.address() +
                      model::StridedBoxOffsetOf(layout, {b, y, x, z}) *
                          buffer.element_bytes);
          }
        }
      }
    }
  }

  int32_t& At(int32_t tile, int64_t address) {
    return bytes_[tile].at(static_cast<size_t>(address));
  }

  // Copies the flat view `from` on tile a into the flat view `to` on b.
  ::testing::AssertionResult Copy(int32_t a, const model::MemoryBuffer& from,
                                  int32_t b, const model::MemoryBuffer& to) {
    const int64_t n = model::Volume(from.slice().box) * from.element_bytes;
    if (n != model::Volume(to.slice().box) * to.element_bytes) {
      return ::testing::AssertionFailure() << "views of unequal sizes";
    }
    for (int64_t i = 0; i < n; ++i) {
      At(b, to.address() + i) = At(a, from.address() + i);
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::array<std::vector<int32_t>, 16> bytes_;
};

inline ::testing::AssertionResult ReshapeDataArrives(
    const Layer& layer, const LayerTileInfo& tiles, int32_t capacity,
    ReshapeScheduleCache& cache) {
  TileMemories memory;
  const model::Region dense_input = DenseReshapeRegion(layer.InputShape(0));
  const model::Region dense_output = DenseReshapeRegion(layer.output_region());
  const auto record = [&](int32_t tile) -> const TileInfo& {
    return tiles.rows[tile / 4][tile % 4];
  };
  for (int32_t tile = 0; tile < 16; ++tile) {
    if (static_cast<size_t>(tile / 4) >= tiles.rows.size()) break;
    if (record(tile).input_buffers.empty()) continue;
    TileMemories::ForEachElement(
        record(tile).input_buffers[0],
        [&](const model::RegionPoint& point, int64_t address) {
          memory.At(tile, address) = static_cast<int32_t>(
              model::StridedBoxOffsetOf(dense_input.box, point));
        });
  }
  absl::StatusOr<ReshapeMovementSets> sets =
      DeriveReshapeMovements(layer, tiles);
  if (!sets.ok()) return ::testing::AssertionFailure() << sets.status();
  absl::StatusOr<MovementSchedule> schedule = SolveReshapeMovements(
      layer, capacity, sets->inter_tile, SolveReshapeBatch, cache);
  if (!schedule.ok()) return ::testing::AssertionFailure() << schedule.status();
  // Every move starts where its chunk is and every chunk arrives, whatever
  // the tiles hold.
  if (!ValidateMovementSchedule(sets->inter_tile, *schedule,
                                std::numeric_limits<int32_t>::max())) {
    return ::testing::AssertionFailure() << "the schedule does not replay";
  }

  for (const auto& [pair, chunks] : sets->local) {
    for (const MovementChunk& chunk : chunks) {
      const absl::StatusOr<model::MemoryBuffer> from = ChunkBufferView(
          dense_input, record(pair.first).input_buffers[0], chunk.intervals[0]);
      const absl::StatusOr<model::MemoryBuffer> to = ChunkBufferView(
          dense_output, record(pair.first).output_buffer, chunk.intervals[0]);
      if (!from.ok() || !to.ok()) {
        return ::testing::AssertionFailure() << "a local chunk without views";
      }
      memory.Copy(pair.first, *from, pair.first, *to);
    }
  }
  ReshapeStagingContext staging;
  InitReshapeStagingContext(staging, layer, 4);
  const absl::Status planned = PlanReshapeStaging(staging, *schedule, capacity);
  if (!planned.ok()) return ::testing::AssertionFailure() << planned;
  ChunkEndpoints endpoints;
  for (const auto& [pair, chunks] : sets->inter_tile) {
    for (const MovementChunk& chunk : chunks) {
      endpoints[schedule->IndexOf(chunk)] = pair;
    }
  }
  int32_t most_intervals = 1;
  for (const MovementChunk& chunk : schedule->chunks()) {
    most_intervals =
        std::max(most_intervals, static_cast<int32_t>(chunk.intervals.size()));
  }
  for (int32_t t = 0; t < schedule->horizon(); ++t) {
    for (int32_t s = 0; s < most_intervals; ++s) {
      for (int32_t tile = 0; tile < 16; ++tile) {
        for (int32_t slot : kLinkVisitOrder) {
          const int32_t c = schedule->Slot(tile, slot, t);
          if (c < 0) continue;
          const MovementChunk& chunk = schedule->ChunkAt(c);
          if (s >= static_cast<int32_t>(chunk.intervals.size())) continue;
          const int32_t to = MovementSchedule::NeighbourOf(tile, slot);
          const absl::StatusOr<HopViews> views = HopBuffers(
              tiles, staging, endpoints.at(c), tile, to, t, s, c, chunk);
          if (!views.ok())
            return ::testing::AssertionFailure() << views.status();
          ::testing::AssertionResult copied =
              memory.Copy(tile, views->source, to, views->destination);
          if (!copied) return copied;
        }
      }
    }
  }
  for (int32_t tile = 0; tile < 16; ++tile) {
    if (static_cast<size_t>(tile / 4) >= tiles.rows.size()) break;
    int64_t wrong = 0;
    TileMemories::ForEachElement(
        record(tile).output_buffer,
        [&](const model::RegionPoint& point, int64_t address) {
          if (memory.At(tile, address) !=
              model::StridedBoxOffsetOf(dense_output.box, point)) {
            ++wrong;
          }
        });
    if (wrong > 0) {
      return ::testing::AssertionFailure()
             << wrong << " wrong elements in the output of tile " << tile;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_RESHAPE_TESTING_DATA_REPLAY_H_
