#include "codegen/subgen/narrow_wide_code_generator_v2.h"

#include <algorithm>

#include "loops/builders/double_buffer_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using tiles::LoopNest;

// A nest over the narrow buffer's geometry, without loops yet.
LoopNest GeometryNest(const model::MemoryBuffer& narrow) {
  LoopNest nest;
  tiles::InitNestFromBuffer(nest, narrow);
  return nest;
}

}  // namespace

emit::BandwidthModeSelector NarrowWideBandwidthMode(const ChipConfig& config) {
  const TileArrayConfig& tiles = config.tile_config();
  const int32_t row_bytes = tiles.narrow_memory_row_bytes();
  KORVEX_CHECK(row_bytes > 0 && tiles.narrow_transfer_bytes() % row_bytes == 0);
  return emit::BandwidthModeSelector{
      .normal_rows = tiles.narrow_transfer_bytes() / row_bytes,
      .high_bandwidth_rows = tiles.narrow_wide_parallelism(),
      .enabled = false};
}

int32_t DoubleBufferRowStep(int32_t bytes, int32_t row_width,
                            int32_t rows_per_step) {
  KORVEX_CHECK(row_width > 0 && bytes % row_width == 0);
  const int32_t rows = bytes / row_width;
  int32_t step = std::max(rows_per_step, 1);
  while (rows % step != 0) step /= 2;
  return step;
}

NarrowWideCodeGeneratorV2::NarrowWideCodeGeneratorV2(
    const ChipConfig* config, const CompilerOptions* options,
    const Parallelism* parallelism,
    const emit::InstructionEmitter* instruction_emitter,
    tiles::SyncFlags* sync_flags, const isa::IdManager* id_manager)
    : NarrowWideCodeGenerator(config, options, parallelism, instruction_emitter,
                              sync_flags, id_manager),
      bandwidth_mode_(NarrowWideBandwidthMode(*config)) {}

LoopNest NarrowWideCodeGeneratorV2::RepeatedCopyNest(
    const model::MemoryBuffer& narrow,
    const model::TensorMemoryBuffer& wide) const {
  return tiles::InitForRepeatedCopy(narrow, bandwidth_mode_.RowsFor(narrow),
                                    wide, 1);
}

LoopNest NarrowWideCodeGeneratorV2::ReplicateWalk(
    const model::MemoryBuffer& narrow,
    const model::TensorMemoryBuffer& wide) const {
  return RepeatedCopyNest(narrow, wide);
}

LoopNest NarrowWideCodeGeneratorV2::SliceWalk(
    const model::MemoryBuffer& narrow, const model::TensorMemoryBuffer& wide,
    bool) const {
  return RepeatedCopyNest(narrow, wide);
}

LoopNest NarrowWideCodeGeneratorV2::ParameterHalvesWalk(
    const model::MemoryBuffer& narrow,
    const model::TensorMemoryBuffer& wide) const {
  const int32_t row_bytes = config().tile_config().narrow_memory_row_bytes();
  const int32_t rows = bandwidth_mode_.RowsFor(narrow);
  const int64_t unit = int64_t{rows} * row_bytes;
  KORVEX_CHECK(model::IsPowerOfTwo(unit));
  const int64_t bytes = (wide.ParameterBytes() + unit - 1) / unit * unit;
  LoopNest nest = GeometryNest(narrow);
  tiles::AddDoubleBufferLoops(nest, narrow, rows, static_cast<int32_t>(bytes));
  return nest;
}

LoopNest NarrowWideCodeGeneratorV2::HalvesWalk(
    const model::MemoryBuffer& narrow, int32_t bytes) const {
  LoopNest nest = GeometryNest(narrow);
  tiles::AddDoubleBufferLoops(
      nest, narrow,
      DoubleBufferRowStep(bytes, narrow.row_width,
                          bandwidth_mode_.RowsFor(narrow)),
      bytes);
  return nest;
}

LoopNest NarrowWideCodeGeneratorV2::PairHalvesWalk(
    const model::MemoryBuffer& narrow, const model::MemoryBuffer& second,
    int32_t bytes) const {
  const int32_t rows = std::min(bandwidth_mode_.RowsFor(narrow),
                                bandwidth_mode_.RowsFor(second));
  LoopNest nest = GeometryNest(narrow);
  tiles::AddBatchDoubleBufferLoops(
      nest, narrow, second, DoubleBufferRowStep(bytes, narrow.row_width, rows),
      bytes);
  return nest;
}

}  // namespace korvex::codegen
