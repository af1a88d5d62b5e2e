// Verifier checks of traversal streams and sync-flag configurations.

#include "absl/strings/str_cat.h"
#include "isa/verifier_checks.h"

namespace korvex::isa::internal {
namespace {

// 2^w - 1 for a width of up to 62 bits.
int64_t MaxOf(int32_t width) {
  // From 62 bits on the result is INT64_MAX, so a test of value > max rejects nothing; below that,
  // 16 bits give 65535.
  return width >= 62 ? INT64_MAX : (int64_t{1} << width) - 1;
}

// A value past the field that holds it.
absl::Status FieldTooWide(absl::string_view field, int64_t value,
                          int32_t width) {
  return VerifyFailure(
      absl::StrCat(field, " ", value, " wider than its ", width, "-bit field"));
}

}  // namespace

absl::Status VerifierChecks::TtuLoop(int32_t kind,
                                     const TtuLoopProto& loop) const {
  const int32_t width = format_.OperandWidth(kind);
  const int64_t max = MaxOf(width);
  KORVEX_VERIFY(loop.has_step());
  if (loop.step() > max) return FieldTooWide("step", loop.step(), width);
  KORVEX_VERIFY(loop.has_limit());
  if (loop.limit() > max) return FieldTooWide("limit", loop.limit(), width);
  // A loop that computes no address may only step by 0 or 1. The unsigned cast also rejects
  // negative steps, since -1 becomes 4294967295.
  KORVEX_VERIFY(loop.computes_address() ||
                static_cast<uint32_t>(loop.step()) <= 1);
  KORVEX_VERIFY(loop.computes_address() || loop.step() != 0 ||
                loop.limit() == 0);
  return absl::OkStatus();
}

// Checks an active stream's loops first and its loop selection afterwards, since the selection
// indexes into the loops. An inactive stream returns before any of this, so its remaining fields
// are not checked.
absl::Status VerifierChecks::TtuConfig(int32_t kind,
                                       const TtuConfigProto& config,
                                       int32_t inner_loop,
                                       bool needs_block_range) const {
  // A stream without loops, or whose first loop does not step, is inactive.
  if (config.loops_size() == 0 || config.loops(0).step() == 0) {
    return absl::OkStatus();
  }
  const int32_t width = format_.OperandWidth(kind);
  KORVEX_VERIFY(config.has_base_address());
  // Shifting a 32-bit value by 32 or more is undefined, so wide kinds skip the test. With 16 bits,
  // 65535 shifts to 0 and passes, while 65536 shifts to 1 and fails.
  if (width < 32 && (config.base_address() >> width) != 0) {
    return FieldTooWide("base address", config.base_address(), width);
  }
  KORVEX_VERIFY(config.loops_size() == Loops(kind));
  for (int i = 0; i < config.loops_size(); ++i) {
    const TtuLoopProto& loop = config.loops(i);
    absl::Status status = TtuLoop(kind, loop);
    if (!status.ok())
      return Annotate(status, absl::StrCat("for loop index ", i));
    KORVEX_VERIFY(loop.has_computes_address());
    KORVEX_VERIFY(loop.step() != 0 || loop.limit() == 0);
    // The limit must be a whole number of steps: step 4 accepts limit 12 and rejects 10. Step 0 is
    // let through first to keep the remainder from dividing by zero.
    KORVEX_VERIFY(loop.step() == 0 || loop.limit() % loop.step() == 0);
  }
  // The three offset fields go together: kinds below 16 need them all, and other kinds must have
  // none of them.
  if (IsBelow16(kind)) {
    KORVEX_VERIFY(config.has_offset_loop_index() &&
                  config.has_offset_magnitude() &&
                  config.has_offset_negative());
    KORVEX_VERIFY(config.offset_loop_index() < config.loops_size());
  } else {
    KORVEX_VERIFY(!config.has_offset_loop_index() &&
                  !config.has_offset_magnitude() &&
                  !config.has_offset_negative());
  }
  KORVEX_VERIFY(config.has_last_iteration_loop_index() &&
                config.last_iteration_loop_index() < config.loops_size());
  absl::Status select = TtuLoopSelect(config, inner_loop);
  if (!select.ok()) return select;
  if (needs_block_range) KORVEX_VERIFY(config.has_block_range());
  return absl::OkStatus();
}

// Checks the loop whose last iteration shortens the inner loop. Index 0 means that no loop does
// so, and the inner limit is then not looked at.
absl::Status VerifierChecks::TtuLoopSelect(const TtuConfigProto& config,
                                           int32_t inner_loop) const {
  const int32_t shortened = config.last_iteration_loop_index();
  if (shortened == 0) return absl::OkStatus();
  if (inner_loop == 1) KORVEX_VERIFY(shortened > 1);
  KORVEX_VERIFY(shortened >= 0 && shortened < config.loops_size());
  // The encoding holds the shortened limit as a count of the inner loop's
  // steps: a limit between two steps has no encoding.
  if (inner_loop >= 0 && inner_loop < config.loops_size()) {
    const int32_t step = config.loops(inner_loop).step();
    if (step != 0 && config.last_iteration_inner_limit() % step != 0) {
      return Annotate(
          VerifyFailure(),
          absl::StrCat("for last iteration inner limit ",
                       config.last_iteration_inner_limit(), " of loop ",
                       inner_loop, " stepping by ", step));
    }
  }
  // A selected loop with a nonzero limit needs nothing more. One with limit 0 must come with a
  // positive shortened limit and an inner loop whose own limit is positive.
  if (config.loops(shortened).limit() != 0) return absl::OkStatus();
  KORVEX_VERIFY(config.has_last_iteration_inner_limit() &&
                config.last_iteration_inner_limit() > 0);
  KORVEX_VERIFY(inner_loop >= 0 && inner_loop < config.loops_size() &&
                config.loops(inner_loop).limit() > 0);
  return absl::OkStatus();
}

// Unlike TtuConfig, this has no exit for inactive streams: the loop count must match exactly and
// every loop must step by 1, even one with limit 0.
absl::Status VerifierChecks::MainOperationTtu(const TtuConfigProto& config,
                                              int32_t loops,
                                              int32_t inner_loop) const {
  KORVEX_VERIFY(config.loops_size() == loops);
  for (int i = 0; i < config.loops_size(); ++i) {
    const TtuLoopProto& loop = config.loops(i);
    absl::Status status = TtuLoop(kMainOperation, loop);
    if (status.ok() && !(loop.has_step() && loop.step() == 1)) {
      status = VerifyFailure();
    }
    if (!status.ok())
      return Annotate(status, absl::StrCat("for loop index ", i));
  }
  KORVEX_VERIFY(config.has_last_iteration_inner_limit() &&
                config.has_last_iteration_loop_index());
  return TtuLoopSelect(config, inner_loop);
}

// The bound is inclusive here: with a bound of 4, index 4 passes and 5 fails.
absl::Status VerifierChecks::SyncFlagRef(const TtuConfigPart6Proto& ref,
                                         int64_t bound) const {
  KORVEX_VERIFY(ref.has_producer_loop_index() && ref.has_enabled());
  KORVEX_VERIFY(ref.producer_loop_index() <= bound);
  return absl::OkStatus();
}

// A disabled reference must not use the bound itself: with a bound of 4, index 4 passes only when
// the reference is enabled.
absl::Status VerifierChecks::SyncFlagRefNotAt(const TtuConfigPart6Proto& ref,
                                              int64_t bound) const {
  absl::Status status = SyncFlagRef(ref, bound);
  if (!status.ok()) return status;
  if (!ref.enabled()) KORVEX_VERIFY(ref.producer_loop_index() != bound);
  return absl::OkStatus();
}

// An update names either a tile flag or a global counter. That choice decides the index range,
// whether a bank belongs in the message and which bit width limits the values.
absl::Status VerifierChecks::SyncFlagConfig(const SyncFlagConfigProto& config,
                                            int64_t bound) const {
  KORVEX_VERIFY(config.has_flag() && config.has_loop_index() &&
                config.has_initial_value() && config.has_increment() &&
                config.has_enabled());
  if (config.has_stream_side()) KORVEX_VERIFY(config.stream_side() < 2);
  const SyncFlagUpdateProto& update = config.flag();
  const bool tile_flag = update.has_tile_flag();
  const bool banked_chip = c_.threads_per_tile >= 2;
  if (tile_flag) {
    const int32_t flag = update.tile_flag();
    KORVEX_VERIFY(flag >= 0 && flag < c_.sync_flags_per_tile);
    // Banks are used only from 2 threads per tile on: there the bank is required and checked by
    // DieIndex, elsewhere it must be absent.
    if (!banked_chip) {
      KORVEX_VERIFY(!update.has_bank());
    } else {
      KORVEX_VERIFY(update.has_bank());
      absl::Status status = DieIndex(update.bank());
      if (!status.ok()) return status;
    }
    if (config.banked()) {
      KORVEX_VERIFY(flag == 0 || flag == 1 || flag == 2 || flag == 11 ||
                    flag == 12 || flag == 13 || flag == 21);
    }
  } else {
    KORVEX_VERIFY(update.has_global_counter());
    const int32_t counter = update.global_counter();
    KORVEX_VERIFY(counter >= 0 && counter < c_.global_sync_counter_count);
    KORVEX_VERIFY(!update.has_bank());
  }
  // This bound is strict, unlike the one for the producer index in SyncFlagRef.
  KORVEX_VERIFY(config.loop_index() < bound);
  const int32_t width = tile_flag ? c_.sync_flag_bits : c_.global_sync_bits;
  KORVEX_VERIFY(config.initial_value() <= MaxOf(width));
  KORVEX_VERIFY(width >= 32 || (config.increment() >> width) == 0);
  if (tile_flag) {
    KORVEX_VERIFY(banked_chip ? config.has_banked() : !config.has_banked());
  }
  return absl::OkStatus();
}

}  // namespace korvex::isa::internal
