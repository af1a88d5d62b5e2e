#ifndef KORVEX_DEBUG_TRACE_INSTRUMENTER_H_
#define KORVEX_DEBUG_TRACE_INSTRUMENTER_H_

// The trace pipelines of one chip: per traced tile and for the scalar
// core, which pipelines record their trace registers. The code that
// records them is generated from this registry.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "debug/tensor_description.h"
#include "debug/trace_code_context.h"
#include "debug/trace_config.pb.h"
#include "debug/trace_pipelines.h"
#include "emit/unsigned_code_generator.h"
#include "isa/instruction.pb.h"
#include "memory/tile_info.h"
#include "model/shapes/memory_buffer.h"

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

  // The traced form of `program` into `out`: the trace stores after every
  // instruction of a traced pipeline, and before the program's closing
  // bundle the pending stores, the scalar-core and tile drains and their
  // host buffers ("SCALAR_TRACE", "TILE_TRACE") appended to
  // `descriptions`. A program without a closing bundle gets no epilogue.
  absl::Status InstrumentProgram(
      const std::vector<isa::InstructionProto>& program,
      std::vector<isa::InstructionProto>& out,
      std::vector<TensorDescription>& descriptions);
  absl::Status InstrumentTileInstruction(
      int32_t kind, const isa::InstructionProto& instruction,
      std::vector<isa::InstructionProto>& out);
  absl::Status InstrumentScalarInstruction(
      int32_t kind, const isa::InstructionProto& instruction,
      std::vector<isa::InstructionProto>& out);
  absl::Status FlushDelayedInstrumentation(
      std::vector<isa::InstructionProto>& out);
  absl::Status InstrumentScalarTrace(
      std::vector<isa::InstructionProto>& out,
      std::vector<TensorDescription>& descriptions);
  absl::Status InstrumentTileTrace(
      std::vector<isa::InstructionProto>& out,
      std::vector<TensorDescription>& descriptions);
  absl::Status DrainTileTrace(std::vector<isa::InstructionProto>& list);
  absl::Status DrainScalarTrace(std::vector<isa::InstructionProto>& list);
  // The trace rows of a traced tile; an empty buffer, which the drain
  // skips, for any other.
  model::MemoryBuffer TileTraceSourceBuffer(const TileInfo& tile) const;
  // The largest record bytes of any traced tile.
  int32_t TileTraceBytes() const;
  // The register pair of a named trace buffer's host address (fatal before
  // its epilogue).
  const emit::RegisterPair& TraceRegisters(const std::string& name) const;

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
  // The tile stores gathered in the instruction groups, marked as trace
  // code, appended to `out`.
  absl::Status AppendTileStores(std::vector<isa::InstructionProto>& out);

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
  // "TILE_TRACE" and "SCALAR_TRACE": where the drains find the host
  // address.
  std::map<std::string, emit::RegisterPair> trace_registers_;
};

// The trace pipeline an instruction runs on: {true, kind} for a tile kind,
// {false, kind} for a scalar-core kind, nothing for an instruction no
// pipeline traces.
std::optional<std::pair<bool, int32_t>> TracePipelineOf(
    const isa::InstructionProto& instruction);

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_TRACE_INSTRUMENTER_H_
