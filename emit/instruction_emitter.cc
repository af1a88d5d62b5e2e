/*
 * Turns loop nests and sync-flag accesses into the protos that drive the chip's streams. The
 * constructor derives memory sizes and a table of per-unit loop limits from the chip config, and
 * the other methods only read them. A nest is first fitted to the limits of one table entry, then
 * written out as a stream config. Sync flags are filled separately, against a loop index of that
 * stream.
 */
#include "emit/instruction_emitter.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "emit/enum_value.h"
#include "emit/uop_streams.h"
#include "support/check.h"
#include "support/status_macros.h"
#include "tiles/instructions/uop_builder.h"

namespace korvex::emit {
namespace {

// Consulted only for tile flags on chips with two or more banks. For these counters
// FillSyncFlagConfig may mark the access as banked; other counters always name their bank
// explicitly.
bool BankedCounter(int32_t counter) {
  switch (counter) {
    case 0:
    case 1:
    case 2:
    case 11:
    case 12:
    case 13:
    case 21:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The range check must precede the lookup and its upper bound must follow the table's length.
// Types 0 and 2 share format 0, and types 4 and 5 share format 3.
int32_t ElementFormatOf(int32_t data_type) {
  static constexpr int32_t kFormats[] = {0, 1, 0, 2, 3, 3};
  if (data_type < 0 || data_type > 5) {
    Fatal(absl::StrCat("No element format for data type ", data_type));
  }
  return kFormats[data_type];
}

// Members are initialised in the order the class declares them, not the order written here, and
// operand_builder_ reads system_, so system_ has to be declared first. `config` is kept as a
// pointer and must outlive the emitter. Despite their names, row_offset_floor_ holds the bytes of
// a wide row and z_tile_size_ those of a narrow word.
InstructionEmitter::InstructionEmitter(const ChipConfig* config,
                                       const CompilerOptions* compiler_options)
    : config_(CheckNotNull(config, "config")),
      compiler_options_(CheckNotNull(compiler_options, "compiler_options")),
      system_(MakeSystemConfig(*config, *compiler_options)),
      operand_builder_(config, system_),
      tile_count_(config->tile_config().tile_columns() *
                  config->tile_config().tile_rows()),
      line_bytes_(config->interconnect().data_width_bits() / 8),
      sums_offset_(config->tile_config().wide_memory_bytes_per_cell()),
      row_offset_floor_(config->tile_config().wide_memory_bytes_per_cell() *
                        config->tile_config().cells_per_tile()),
      z_tile_size_(config->tile_config().narrow_memory_row_bytes()),
      prologue_tables_(tiles::BuildTtuLimitTable(*config)) {}

// Passes no inner loop, so the shortened-loop check in FillTtuConfig does not apply here.
absl::StatusOr<isa::TtuConfigProto> InstructionEmitter::MakeTtuConfig(
    const LoopNest& nest, int32_t mode) const {
  isa::TtuConfigProto ttu;
  absl::Status status = FillTtuConfig(nest, mode, ttu);
  if (!status.ok()) return status;
  return ttu;
}

absl::Status InstructionEmitter::FillTtuConfig(
    const LoopNest& nest, int32_t mode, isa::TtuConfigProto& stream,
    std::optional<int32_t> inner_loop) const {
  // The message may be reused, so old loops are cleared before the builder attaches to it.
  stream.Clear();
  stream.mutable_loops()->Reserve(MostStreamLoops(*config_));
  tiles::UopBuilder builder(config_, &stream);
  KORVEX_RETURN_IF_ERROR(tiles::BuildLoopUop(builder, nest, mode, &stream));
  // Known only once the nest has been built. The check passes if no loop is shortened or the
  // caller named none; a nest shortening loop 1 for a unit that shortens loop 0 is an error, and
  // `stream` then keeps what was written.
  const std::optional<int32_t> shortened = builder.shortened_loop();
  if (inner_loop.has_value() && shortened.has_value() &&
      *shortened != *inner_loop) {
    return absl::InternalError(absl::StrCat(
        "A traversal shortens the last pass of its loop ", *shortened,
        " where its unit shortens loop ", *inner_loop, ": ", nest.ToString()));
  }
  return absl::OkStatus();
}

absl::StatusOr<LoopNest> InstructionEmitter::BuildPrologue(const LoopNest& nest,
                                                           int entry) const {
  KORVEX_CHECK(entry >= 0 && entry < tiles::kTtuLimitRecords);
  return tiles::BuildPrologue(nest, prologue_tables_[entry]);
}

// Returns either `nest` itself or the value inside `fitted`, so both must outlive the returned
// pointer. An unchanged nest is not copied and `fitted` is left as it was.
absl::StatusOr<const LoopNest*> InstructionEmitter::FitToEntry(
    const LoopNest& nest, int entry, std::optional<LoopNest>& fitted) const {
  KORVEX_CHECK(entry >= 0 && entry < tiles::kTtuLimitRecords);
  const tiles::TtuLimits& limits = prologue_tables_[entry];
  const LoopNest* walked = &nest;
  if (!tiles::FitsUnchanged(nest, limits)) {
    absl::StatusOr<LoopNest> built = tiles::BuildPrologue(nest, limits);
    if (!built.ok()) return built.status();
    fitted = *std::move(built);
    walked = &*fitted;
  }
  // More loops than the unit has: runs that continue one another share
  // one.
  if (walked->size() > limits.loop_levels) {
    // `walked` may already point into `fitted`; the merge reads it before the result is assigned.
    // The pointer is then set again, because `fitted` may have been empty until now.
    fitted = tiles::MergeContiguousLoops(*walked, limits, limits.loop_levels);
    walked = &*fitted;
  }
  return walked;
}

void InstructionEmitter::FillSyncFlagConfig(
    int32_t loop_index, const SyncFlagAccess& access, int32_t bank_index,
    isa::SyncFlagConfigProto& config) const {
  if (access.kind != 0 && access.kind != 1) {
    Fatal(absl::StrCat("Sync-flag access of kind ", access.kind));
  }
  isa::SyncFlagUpdateProto& flag = *config.mutable_flag();
  if (access.kind == 1) {
    flag.set_tile_flag(EnumValue<isa::TileSyncFlag>(
        access.counter, isa::TileSyncFlag_IsValid, "a tile sync flag"));
  } else {
    flag.set_global_counter(EnumValue<isa::GlobalSyncCounter>(
        access.counter, isa::GlobalSyncCounter_IsValid, "a global counter"));
  }
  // Checked before the cast, which would turn a negative index into a huge unsigned one.
  KORVEX_CHECK(loop_index >= 0);
  config.set_loop_index(static_cast<uint32_t>(loop_index));
  config.set_initial_value(access.first_value);
  config.set_enabled(true);
  config.set_increment(static_cast<uint32_t>(access.second_value));
  const int32_t banks = isa().threads_per_tile;
  // Global counters and chips with fewer than two banks leave the bank fields unset, and
  // `bank_index` is not checked for them.
  if (access.kind == 0 || banks < 2) return;
  if (bank_index < 0 || bank_index >= banks) {
    Fatal(absl::StrCat("Bank index ", bank_index, " outside ", banks));
  }
  const int32_t bank = access.bank.value_or(0);
  if (BankedCounter(access.counter)) {
    // When the access's bank is the one being configured, the flag is marked banked and its bank
    // is written as 0. With bank 1, index 1 gives banked and 0, while index 0 gives not banked and
    // 1. An access without a bank counts as bank 0.
    const bool banked = bank_index == bank;
    config.set_banked(banked);
    flag.set_bank(banked ? 0 : bank);
  } else {
    flag.set_bank(bank);
  }
}

}  // namespace korvex::emit
