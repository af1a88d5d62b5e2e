#ifndef KORVEX_DEBUG_TRACE_INSTRUMENTER_H_
#define KORVEX_DEBUG_TRACE_INSTRUMENTER_H_

// The trace pipelines of one chip: per traced tile and for the scalar
// core, which pipelines record their trace registers. The code that
// records them is generated from this registry.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "debug/trace_code_context.h"
#include "debug/trace_config.pb.h"
#include "debug/trace_pipelines.h"
#include "isa/instruction.pb.h"

namespace korvex::debug {

trace::TileIdProto MakeTileId(uint32_t row, uint32_t column);
// Row index / columns, column index % columns.
trace::TileIdProto TileIdFromIndex(int32_t index, const ChipConfig& chip);

class TraceInstrumenter {
 public:
  // `scalar_rows` is the [first, end) row range of the scalar trace
  // buffer. Both pointers are required.
  TraceInstrumenter(int32_t chip_id, const ChipConfig* system_config,
                    const CompilerOptions* codegen_compiler_options,
                    std::pair<int32_t, int32_t> scalar_rows);

  // Registers the pipelines of `config` on the tile, creating its pipeline
  // set at first use. INVALID_ARGUMENT "Configuration tile id is beyond the
  // valid range." for a tile outside the grid; the pipelines' own errors.
  absl::Status AddTilePipelines(const trace::TileIdProto& tile,
                                const TraceBufferInfo& buffer,
                                const trace::TileTraceConfigProto& config);
  absl::Status CreateScalarCorePipeline(const TraceBufferInfo& buffer);
  absl::Status AddScalarCorePipelines(
      const TraceBufferInfo& buffer,
      const trace::ScalarCoreTraceConfigProto& config);

  // Tiles with a pipeline set, row by row.
  std::vector<trace::TileIdProto> TilesWithPipelines() const;
  // The traced tiles among those `instruction` runs on.
  std::vector<trace::TileIdProto> TilesOfInstruction(
      const isa::InstructionProto& instruction) const;

  const TileTracePipeline* TilePipelines(uint32_t row, uint32_t column) const;
  const ScalarCoreTracePipeline* ScalarCorePipelines() const {
    return scalar_core_.get();
  }
  bool has_tile_pipelines() const { return has_tile_pipelines_; }
  bool has_scalar_pipelines() const { return has_scalar_pipelines_; }
  int32_t chip_id() const { return chip_id_; }
  const ChipConfig& system_config() const { return *system_config_; }
  const CompilerOptions& codegen_compiler_options() const {
    return *codegen_compiler_options_;
  }
  std::pair<int32_t, int32_t> scalar_rows() const { return scalar_rows_; }
  TraceCodeContext& context() { return *context_; }
  TileTracePipeline* MutableTilePipelines(uint32_t row, uint32_t column);
  ScalarCoreTracePipeline* MutableScalarCorePipelines() {
    return scalar_core_.get();
  }

 private:
  int32_t chip_id_;
  const ChipConfig* system_config_;
  const CompilerOptions* codegen_compiler_options_;
  std::pair<int32_t, int32_t> scalar_rows_;
  int32_t rows_;
  int32_t columns_;
  std::unique_ptr<TraceCodeContext> context_;
  bool has_tile_pipelines_ = false;
  bool has_scalar_pipelines_ = false;
  // Row-major, one cell per tile.
  std::vector<std::unique_ptr<TileTracePipeline>> tiles_;
  std::unique_ptr<ScalarCoreTracePipeline> scalar_core_;
};

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_TRACE_INSTRUMENTER_H_
