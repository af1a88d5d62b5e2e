#include "codegen/reshape/reshape_movements.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "absl/strings/str_format.h"
#include "codegen/reshape/hop_emission.h"
#include "codegen/reshape/movement_problem.h"
#include "codegen/reshape/staging_allocation.h"
#include "codegen/subgen/movement_status.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

using model::MemoryBuffer;

absl::Status Named(const Layer& layer, const absl::Status& status) {
  return LayerStatus(status.code(), layer.name(), status.message());
}

// A layout whose movements cannot be planned (tile boxes that are not
// whole words, runs of the dense order that a tile buffer spaces out, a
// schedule the search gives up on, stays that do not fit the staging
// buffers) is one the road leaves out: the layer's operator stays on the
// CPU.
absl::Status Unplanned(const Layer& layer, absl::Status status) {
  return AsLayerRefusal(std::move(status), layer.name());
}

// The views of one local pass: per tile index, what it reads and writes,
// or nothing for a tile without local chunks left.
struct LocalPass {
  std::array<std::optional<MemoryBuffer>, kMeshTiles> sources;
  std::array<std::optional<MemoryBuffer>, kMeshTiles> destinations;
};

// The views of the last local chunk of every tile that has one.
absl::StatusOr<LocalPass> PrepareLocalPass(const LayerTileInfo& tiles,
                                           const TileMovementMap& local,
                                           const model::Region& dense_input,
                                           const model::Region& dense_output) {
  LocalPass pass;
  for (const auto& [pair, chunks] : local) {
    const int32_t tile = pair.first;
    const TileInfo& record = tiles.rows.at(TileRow(tile)).at(TileColumn(tile));
    KORVEX_CHECK(!record.input_buffers.empty());
    const model::Interval& interval = chunks.back().intervals.front();
    absl::StatusOr<MemoryBuffer> source =
        ChunkBufferView(dense_input, record.input_buffers[0], interval);
    if (!source.ok()) return source.status();
    absl::StatusOr<MemoryBuffer> destination =
        ChunkBufferView(dense_output, record.output_buffer, interval);
    if (!destination.ok()) return destination.status();
    pass.sources[tile] = *std::move(source);
    pass.destinations[tile] = *std::move(destination);
  }
  return pass;
}

// Whether every interval of every chunk lies in one run of its source
// tile's input buffer and of its destination tile's output buffer, as the
// copies and hops take it: a buffer whose elements are spaced out (its z
// padded past the tensor's) breaks a run of the dense order apart.
absl::Status CheckChunkRuns(const LayerTileInfo& tiles,
                            const TileMovementMap& movements,
                            const model::Region& dense_input,
                            const model::Region& dense_output) {
  for (const auto& [pair, chunks] : movements) {
    const TileInfo& from =
        tiles.rows.at(TileRow(pair.first)).at(TileColumn(pair.first));
    const TileInfo& to =
        tiles.rows.at(TileRow(pair.second)).at(TileColumn(pair.second));
    KORVEX_CHECK(!from.input_buffers.empty());
    for (const MovementChunk& chunk : chunks) {
      for (const model::Interval& interval : chunk.intervals) {
        absl::Status source =
            ChunkBufferView(dense_input, from.input_buffers[0], interval)
                .status();
        if (!source.ok()) return source;
        absl::Status destination =
            ChunkBufferView(dense_output, to.output_buffer, interval).status();
        if (!destination.ok()) return destination;
      }
    }
  }
  return absl::OkStatus();
}

// The largest interval count of the chunks on a link at timestep t, at
// least 1.
int32_t SubSteps(const MovementSchedule& schedule, int32_t t) {
  int32_t steps = 1;
  for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
    for (int32_t slot = 0; slot < kLinkSlots; ++slot) {
      const int32_t c = schedule.Slot(tile, slot, t);
      if (c < 0) continue;
      steps = std::max(
          steps, static_cast<int32_t>(schedule.ChunkAt(c).intervals.size()));
    }
  }
  return steps;
}

}  // namespace

absl::Status GenerateReshapeMovements(
    const Layer& layer, const LayerTileInfo& tiles, int32_t columns,
    int32_t storage_capacity, const ReshapeBarrier& barrier,
    std::vector<isa::InstructionProto>& program,
    NarrowToNarrowCodeGeneratorInterface& narrow_to_narrow,
    MeshCodeGenerator& mesh, const BatchSolver& solve,
    ReshapeScheduleCache& cache) {
  KORVEX_CHECK(barrier != nullptr);
  absl::StatusOr<ReshapeMovementSets> sets =
      DeriveReshapeMovements(layer, tiles);
  if (absl::IsUnimplemented(sets.status())) {
    return Unplanned(layer, sets.status());
  }
  if (!sets.ok()) return sets.status();
  absl::StatusOr<MovementSchedule> schedule = SolveReshapeMovements(
      layer, storage_capacity, sets->inter_tile, solve, cache);
  if (!schedule.ok()) return Unplanned(layer, schedule.status());

  ReshapeStagingContext staging;
  InitReshapeStagingContext(staging, layer, columns);
  for (const TileMovementMap* movements : {&sets->local, &sets->inter_tile}) {
    if (absl::Status runs = CheckChunkRuns(
            tiles, *movements, staging.dense_input, staging.dense_output);
        !runs.ok()) {
      return Unplanned(layer, Named(layer, runs));
    }
  }
  const auto pass_barrier = [&]() -> absl::Status {
    if (!barrier().ok()) {
      return absl::InternalError(CompilerInternalErrorMessage());
    }
    return absl::OkStatus();
  };

  // Pass k copies, on every tile with local chunks left, its k-th chunk
  // from the end.
  TileMovementMap& local = sets->local;
  while (!local.empty()) {
    if (absl::Status status = pass_barrier(); !status.ok()) return status;
    absl::StatusOr<LocalPass> pass = PrepareLocalPass(
        tiles, local, staging.dense_input, staging.dense_output);
    if (!pass.ok()) return Named(layer, pass.status());
    // Tiles without a local chunk take no part.
    const auto view = [](const std::optional<MemoryBuffer>& buffer) {
      return buffer.value_or(MemoryBuffer(0, 0, model::TensorLayout()));
    };
    const auto index = [](const TileInfo& record) {
      return record.y * kMeshColumns + record.x;
    };
    const absl::Status copied = narrow_to_narrow.Copy(
        layer.name(), tiles,
        [&](const TileInfo& record) {
          return view(pass->sources.at(index(record)));
        },
        [&](const TileInfo& record) {
          return view(pass->destinations.at(index(record)));
        },
        [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); },
        [&](const TileInfo& record) {
          return !pass->sources.at(index(record)).has_value();
        },
        program);
    if (!copied.ok()) return copied;
    for (auto it = local.begin(); it != local.end();) {
      it->second.pop_back();
      it = it->second.empty() ? local.erase(it) : std::next(it);
    }
  }

  if (absl::Status status =
          PlanReshapeStaging(staging, *schedule, storage_capacity);
      !status.ok()) {
    return Unplanned(layer, Named(layer, status));
  }
  ChunkEndpoints endpoints;
  for (const auto& [pair, chunks] : sets->inter_tile) {
    for (const MovementChunk& chunk : chunks) {
      endpoints[schedule->IndexOf(chunk)] = pair;
    }
  }

  ReshapeHopContext hop;
  hop.tiles = &tiles;
  hop.schedule = &*schedule;
  hop.endpoints = &endpoints;
  hop.staging = &staging;
  hop.layer = &layer;
  hop.program = &program;
  hop.mesh = &mesh;
  for (int32_t t = 0; t < schedule->horizon(); ++t) {
    hop.timestep = t;
    const int32_t steps = SubSteps(*schedule, t);
    for (int32_t s = 0; s < steps; ++s) {
      hop.substep = s;
      if (absl::Status status = pass_barrier(); !status.ok()) return status;
      for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
        for (int32_t slot : kLinkVisitOrder) {
          const int32_t c = schedule->Slot(tile, slot, t);
          if (c < 0) continue;
          if (!EmitReshapeHop(hop, tile,
                              MovementSchedule::NeighbourOf(tile, slot), c)
                   .ok()) {
            return absl::InternalError(absl::StrFormat(
                "Code generation for reshape layer(%s) failed while emitting "
                "instructions for the inter-tile movements at timestep %d",
                layer.name(), t));
          }
        }
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
