#ifndef KORVEX_LOOPS_SYNC_SYNC_FLAGS_H_
#define KORVEX_LOOPS_SYNC_SYNC_FLAGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "isa/id_manager.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flag_access.h"

// The compile-time mirror of the chip's sync counters: global counters
// shared by the chip and per-tile sync flags (per counter kind, tile row,
// tile column and flag). Code generation applies each emitted instruction's
// effect, a SyncFlagDelta, and computes wait values from the mirror.

namespace korvex::tiles {

// Whether entry (kind, flag) exists in the hardware: flag 0 of every kind,
// every flag of the per-flag kinds 0, 1, 2, 11, 12, 13 and 21.
bool SyncFlagCounterIsTracked(int32_t kind, int32_t flag);
// The per-tile counter kinds that keep one counter per flag.
bool OpcodeInClassC(int32_t kind);

// Per-tile values indexed [kind][row][column][flag], all 0 at first.
class TileCounterTable {
 public:
  TileCounterTable(int32_t kinds, int32_t rows, int32_t columns, int32_t flags);

  int32_t kinds() const { return kinds_; }
  int32_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }
  int32_t flags() const { return flags_; }
  // Fatal outside the table.
  int32_t& At(int32_t kind, int32_t row, int32_t column, int32_t flag);
  int32_t At(int32_t kind, int32_t row, int32_t column, int32_t flag) const;
  std::vector<int32_t>& values() { return values_; }
  const std::vector<int32_t>& values() const { return values_; }
  void ClearKind(int32_t kind);

 private:
  size_t Index(int32_t kind, int32_t row, int32_t column, int32_t flag) const;

  int32_t kinds_;
  int32_t rows_;
  int32_t columns_;
  int32_t flags_;
  std::vector<int32_t> values_;
};

// A change to apply to the mirror, shaped like it; sums do not wrap.
class SyncFlagDelta {
 public:
  explicit SyncFlagDelta(const ChipConfig& config);

  std::vector<int32_t>& global_counters() { return global_counters_; }
  const std::vector<int32_t>& global_counters() const {
    return global_counters_;
  }
  TileCounterTable& tile_counters() { return tile_counters_; }
  const TileCounterTable& tile_counters() const { return tile_counters_; }

  void Add(const SyncFlagDelta& other);
  // Adds `value` at the same relative tile of every tile group.
  void AddOnTiles(const Parallelism& parallelism, int32_t kind, int32_t row,
                  int32_t column, std::optional<int32_t> flag, int32_t value);
  bool AnyTilePositive(int32_t kind, std::optional<int32_t> flag) const;
  void ClearKinds(const std::vector<int32_t>& kinds);

 private:
  std::vector<int32_t> global_counters_;
  TileCounterTable tile_counters_;
};

class SyncFlags {
 public:
  // Every argument is required (fatal when null); the counters start at 0.
  SyncFlags(const ChipConfig* config, const InterconnectConfig* system,
            const Parallelism* parallelism, const isa::IdManager* id_manager);

  const ChipConfig& config() const { return *config_; }
  const InterconnectConfig& system() const { return *system_; }
  const Parallelism& parallelism() const { return *parallelism_; }
  const isa::IdManager& id_manager() const { return *id_manager_; }

  // The largest distance a wait can express, and the counter widths.
  uint32_t tile_half_mask() const { return tile_half_mask_; }
  uint32_t global_half_mask() const { return global_half_mask_; }
  uint32_t tile_mask() const { return tile_mask_; }
  uint32_t global_mask() const { return global_mask_; }
  const std::vector<uint32_t>& global_counters() const {
    return global_counters_;
  }
  const TileCounterTable& tile_counters() const { return tile_counters_; }
  // For the waits that set counters to the values the hardware holds once
  // they have passed.
  TileCounterTable& mutable_tile_counters() { return tile_counters_; }

  // Zeroes every global counter but 5 and 6.
  void ResetCounters();
  // Zeroes the global counters of the mask (bit c for counter c).
  void ZeroGlobalCounters(uint32_t counter_mask);
  // Zeroes every tracked per-tile entry of the kinds of the mask (bit k
  // for kind k), on every tile.
  void ZeroTileCounters(uint32_t kind_mask);
  // Zeroes every tracked per-tile entry except kinds 17 and 18 (after a
  // full fence).
  void ResetTileCounters();
  // Counts the fences that wait on every tile for all its pipelines: work
  // issued before a change of the count is over everywhere.
  void NoteAllTilesDrained() { ++all_tile_drains_; }
  int64_t all_tile_drains() const { return all_tile_drains_; }
  // Adds the delta, wrapping every sum as the hardware counters do.
  void Apply(const SyncFlagDelta& delta);
  // Adds the listed kinds of the delta without wrapping and clears them in
  // the delta.
  void ApplyToTiles(const std::vector<int32_t>& kinds, SyncFlagDelta& delta);
  // Adds `delta`, wrapping, to per-tile flag `flag` on every tile and every
  // bank the flag tracks.
  void Advance(int32_t flag, int32_t delta);
  // Adds `delta`, wrapping, to global counter `counter`.
  void AdvanceGlobal(int32_t counter, int32_t delta);
  // Counters compare within half their range, so a scalar-core token's
  // wait on a global counter farther than that beyond the least the counter
  // holds once the core has passed the tokens before (the last value one of
  // them waited for since the counter was zeroed, else 0) would pass on a
  // count still behind. The waits a token must pass first: for each such
  // wait of `waits`, the same wait half the range short of its value (one
  // step covers the whole range). Empty when none is that far.
  std::vector<SyncFlagAccess> ScalarCoreStagesBefore(
      absl::Span<const SyncFlagAccess> waits) const;
  // A scalar-core token waits for `waits`: the global counters they name
  // hold their values once it has passed.
  void NoteScalarCoreWaits(absl::Span<const SyncFlagAccess> waits);
  // A scalar-core token sets the global counters of the mask (bit c for
  // counter c) to `value`.
  void NoteScalarCoreSet(uint32_t counter_mask, uint32_t value);
  // How far global counter `counter` has been counted past the last value
  // a scalar-core token waited for on it (or set it to), without wrapping:
  // a token's wait, staged, reaches no farther than twice half the range.
  int64_t CountPastScalarCore(int32_t counter) const {
    return scalar_core_behind_.at(counter);
  }
  // One per-tile access per reference, in order, waiting for the flag's
  // current value on the key's tile plus the delta (masked); the bank read
  // is the reference's, else the key's, else 0. With `check`, a delta
  // farther than a wait can reach is fatal.
  std::vector<SyncFlagAccess> Values(absl::Span<const SyncFlagRef> references,
                                     const TileBankKey& key, bool check) const;
  // The access waiting for kind `flag` on the tile, bank 0, at its
  // current value plus `delta` (masked), with the given second value and
  // `value` as its loop attribute. With `check`, a delta farther than a wait
  // can reach is fatal.
  SyncFlagAccess MakeAccess(int32_t flag, const TileBankKey& tile,
                            int32_t value, int32_t delta, int32_t second_value,
                            bool check) const;
  // Bit v for every listed counter index v.
  static uint32_t CounterMask(const std::vector<int32_t>& counters);

  std::string ToString() const;

 private:
  const ChipConfig* config_;
  const InterconnectConfig* system_;
  const Parallelism* parallelism_;
  const isa::IdManager* id_manager_;
  uint32_t tile_half_mask_;
  uint32_t global_half_mask_;
  uint32_t tile_mask_;
  uint32_t global_mask_;
  std::vector<uint32_t> global_counters_;
  std::vector<uint32_t> scalar_core_seen_;
  std::vector<int64_t> scalar_core_behind_;
  TileCounterTable tile_counters_;
  int64_t all_tile_drains_ = 0;

  // The counter's count past `value`, when it lies at most half the range
  // behind it (0 otherwise).
  int64_t PastValue(size_t counter, uint32_t value) const;
};

// The per-tile counter kinds a wait of the group covers.
std::vector<int32_t> SyncFlagWaitList(const ChipConfig& config,
                                      int32_t wait_group);
// The wait group of a per-tile counter kind 0..21.
int32_t SyncWaitGroupForCounter(int32_t kind);
// The channel of indices 0..7 and 17.
int32_t ChannelTableEntry(int32_t index);
// Per-tile counter kinds 5, 6, 4, 3 for indices 0..3.
int32_t SyncKindForIndex(int32_t index);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_SYNC_SYNC_FLAGS_H_
