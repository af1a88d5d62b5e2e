/*
 * Turns pipeline kinds, instance lists and byte amounts into the names, flags and row numbers used
 * for trace stores. The base class keeps entries by kind and a running byte count, and asks its
 * tile or scalar-core subclass for a kind's name and for the size of a row. Space is claimed
 * through ReserveTraceBytes, which also moves the row that NextRow returns. Unknown kinds, bad
 * instances and a full buffer come back as a status, while byte amounts that are not whole rows
 * are fatal.
 */
#include "debug/trace_pipelines.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::debug {
namespace {

// Indexed by kind, so the order must match the kind numbers: entry 6 is mesh0. The upper bound in
// TileTracePipelineName is written by hand and has to change with this list.
constexpr const char* kTileNames[] = {"op",
                                      "widetonarrow",
                                      "narrowtowide",
                                      "ringconsumer0",
                                      "ringconsumer1",
                                      "ringproducer",
                                      "mesh0",
                                      "mesh1",
                                      "mesh2",
                                      "mesh3",
                                      "narrowtonarrow"};
constexpr const char* kScalarNames[] = {"infeed", "outfeed", "activation",
                                        "parameter"};

// A trace register holds 8 bytes.
constexpr int32_t kTraceRegisterBytes = 8;

int32_t ScalarRowBytes(const ChipConfig& chip) {
  const int32_t bits = chip.scalar_core().scalar_memory_row_bits();
  if (bits <= 0 || bits % 8 != 0) {
    Fatal(absl::StrCat("Scalar-memory rows of ", bits, " bits"));
  }
  return bits / 8;
}

// With 8-byte rows, 64 bytes are 8 rows and 60 bytes are fatal. Rounding instead would make
// records share or skip rows.
int32_t WholeRows(int32_t bytes, int32_t row_bytes) {
  if (row_bytes <= 0 || bytes % row_bytes != 0) {
    Fatal(
        absl::StrCat(bytes, " trace bytes are not whole rows of ", row_bytes));
  }
  return bytes / row_bytes;
}

absl::Status RegisterOutOfRange() {
  return absl::OutOfRangeError("Trace register index is out of range.");
}

}  // namespace

absl::StatusOr<std::string> TileTracePipelineName(int32_t kind) {
  if (kind < 0 || kind > 10) return absl::NotFoundError("Unknown Pipeline");
  return std::string(kTileNames[kind]);
}

absl::StatusOr<std::string> ScalarTracePipelineName(int32_t kind) {
  if (kind < 0 || kind > 3) return absl::NotFoundError("Unknown Pipeline");
  return std::string(kScalarNames[kind]);
}

absl::StatusOr<int32_t> TilePipelineInstances(const ChipConfig& chip,
                                              int32_t kind) {
  // The operation and the two copy kinds between narrow and wide memory have one instance per
  // thread; the remaining kinds have one per tile.
  if (kind >= 0 && kind <= 2) return chip.tile_config().threads_per_tile();
  if (kind >= 3 && kind <= 10) return 1;
  return absl::InvalidArgumentError("Unknown tile pipeline.");
}

absl::StatusOr<int32_t> ScalarPipelineInstances(const ChipConfig& chip,
                                                int32_t kind) {
  switch (kind) {
    case 0:
      return chip.scalar_core().infeed_pipeline_count();
    case 1:
      return chip.scalar_core().second_pipeline_count();
    case 2:
    case 3:
      return 1;
    default:
      return absl::InvalidArgumentError("Unknown scalar pipeline.");
  }
}

// The flag count is rounded up to whole words: a count of 2 gives 32 flags and a count of 33 gives
// 64. Listing instance 1 of 2 sets flag 1 alone.
absl::StatusOr<BitSet> InstanceFlags(const trace::TracePipelineProto& pipeline,
                                     int32_t count) {
  // The flags live in whole 32-bit words, at least one.
  const int32_t storage = std::max(1, (count + 31) / 32) * 32;
  // Flags past `count` are set too, so the number of instances has to come from the count and not
  // from the flags.
  if (pipeline.instances().empty()) return BitSet(storage, /*all_set=*/true);
  BitSet flags(storage, /*all_set=*/false);
  for (uint32_t instance : pipeline.instances()) {
    if (instance >= static_cast<uint32_t>(count)) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Pipeline instance ", instance, " of ", count, " instances."));
    }
    flags.Set(static_cast<int32_t>(instance));
  }
  return flags;
}

TracePipeline::TracePipeline(int32_t id, const ChipConfig* chip,
                             TraceBufferInfo buffer, TraceCodeContext* context)
    : id_(id),
      chip_(CheckNotNull(chip, "config")),
      buffer_(buffer),
      context_(context) {}

// The context may be null for a set that only registers pipelines, so it is checked when used and
// not in the constructor.
TraceCodeContext& TracePipeline::context() const {
  return *CheckNotNull(context_, "context");
}

TracePipelineEntry& TracePipeline::MutableEntry(int32_t kind) {
  const auto it = entries_.find(kind);
  if (it == entries_.end()) {
    Fatal(absl::StrCat("Trace pipeline kind ", kind, " is not registered"));
  }
  return it->second;
}

// Address and used bytes are converted separately, so each must be whole rows. With 8-byte rows,
// address 4096 and 24 used bytes give row 512 + 3 = 515.
int32_t TracePipeline::NextRow() const {
  return BytesToRows(buffer_.address) + BytesToRows(used_bytes_);
}

absl::Status TracePipeline::AddPipeline(int32_t kind, const BitSet& instances) {
  if (HasPipeline(kind)) {
    return absl::InvalidArgumentError("Duplicated pipeline.");
  }
  // The name is looked up before entries_[kind] creates the entry, so an unknown kind leaves no
  // empty entry for HasPipeline to find.
  absl::StatusOr<std::string> name = Name(kind);
  if (!name.ok()) return name.status();
  TracePipelineEntry& entry = entries_[kind];
  entry.name = *std::move(name);
  entry.instances = instances;
  return absl::OkStatus();
}

// The pointer stays valid while other kinds are added, since std::map does not move its elements.
const TracePipelineEntry* TracePipeline::Entry(int32_t kind) const {
  const auto it = entries_.find(kind);
  return it == entries_.end() ? nullptr : &it->second;
}

absl::Status TracePipeline::ReserveTraceBytes(int32_t bytes) {
  used_bytes_ += bytes;
  // Filling the buffer exactly is allowed: with a size of 64, going from 56 to 64 passes and the
  // next 8 bytes fail.
  if (used_bytes_ > buffer_.size) {
    return absl::OutOfRangeError("Trace data overflows the buffer capacity.");
  }
  return absl::OkStatus();
}

int32_t TileTracePipeline::BytesToRows(int32_t bytes) const {
  return WholeRows(bytes, chip().tile_config().narrow_memory_row_bytes());
}

absl::StatusOr<int32_t> TileTracePipeline::TraceRegisterRow(
    int32_t index) const {
  // The product is taken in 64 bits so that a large index is rejected by the range check and does
  // not overflow. With 4-byte rows a register spans 2 rows; for 2 threads the limit is 28 rows, so
  // index 13 starts at row 26 and index 14 is refused.
  const int64_t row = int64_t{index} * BytesToRows(kTraceRegisterBytes);
  const int64_t rows =
      6 * int64_t{chip().tile_config().threads_per_tile()} + 16;
  if (row < 0 || row >= rows) return RegisterOutOfRange();
  return static_cast<int32_t>(row);
}

int32_t ScalarCoreTracePipeline::BytesToRows(int32_t bytes) const {
  return WholeRows(bytes, ScalarRowBytes(chip()));
}

absl::StatusOr<int32_t> ScalarCoreTracePipeline::TraceRegisterRow(
    int32_t index) const {
  const int64_t row = int64_t{index} * BytesToRows(kTraceRegisterBytes);
  // The limit is in rows, not registers: 10 pairs give 20 rows, so with 4-byte rows index 9 is the
  // last one accepted.
  const int64_t rows = 2 * int64_t{chip().scalar_core().trace_register_pairs()};
  if (row < 0 || row >= rows) return RegisterOutOfRange();
  return static_cast<int32_t>(row);
}

}  // namespace korvex::debug
