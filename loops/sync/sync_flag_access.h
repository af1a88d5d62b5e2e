#ifndef KORVEX_LOOPS_SYNC_SYNC_FLAG_ACCESS_H_
#define KORVEX_LOOPS_SYNC_SYNC_FLAG_ACCESS_H_

// The sync-flag conditions instructions carry, absolute and relative to the
// mirror of the counters (SyncFlags turns the second into the first).

#include <cstdint>
#include <optional>

namespace korvex::tiles {

// One sync-flag condition or update that an emitted instruction carries.
struct SyncFlagAccess {
  // A per-tile sync flag or a global counter number.
  int32_t counter = 0;
  // The bank the access names on chips with several banks.
  std::optional<int32_t> bank = std::nullopt;
  // 1 the per-tile counter of the instruction's tile, 0 a global counter.
  int32_t kind = 1;
  // The counter value waited for or set (already masked).
  int32_t first_value = 0;
  // How much one pass of the access's loop advances the counter.
  int32_t second_value = 1;
  // The loop-nest attribute kind of the loop the access belongs to.
  int32_t loop_attribute = 0;
  bool first_flag = false;
  bool second_flag = false;
};

// The loop attribute of an access that acts once, before the first pass:
// no loop carries it, so the access sits outside all loops of its nest.
inline constexpr int32_t kOutsideAllLoopsAttribute = -1;

// A per-tile flag condition relative to the flag's current value: the
// access waits for (current value + delta), masked.
struct SyncFlagRef {
  int32_t flag = 0;
  std::optional<int32_t> bank = std::nullopt;
  int32_t delta = 0;
  int32_t count = 1;
  int32_t loop_attribute = 0;
  bool first_flag = false;
  bool second_flag = false;
};

// A tile of the grid and, optionally, one of its banks.
struct TileBankKey {
  int32_t row = 0;
  int32_t column = 0;
  std::optional<int32_t> bank = std::nullopt;
};

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_SYNC_SYNC_FLAG_ACCESS_H_
