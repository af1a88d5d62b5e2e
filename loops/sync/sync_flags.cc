/*
 * Tracks sync counter values during code generation and derives from them the values that waits
 * carry. Changes gather unwrapped in a SyncFlagDelta, and Apply folds them into SyncFlags under
 * the width masks; Advance and AdvanceGlobal change one kind or counter directly. Values and
 * MakeAccess read the per-tile table to turn a relative distance into an absolute wait value. Each
 * global counter has two companion entries, the value the scalar core last waited for or set and
 * the count past it, so zeroing a counter clears all three. The lookup functions at the end relate
 * kinds, wait groups and channels.
 */
#include "loops/sync/sync_flags.h"

#include <algorithm>
#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

// A mask of the lowest `bits` bits: 4 gives 15. The shift is done in 64 bits because a width of 32
// is allowed, and shifting a 32-bit one that far would be undefined.
uint32_t LowBits(int32_t bits) {
  KORVEX_CHECK(bits >= 1 && bits <= 32);
  return static_cast<uint32_t>((uint64_t{1} << bits) - 1);
}

int32_t FlagsPerKind(int32_t kind, int32_t flags) {
  return OpcodeInClassC(kind) ? flags : 1;
}

// Equal dimensions mean equal layouts, so one flat index names the same entry in both tables.
// Apply depends on this for its fast path.
bool SameShape(const TileCounterTable& a, const TileCounterTable& b) {
  return a.kinds() == b.kinds() && a.rows() == b.rows() &&
         a.columns() == b.columns() && a.flags() == b.flags();
}

// Calls `visit` with the index in `table.values()` of each tracked entry of
// `kind` (SyncFlagCounterIsTracked), in index order: whole blocks walked
// in place of one checked lookup per entry.
template <typename Visit>
void ForTrackedEntries(const TileCounterTable& table, int32_t kind,
                       Visit visit) {
  const size_t flags = static_cast<size_t>(table.flags());
  const size_t per_kind =
      static_cast<size_t>(table.rows()) * table.columns() * flags;
  const size_t begin = static_cast<size_t>(kind) * per_kind;
  const size_t end = begin + per_kind;
  // A kind without per-flag counters uses just flag 0 of each tile, and these lie `flags` entries
  // apart. In a 4 by 4 table with 2 flags, kind 3 starts at 96 and visits 96, 98, up to 126. With
  // no flags the range is empty, so the zero stride does no harm. The kind itself is not checked
  // here; callers keep it below kinds().
  const size_t stride = OpcodeInClassC(kind) ? 1 : flags;
  for (size_t i = begin; i < end; i += stride) visit(i);
}

}  // namespace

// Decides how many entries a kind has in every walk over the table, so a change to this list also
// changes what is zeroed, advanced and printed. Numbers not listed, even out of range ones, give
// false.
bool OpcodeInClassC(int32_t kind) {
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 11:
    case 12:
    case 13:
    case 21:
      return true;
  }
  return false;
}

bool SyncFlagCounterIsTracked(int32_t kind, int32_t flag) {
  return flag == 0 || OpcodeInClassC(kind);
}

// Negative dimensions become 0 and give an empty table. values_ is sized from the clamped members,
// so it must stay declared after them; the cast makes the product size_t from its first factor on.
TileCounterTable::TileCounterTable(int32_t kinds, int32_t rows, int32_t columns,
                                   int32_t flags)
    : kinds_(std::max(kinds, 0)),
      rows_(std::max(rows, 0)),
      columns_(std::max(columns, 0)),
      flags_(std::max(flags, 0)),
      values_(static_cast<size_t>(kinds_) * rows_ * columns_ * flags_, 0) {}

// The flag varies fastest, then column, row and kind. In a 4 by 4 table with 2 flags, (kind 1, row
// 2, column 3, flag 1) is ((1 * 4 + 2) * 4 + 3) * 2 + 1 = 55. ForTrackedEntries and ClearKind
// compute offsets from this same order, so all three must change together.
size_t TileCounterTable::Index(int32_t kind, int32_t row, int32_t column,
                               int32_t flag) const {
  KORVEX_CHECK(kind >= 0 && kind < kinds_ && row >= 0 && row < rows_ &&
               column >= 0 && column < columns_ && flag >= 0 && flag < flags_);
  return ((static_cast<size_t>(kind) * rows_ + row) * columns_ + column) *
             flags_ +
         flag;
}

int32_t& TileCounterTable::At(int32_t kind, int32_t row, int32_t column,
                              int32_t flag) {
  return values_[Index(kind, row, column, flag)];
}

int32_t TileCounterTable::At(int32_t kind, int32_t row, int32_t column,
                             int32_t flag) const {
  return values_[Index(kind, row, column, flag)];
}

// Clears the kind's whole block, including the flag entries that are not tracked.
void TileCounterTable::ClearKind(int32_t kind) {
  KORVEX_CHECK(kind >= 0 && kind < kinds_);
  const size_t per_kind = static_cast<size_t>(rows_) * columns_ * flags_;
  std::fill_n(values_.begin() + kind * per_kind, per_kind, 0);
}

namespace {

TileCounterTable TableFor(const ChipConfig& config) {
  return TileCounterTable(config.sync_flags().sync_flags_per_tile(),
                          config.tile_config().tile_rows(),
                          config.tile_config().tile_columns(),
                          config.tile_config().threads_per_tile());
}

}  // namespace

SyncFlagDelta::SyncFlagDelta(const ChipConfig& config)
    : global_counters_(
          std::max(config.sync_flags().global_sync_counter_count(), 0), 0),
      tile_counters_(TableFor(config)) {}

// Entries are paired by flat index, so both deltas need the same layout, as two built from one
// config have.
void SyncFlagDelta::Add(const SyncFlagDelta& other) {
  KORVEX_CHECK(global_counters_.size() == other.global_counters_.size());
  KORVEX_CHECK(tile_counters_.values().size() ==
               other.tile_counters_.values().size());
  for (size_t i = 0; i < global_counters_.size(); ++i) {
    global_counters_[i] += other.global_counters_[i];
  }
  std::vector<int32_t>& values = tile_counters_.values();
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] += other.tile_counters_.values()[i];
  }
}

// `row` and `column` are relative to a group's first tile. With 2 by 2 groups on a 4 by 4 array,
// row 1, column 0 changes tiles (1, 0), (1, 2), (3, 0) and (3, 2). Without a flag the change goes
// to flag 0.
void SyncFlagDelta::AddOnTiles(const Parallelism& parallelism, int32_t kind,
                               int32_t row, int32_t column,
                               std::optional<int32_t> flag, int32_t value) {
  for (int32_t gy = 0; gy < parallelism.groups_y(); ++gy) {
    for (int32_t gx = 0; gx < parallelism.groups_x(); ++gx) {
      tile_counters_.At(kind, gy * parallelism.group_tile_rows() + row,
                        gx * parallelism.group_tile_columns() + column,
                        flag.value_or(0)) += value;
    }
  }
}

// Without a flag this looks at flag 0 alone, not at all flags of the kind, which matches where
// AddOnTiles puts such changes.
bool SyncFlagDelta::AnyTilePositive(int32_t kind,
                                    std::optional<int32_t> flag) const {
  for (int32_t row = 0; row < tile_counters_.rows(); ++row) {
    for (int32_t column = 0; column < tile_counters_.columns(); ++column) {
      if (tile_counters_.At(kind, row, column, flag.value_or(0)) > 0) {
        return true;
      }
    }
  }
  return false;
}

void SyncFlagDelta::ClearKinds(const std::vector<int32_t>& kinds) {
  for (int32_t kind : kinds) tile_counters_.ClearKind(kind);
}

// Members initialize in declaration order, so config is checked for null before the masks read
// through it, and global_counters_ exists before the two scalar-core arrays copy its size. The
// half masks are one bit narrower than the full ones (4 bits give 15 and 7), so both counter
// widths must be 2 to 32 bits or LowBits is fatal.
SyncFlags::SyncFlags(const ChipConfig* config, const InterconnectConfig* system,
                     const Parallelism* parallelism,
                     const isa::IdManager* id_manager)
    : config_(CheckNotNull(config, "config")),
      system_(CheckNotNull(system, "system")),
      parallelism_(CheckNotNull(parallelism, "parallelism")),
      id_manager_(CheckNotNull(id_manager, "id_manager")),
      tile_half_mask_(LowBits(config->sync_flags().sync_flag_bits() - 1)),
      global_half_mask_(LowBits(config->sync_flags().global_sync_bits() - 1)),
      tile_mask_(LowBits(config->sync_flags().sync_flag_bits())),
      global_mask_(LowBits(config->sync_flags().global_sync_bits())),
      global_counters_(
          std::max(config->sync_flags().global_sync_counter_count(), 0), 0),
      scalar_core_seen_(global_counters_.size(), 0),
      scalar_core_behind_(global_counters_.size(), 0),
      tile_counters_(TableFor(*config)) {}

// Counters 5 and 6 keep their scalar-core entries as well as their values, so the distances
// computed for them stay consistent across the reset.
void SyncFlags::ResetCounters() {
  for (size_t i = 0; i < global_counters_.size(); ++i) {
    if (i != 5 && i != 6) {
      global_counters_[i] = scalar_core_seen_[i] = 0;
      scalar_core_behind_[i] = 0;
    }
  }
}

void SyncFlags::ZeroGlobalCounters(uint32_t counter_mask) {
  // The bound of 32 keeps the shift below the width of the mask; counters from 32 up cannot be
  // named by it.
  for (size_t i = 0; i < global_counters_.size() && i < 32; ++i) {
    if ((counter_mask >> i) & 1u) {
      global_counters_[i] = scalar_core_seen_[i] = 0;
      scalar_core_behind_[i] = 0;
    }
  }
}

void SyncFlags::ZeroTileCounters(uint32_t kind_mask) {
  TileCounterTable& t = tile_counters_;
  for (int32_t kind = 0; kind < t.kinds() && kind < 32; ++kind) {
    if (((kind_mask >> kind) & 1u) == 0) continue;
    ForTrackedEntries(t, kind, [&](size_t i) { t.values()[i] = 0; });
  }
}

void SyncFlags::ResetTileCounters() {
  TileCounterTable& t = tile_counters_;
  for (int32_t kind = 0; kind < t.kinds(); ++kind) {
    if (kind == 17 || kind == 18) continue;
    ForTrackedEntries(t, kind, [&](size_t i) { t.values()[i] = 0; });
  }
}

void SyncFlags::Apply(const SyncFlagDelta& delta) {
  KORVEX_CHECK(delta.global_counters().size() == global_counters_.size());
  for (size_t i = 0; i < global_counters_.size(); ++i) {
    // Converting a negative change to unsigned makes the addition modular, so it wraps correctly
    // once masked: with 4 bits, 0 plus -1 gives 15, and 15 plus 1 gives 0.
    global_counters_[i] = (global_counters_[i] +
                           static_cast<uint32_t>(delta.global_counters()[i])) &
                          global_mask_;
    // The signed change is added without a mask, so this count can exceed the counter's range,
    // which the wrapped value cannot show.
    scalar_core_behind_[i] += delta.global_counters()[i];
  }
  TileCounterTable& t = tile_counters_;
  const TileCounterTable& d = delta.tile_counters();
  const auto add = [&](int32_t& entry, int32_t change) {
    entry = static_cast<int32_t>(
        (static_cast<uint32_t>(entry) + static_cast<uint32_t>(change)) &
        tile_mask_);
  };
  // With equal shapes the flat index serves both tables and the bounds checks of At are skipped.
  // Otherwise the loops below follow the mirror's shape, and At is fatal if the delta lacks a
  // tracked entry.
  if (SameShape(t, d)) {
    for (int32_t kind = 0; kind < t.kinds(); ++kind) {
      ForTrackedEntries(t, kind,
                        [&](size_t i) { add(t.values()[i], d.values()[i]); });
    }
    return;
  }
  for (int32_t kind = 0; kind < t.kinds(); ++kind) {
    for (int32_t row = 0; row < t.rows(); ++row) {
      for (int32_t column = 0; column < t.columns(); ++column) {
        for (int32_t flag = 0; flag < t.flags(); ++flag) {
          if (!SyncFlagCounterIsTracked(kind, flag)) continue;
          add(t.At(kind, row, column, flag), d.At(kind, row, column, flag));
        }
      }
    }
  }
}

// Lets some kinds take effect ahead of the rest of the delta. Clearing them afterwards keeps a
// later Apply of the same delta from counting them twice. The clear follows the whole loop, so a
// kind listed twice is added twice.
void SyncFlags::ApplyToTiles(const std::vector<int32_t>& kinds,
                             SyncFlagDelta& delta) {
  TileCounterTable& t = tile_counters_;
  for (int32_t kind : kinds) {
    const int32_t flags = FlagsPerKind(kind, t.flags());
    for (int32_t row = 0; row < t.rows(); ++row) {
      for (int32_t column = 0; column < t.columns(); ++column) {
        for (int32_t flag = 0; flag < flags; ++flag) {
          t.At(kind, row, column, flag) +=
              delta.tile_counters().At(kind, row, column, flag);
        }
      }
    }
  }
  delta.ClearKinds(kinds);
}

// `flag` is the counter kind here, and `bank` runs over the table's flag dimension; kinds without
// per-flag counters change at bank 0 alone.
void SyncFlags::Advance(int32_t flag, int32_t delta) {
  TileCounterTable& t = tile_counters_;
  for (int32_t row = 0; row < t.rows(); ++row) {
    for (int32_t column = 0; column < t.columns(); ++column) {
      for (int32_t bank = 0; bank < t.flags(); ++bank) {
        if (!SyncFlagCounterIsTracked(flag, bank)) continue;
        int32_t& entry = t.At(flag, row, column, bank);
        entry = static_cast<int32_t>(
            (static_cast<uint32_t>(entry) + static_cast<uint32_t>(delta)) &
            tile_mask_);
      }
    }
  }
}

// An index outside the counters throws from at() before anything changes. The wrapped value and
// the unwrapped count must move together, as in Apply.
void SyncFlags::AdvanceGlobal(int32_t counter, int32_t delta) {
  uint32_t& entry = global_counters_.at(counter);
  entry = (entry + static_cast<uint32_t>(delta)) & global_mask_;
  scalar_core_behind_.at(counter) += delta;
}

namespace {

// A wait on a global counter the mirror holds.
bool OnGlobalCounter(const SyncFlagAccess& wait, size_t counters) {
  return wait.kind == 0 && wait.counter >= 0 &&
         static_cast<size_t>(wait.counter) < counters;
}

}  // namespace

std::vector<SyncFlagAccess> SyncFlags::ScalarCoreStagesBefore(
    absl::Span<const SyncFlagAccess> waits) const {
  std::vector<SyncFlagAccess> stages;
  for (const SyncFlagAccess& wait : waits) {
    if (!OnGlobalCounter(wait, scalar_core_seen_.size())) continue;
    const uint32_t value = static_cast<uint32_t>(wait.first_value);
    const uint32_t seen = scalar_core_seen_[wait.counter];
    // Unsigned subtraction gives the forward distance even across a wrap. With 8 bits the half
    // mask is 127: if the core has seen 0 and waits for 200, the distance 200 is too far, so a
    // stage at 73 comes first, leaving 127 to go.
    if (((value - seen) & global_mask_) <= global_half_mask_) continue;
    // The stage copies the wait, so its loop attribute and flags carry over and just the value
    // differs. scalar_core_seen_ is not updated, so ask for stages before calling
    // NoteScalarCoreWaits, which would make the distance 0.
    SyncFlagAccess stage = wait;
    stage.first_value =
        static_cast<int32_t>((value - global_half_mask_) & global_mask_);
    stages.push_back(stage);
  }
  return stages;
}

// Records what the scalar core knows without changing global_counters_; the mirrored value has to
// be changed separately. The count past the value is taken from the mirror as it stands at this
// call.
void SyncFlags::NoteScalarCoreSet(uint32_t counter_mask, uint32_t value) {
  for (size_t i = 0; i < scalar_core_seen_.size() && i < 32; ++i) {
    if ((counter_mask >> i) & 1u) {
      scalar_core_seen_[i] = value & global_mask_;
      scalar_core_behind_[i] = PastValue(i, value);
    }
  }
}

// When several waits name one counter, the last one in the span decides both entries.
void SyncFlags::NoteScalarCoreWaits(absl::Span<const SyncFlagAccess> waits) {
  for (const SyncFlagAccess& wait : waits) {
    if (!OnGlobalCounter(wait, scalar_core_seen_.size())) continue;
    scalar_core_seen_[wait.counter] =
        static_cast<uint32_t>(wait.first_value) & global_mask_;
    scalar_core_behind_[wait.counter] =
        PastValue(static_cast<size_t>(wait.counter),
                  static_cast<uint32_t>(wait.first_value));
  }
}

// With 8 bits, a counter at 10 is 16 past 250, since (10 - 250) & 255 is 16. A counter at 250
// against 10 gives 240, more than 127, which is read as not yet having reached the value, so the
// result is 0.
int64_t SyncFlags::PastValue(size_t counter, uint32_t value) const {
  const uint32_t past = (global_counters_[counter] - value) & global_mask_;
  return past <= global_half_mask_ ? past : 0;
}

std::vector<SyncFlagAccess> SyncFlags::Values(
    absl::Span<const SyncFlagRef> references, const TileBankKey& key,
    bool check) const {
  std::vector<SyncFlagAccess> accesses;
  accesses.reserve(references.size());
  for (const SyncFlagRef& reference : references) {
    if (check) {
      // Widening to 64 bits first keeps std::abs defined for the smallest int32_t.
      KORVEX_CHECK(static_cast<uint64_t>(std::abs(int64_t{reference.delta})) <=
                   tile_half_mask_);
    }
    // A flag that is not banked exists once, whichever bank waits on it.
    const int32_t bank = OpcodeInClassC(reference.flag)
                             ? reference.bank.value_or(key.bank.value_or(0))
                             : 0;
    const uint32_t current = static_cast<uint32_t>(
        tile_counters_.At(reference.flag, key.row, key.column, bank));
    SyncFlagAccess& access = accesses.emplace_back();
    access.counter = reference.flag;
    // Carries the bank of the reference as given, possibly empty, not the bank whose counter was
    // read.
    access.bank = reference.bank;
    access.kind = 1;
    // With 4 bits, a current value of 14 and a delta of 3 give 17 & 15 = 1.
    access.first_value = static_cast<int32_t>(
        (current + static_cast<uint32_t>(reference.delta)) & tile_mask_);
    access.second_value = reference.count;
    access.loop_attribute = reference.loop_attribute;
    access.first_flag = reference.first_flag;
    access.second_flag = reference.second_flag;
  }
  return accesses;
}

// Reads the mirror without advancing it, so a later call on the same tile starts from the same
// value unless Apply or another update comes between. The access names no bank.
SyncFlagAccess SyncFlags::MakeAccess(int32_t flag, const TileBankKey& tile,
                                     int32_t value, int32_t delta,
                                     int32_t second_value, bool check) const {
  if (check) {
    KORVEX_CHECK(static_cast<uint64_t>(std::abs(int64_t{delta})) <=
                 tile_half_mask_);
  }
  const uint32_t current =
      static_cast<uint32_t>(tile_counters_.At(flag, tile.row, tile.column, 0));
  SyncFlagAccess access;
  access.counter = flag;
  access.kind = 1;
  access.first_value = static_cast<int32_t>(
      (current + static_cast<uint32_t>(delta)) & tile_mask_);
  access.second_value = second_value;
  access.loop_attribute = value;
  return access;
}

// Builds masks in the form ZeroGlobalCounters, ZeroTileCounters and NoteScalarCoreSet take: {5, 6}
// gives 96. Repeated indices have no further effect, and one outside 0 to 31 is fatal.
uint32_t SyncFlags::CounterMask(const std::vector<int32_t>& counters) {
  uint32_t mask = 0;
  for (int32_t v : counters) {
    KORVEX_CHECK(v >= 0 && v < 32);
    mask |= 1u << v;
  }
  return mask;
}

// Prints a line per global counter, then a line per kind with the tile values of each tracked flag
// in row-major order.
std::string SyncFlags::ToString() const {
  std::string text;
  for (size_t i = 0; i < global_counters_.size(); ++i) {
    absl::StrAppendFormat(&text, "%30s: %d\n", absl::StrCat(i),
                          global_counters_[i]);
  }
  const TileCounterTable& t = tile_counters_;
  for (int32_t kind = 0; kind < t.kinds(); ++kind) {
    absl::StrAppendFormat(&text, "%30s: ", absl::StrCat(kind));
    for (int32_t flag = 0; flag < t.flags(); ++flag) {
      if (!SyncFlagCounterIsTracked(kind, flag)) continue;
      std::vector<int32_t> values;
      for (int32_t row = 0; row < t.rows(); ++row) {
        for (int32_t column = 0; column < t.columns(); ++column) {
          values.push_back(t.At(kind, row, column, flag));
        }
      }
      absl::StrAppendFormat(&text, "%d [%s], ", flag,
                            absl::StrJoin(values, " "));
    }
    text += "\n";
  }
  return text;
}

std::vector<int32_t> SyncFlagWaitList(const ChipConfig& config,
                                      int32_t wait_group) {
  switch (wait_group) {
    case 0:
      // Kind 21 joins group 0 just when the config enables it, whereas SyncWaitGroupForCounter
      // maps it to group 0 without looking at the config.
      if (config.sync_flags().activation_read_sync_producer()) {
        return {0, 1, 2, 21};
      }
      return {0, 1, 2};
    case 1:
      return {14};
    case 2:
      return {15};
    case 3:
      return {16};
    case 4:
      return {11, 12};
    case 5:
      return {13};
    case 6:
      return {3, 9};
    case 7:
      return {4, 10};
    case 8:
      return {5, 7};
    case 9:
      return {6, 8};
    case 10:
      return {19, 20};
  }
  // An unknown group yields an empty list rather than a fatal error.
  return {};
}

// Indexed by kind; kinds 5 and 7, for example, both give 8, the group whose wait list is {5, 7}.
// Keep the table in step with SyncFlagWaitList. Kinds 17 and 18 also give group 3, whose list
// holds just 16.
int32_t SyncWaitGroupForCounter(int32_t kind) {
  static constexpr int32_t kGroups[] = {0, 0, 0, 6, 7, 8, 9, 8, 9,  6,  7,
                                        4, 4, 5, 1, 2, 3, 3, 3, 10, 10, 0};
  KORVEX_CHECK(kind >= 0 && kind < 22);
  return kGroups[kind];
}

int32_t ChannelTableEntry(int32_t index) {
  static constexpr int32_t kChannels[] = {0, 1, 2, 2, 2, 2, 2, 3};
  // Index 17 lies beyond the table, so it must be answered before the range check, which would be
  // fatal for it.
  if (index == 17) return 2;
  KORVEX_CHECK(index >= 0 && index < 8);
  return kChannels[index];
}

int32_t SyncKindForIndex(int32_t index) {
  static constexpr int32_t kKinds[] = {5, 6, 4, 3};
  KORVEX_CHECK(index >= 0 && index < 4);
  return kKinds[index];
}

}  // namespace korvex::tiles
