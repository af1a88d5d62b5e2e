/*
 * Checks trace configurations against the chip's grid and pipeline counts, and keeps the accepted
 * ones as a pipeline set per traced tile, plus one for the scalar core. A set is created by its
 * first configuration and keeps the buffer given then. The sets share the one code context owned
 * here, so their stores are generated with the same helpers. A null cell in the row-major tile
 * vector means an untraced tile, and the lookups by position or instruction rely on that.
 * Pipelines have to be registered before a program is instrumented, because instrumentation tests
 * the flags set here.
 */
#include "debug/trace_instrumenter.h"

#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::debug {
namespace {

// The kind a pipeline entry names: a tile list reads the tile member, the
// scalar core the scalar one; the other member or none reads as kind 0.
int32_t TileKind(const trace::TracePipelineProto& pipeline) {
  return pipeline.has_tile_pipeline() ? pipeline.tile_pipeline() : 0;
}
// Kind 0 is a valid kind, named op for tiles and infeed here, so an entry without the matching
// member selects that pipeline and returns no error.
int32_t ScalarKind(const trace::TracePipelineProto& pipeline) {
  return pipeline.has_scalar_core_pipeline() ? pipeline.scalar_core_pipeline()
                                             : 0;
}

}  // namespace

trace::TileIdProto MakeTileId(uint32_t row, uint32_t column) {
  trace::TileIdProto tile;
  tile.set_row(row);
  tile.set_column(column);
  return tile;
}

// Inverse of the row-major index built in AddTilePipelines: with 8 columns, index 19 gives row 2,
// column 3.
trace::TileIdProto TileIdFromIndex(int32_t index, const ChipConfig& chip) {
  const int32_t columns = chip.tile_config().tile_columns();
  return MakeTileId(static_cast<uint32_t>(index / columns),
                    static_cast<uint32_t>(index % columns));
}

// Members initialize in declaration order, so the null check on system_config runs before rows_
// and columns_ read through it. The context is declared ahead of the pipeline sets and is
// therefore destroyed after them, which keeps their raw pointers to it valid.
TraceInstrumenter::TraceInstrumenter(
    int32_t chip_id, const ChipConfig* system_config,
    const CompilerOptions* codegen_compiler_options,
    std::pair<int32_t, int32_t> scalar_rows)
    : chip_id_(chip_id),
      system_config_(CheckNotNull(system_config, "system_config")),
      codegen_compiler_options_(
          CheckNotNull(codegen_compiler_options, "codegen_compiler_options")),
      scalar_rows_(scalar_rows),
      rows_(system_config->tile_config().tile_rows()),
      columns_(system_config->tile_config().tile_columns()),
      context_(std::make_unique<TraceCodeContext>(
          *system_config_, *codegen_compiler_options_, scalar_rows)),
      tiles_(static_cast<size_t>(rows_ * columns_)) {}

absl::Status TraceInstrumenter::AddTilePipelines(
    const trace::TileIdProto& tile, const TraceBufferInfo& buffer,
    const trace::TileTraceConfigProto& config) {
  // The check comes before the casts to int32_t, so the index below always falls inside tiles_.
  if (tile.row() >= static_cast<uint32_t>(rows_) ||
      tile.column() >= static_cast<uint32_t>(columns_)) {
    return absl::InvalidArgumentError(
        "Configuration tile id is beyond the valid range.");
  }
  const int32_t index = static_cast<int32_t>(tile.row()) * columns_ +
                        static_cast<int32_t>(tile.column());
  std::unique_ptr<TileTracePipeline>& pipelines = tiles_[index];
  // Only the first call for a tile uses `buffer`; later calls add kinds to the existing set and
  // keep its address and size.
  if (pipelines == nullptr) {
    pipelines = std::make_unique<TileTracePipeline>(index, system_config_,
                                                    buffer, context_.get());
    KORVEX_VLOG(10) << absl::StrFormat(
        "Setting chip %d: tile [%d, %d] trace buffer address to %d.", chip_id_,
        tile.row(), tile.column(), buffer.address);
  }
  for (const trace::TracePipelineProto& pipeline : config.pipelines()) {
    const int32_t kind = TileKind(pipeline);
    absl::StatusOr<int32_t> count =
        TilePipelineInstances(*system_config_, kind);
    if (!count.ok()) return count.status();
    absl::StatusOr<BitSet> instances = InstanceFlags(pipeline, *count);
    if (!instances.ok()) return instances.status();
    // Taking value() of the name cannot fail here: the instance count was found for the same
    // kinds, 0 to 10, that have names.
    KORVEX_VLOG(10) << absl::StrFormat(
        "Pipeline %s with %d instances is added to tile [%d, %d].",
        TileTracePipelineName(kind).value(), *count, tile.row(), tile.column());
    // A kind repeated in one configuration, or already added by an earlier call for this tile, is
    // refused here.
    absl::Status added = pipelines->AddPipeline(kind, *instances);
    if (!added.ok()) return added;
  }
  // Reached only when each listed pipeline was accepted. An early return leaves the kinds added
  // before the failing one registered.
  has_tile_pipelines_ = true;
  return absl::OkStatus();
}

absl::Status TraceInstrumenter::CreateScalarCorePipeline(
    const TraceBufferInfo& buffer) {
  if (scalar_core_ == nullptr) {
    // The scalar core takes the id just past the last tile index, for example 32 on a grid of 4 by
    // 8. A second call changes nothing, and has_scalar_pipelines_ stays as it was, so creating the
    // set alone starts no instrumentation.
    scalar_core_ = std::make_unique<ScalarCoreTracePipeline>(
        rows_ * columns_, system_config_, buffer, context_.get());
  }
  return absl::OkStatus();
}

absl::Status TraceInstrumenter::AddScalarCorePipelines(
    const TraceBufferInfo& buffer,
    const trace::ScalarCoreTraceConfigProto& config) {
  absl::Status created = CreateScalarCorePipeline(buffer);
  if (!created.ok()) return created;
  for (const trace::TracePipelineProto& pipeline : config.pipelines()) {
    const int32_t kind = ScalarKind(pipeline);
    absl::StatusOr<int32_t> count =
        ScalarPipelineInstances(*system_config_, kind);
    if (!count.ok()) return count.status();
    absl::StatusOr<BitSet> instances = InstanceFlags(pipeline, *count);
    if (!instances.ok()) return instances.status();
    KORVEX_VLOG(10) << absl::StrFormat(
        "Pipeline %s with %d instances is added to scalar core.",
        ScalarTracePipelineName(kind).value(), *count);
    absl::Status added = scalar_core_->AddPipeline(kind, *instances);
    if (!added.ok()) return added;
  }
  has_scalar_pipelines_ = true;
  return absl::OkStatus();
}

std::vector<trace::TileIdProto> TraceInstrumenter::TilesWithPipelines() const {
  std::vector<trace::TileIdProto> tiles;
  for (int32_t index = 0; index < rows_ * columns_; ++index) {
    if (tiles_[index] != nullptr) {
      tiles.push_back(TileIdFromIndex(index, *system_config_));
    }
  }
  return tiles;
}

std::vector<trace::TileIdProto> TraceInstrumenter::TilesOfInstruction(
    const isa::InstructionProto& instruction) const {
  std::vector<trace::TileIdProto> tiles;
  const int32_t enables = instruction.tile_enables_size();
  // The enable list may be shorter than the grid; tiles past its end count as not enabled.
  for (int32_t index = 0; index < rows_ * columns_ && index < enables;
       ++index) {
    if (instruction.tile_enables(index) && tiles_[index] != nullptr) {
      tiles.push_back(TileIdFromIndex(index, *system_config_));
    }
  }
  return tiles;
}

TileTracePipeline* TraceInstrumenter::MutableTilePipelines(uint32_t row,
                                                           uint32_t column) {
  // Casting const away is valid because the sets are created as non-const objects; the lookup and
  // its range check stay in one place.
  return const_cast<TileTracePipeline*>(TilePipelines(row, column));
}

const TileTracePipeline* TraceInstrumenter::TilePipelines(
    uint32_t row, uint32_t column) const {
  // Null stands both for a position outside the grid and for a tile without pipelines, so callers
  // need a single test.
  if (row >= static_cast<uint32_t>(rows_) ||
      column >= static_cast<uint32_t>(columns_)) {
    return nullptr;
  }
  return tiles_[row * columns_ + column].get();
}

}  // namespace korvex::debug
