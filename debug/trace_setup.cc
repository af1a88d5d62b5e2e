/*
 * Turns a trace configuration into an instrumenter for one chip. The caller first records where
 * the tile and scalar core trace buffers lie, then configures tracing, which picks the entries
 * naming this chip and registers their pipelines with a single shared instrumenter. If no entry
 * names the chip, configuring succeeds and creates no instrumenter.
 */
#include "debug/trace_setup.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::debug {

TraceSetup::TraceSetup(ChipConfig system_config,
                       CompilerOptions codegen_compiler_options,
                       trace::TraceConfigProto trace_config)
    : system_config_(std::move(system_config)),
      codegen_compiler_options_(std::move(codegen_compiler_options)),
      trace_config_(std::move(trace_config)) {}

absl::Status TraceSetup::SetChipTraceBuffer(int32_t index,
                                            const TraceBufferInfo& info) {
  KORVEX_CHECK(index == kTileTraceBuffer || index == kScalarCoreTraceBuffer);
  (index == kTileTraceBuffer ? tile_buffer_ : scalar_buffer_) = info;
  KORVEX_VLOG(10) << absl::StrFormat(
      "Setting chip %d: %s with address %d and size %d bytes.", chip_id(),
      index == kTileTraceBuffer ? "TILE" : "SCALAR_CORE", info.address,
      info.size);
  return absl::OkStatus();
}

// Returns a half-open row range, first row included and end row excluded. A size of zero counts as
// a buffer that was never set.
absl::StatusOr<std::pair<int32_t, int32_t>> TraceSetup::ScalarTraceRows()
    const {
  if (scalar_buffer_.size == 0) {
    return absl::NotFoundError("Scalar core trace buffer info is not set.");
  }
  const int32_t bits = system_config_.scalar_core().scalar_memory_row_bits();
  KORVEX_CHECK(bits > 0 && bits % 8 == 0);
  const int32_t row_bytes = bits / 8;
  if (scalar_buffer_.address % row_bytes != 0 ||
      scalar_buffer_.size % row_bytes != 0) {
    Fatal(absl::StrCat("The scalar trace buffer at ", scalar_buffer_.address,
                       " of ", scalar_buffer_.size,
                       " bytes is not whole rows of ", row_bytes));
  }
  // With 4-byte rows, address 4000 and size 256 give first row 1000 and end row 1064.
  const int32_t first = scalar_buffer_.address / row_bytes;
  return std::make_pair(first, first + scalar_buffer_.size / row_bytes);
}

absl::Status TraceSetup::ConfigureTracing() {
  for (const trace::ChipTraceConfigProto& chip : trace_config_.chip_configs()) {
    if (chip.chip_ids().empty()) {
      return absl::InvalidArgumentError("Chip id cannot be empty.");
    }
    for (uint32_t id : chip.chip_ids()) {
      if (id != static_cast<uint32_t>(chip_id())) continue;
      // The rows are needed for a matching chip even when it traces only tiles, so the scalar
      // buffer must be set in that case too.
      absl::StatusOr<std::pair<int32_t, int32_t>> rows = ScalarTraceRows();
      if (!rows.ok()) return rows.status();
      // Further entries for the same chip add to the existing instrumenter, which keeps the row
      // range it was created with.
      if (instrumenter_ == nullptr) {
        instrumenter_ = std::make_unique<TraceInstrumenter>(
            chip_id(), &system_config_, &codegen_compiler_options_, *rows);
      }
      // Tile tracing alone also needs this scalar core pipeline, and it is created before any tile
      // or scalar pipelines are added.
      if (!chip.tile_configs().empty() || chip.has_scalar_core_config()) {
        absl::Status created =
            instrumenter_->CreateScalarCorePipeline(scalar_buffer_);
        if (!created.ok()) return created;
      }
      for (const trace::TileTraceConfigProto& tiles : chip.tile_configs()) {
        if (tiles.tile_ids().empty()) {
          return absl::InvalidArgumentError("Tile id cannot be empty.");
        }
        for (const trace::TileIdProto& tile : tiles.tile_ids()) {
          absl::Status added =
              instrumenter_->AddTilePipelines(tile, tile_buffer_, tiles);
          if (!added.ok()) return added;
        }
      }
      if (chip.has_scalar_core_config()) {
        absl::Status added = instrumenter_->AddScalarCorePipelines(
            scalar_buffer_, chip.scalar_core_config());
        if (!added.ok()) return added;
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::debug
