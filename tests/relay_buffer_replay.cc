#include "tests/relay_buffer_replay.h"

#include <algorithm>
#include <map>
#include <optional>

#include "absl/strings/str_cat.h"

namespace korvex::testing {
namespace {

using isa::InstructionProto;

// Global counters of the relay: rows its sends took out of scalar memory
// and rows its receives brought in.
constexpr int32_t kRowsSent = 4;
constexpr int32_t kRowsReceived = 7;

// The rows one feed walks, pass by pass, and the value of its counter wait
// on each pass, unwrapped against `reference` (the counter's count before
// the relay).
struct Walk {
  std::vector<int32_t> rows;
  std::vector<int64_t> waits;
};

// A counter value as the count it names: within half the counter's range
// of `reference`, the count before the relay.
int64_t Unwrap(int32_t value, int64_t reference, uint32_t mask) {
  const uint32_t ahead =
      (static_cast<uint32_t>(value) - static_cast<uint32_t>(reference)) & mask;
  return reference + (ahead <= (mask >> 1)
                          ? int64_t{ahead}
                          : int64_t{ahead} - (int64_t{mask} + 1));
}

// The relay's traversals: an addressed row loop of step 1, an unaddressed
// loop over the buffer's halves (the double-buffer offset added on its odd
// passes), its last pass shortened; the wait counts passes of the row
// loop. Anything else is none.
std::optional<Walk> WalkOf(const isa::TtuConfigProto& traversal,
                           const isa::SyncFlagConfigProto* wait,
                           int64_t reference, uint32_t mask) {
  if (traversal.loops_size() < 2) return std::nullopt;
  const isa::TtuLoopProto& row = traversal.loops(0);
  const isa::TtuLoopProto& half = traversal.loops(1);
  if (!row.computes_address() || row.step() != 1 || half.step() != 1) {
    return std::nullopt;
  }
  for (int i = 2; i < traversal.loops_size(); ++i) {
    if (traversal.loops(i).limit() != 0) return std::nullopt;
  }
  const int32_t offset =
      traversal.offset_magnitude() * (traversal.offset_negative() ? -1 : 1);
  if (offset != 0 && traversal.offset_loop_index() != 1) return std::nullopt;
  const int32_t last_loop = traversal.last_iteration_loop_index();
  if (last_loop != 0 && last_loop != 1) return std::nullopt;

  Walk walk;
  const int32_t halves = half.limit() + 1;
  for (int32_t pass = 0; pass < halves; ++pass) {
    const bool last = last_loop == 1 && pass == halves - 1;
    const int32_t rows =
        (last ? traversal.last_iteration_inner_limit() : row.limit()) + 1;
    for (int32_t r = 0; r < rows; ++r) {
      walk.rows.push_back(static_cast<int32_t>(traversal.base_address()) + r +
                          (pass % 2 == 1 ? offset : 0));
    }
  }
  if (wait == nullptr) return walk;
  if (wait->loop_index() != 0) return std::nullopt;
  const int64_t first = Unwrap(wait->initial_value(), reference, mask);
  for (size_t pass = 0; pass < walk.rows.size(); ++pass) {
    walk.waits.push_back(first + int64_t{wait->increment()} *
                                     static_cast<int64_t>(pass));
  }
  return walk;
}

const isa::SyncFlagConfigProto* GlobalWait(
    const google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& list,
    int32_t counter) {
  for (const isa::SyncFlagConfigProto& config : list) {
    if (config.enabled() && config.flag().has_global_counter() &&
        config.flag().global_counter() == counter) {
      return &config;
    }
  }
  return nullptr;
}

bool IsSend(const InstructionProto& instruction) {
  return instruction.has_infeed() &&
         instruction.infeed().infeed_type().has_scalar_memory();
}

bool IsReceive(const InstructionProto& instruction) {
  return instruction.has_outfeed() &&
         GlobalWait(instruction.outfeed().sync_flag_configs(), kRowsSent) !=
             nullptr;
}

}  // namespace

RelayReplay ReplayRelayBuffers(const std::vector<InstructionProto>& program,
                               uint32_t global_mask) {
  RelayReplay replay;
  // Each queue's feeds in its own order, their waits as counts of the
  // other queue's passes.
  std::vector<Walk> sends;
  std::vector<Walk> receives;
  int64_t sent = 0;
  int64_t received = 0;
  // What the global sync tokens so far waited for: the scalar core issues
  // nothing after a token before its counters reach the values.
  int64_t token_sent = 0;
  int64_t token_received = 0;
  for (const InstructionProto& instruction : program) {
    if (instruction.has_global_sync_token()) {
      for (const isa::GlobalSyncTokenField6Proto& condition :
           instruction.global_sync_token().counter_conditions()) {
        if (condition.counter() == kRowsSent) {
          token_sent = std::max(token_sent,
                                Unwrap(condition.value(), sent, global_mask));
        } else if (condition.counter() == kRowsReceived) {
          token_received = std::max(
              token_received, Unwrap(condition.value(), received, global_mask));
        }
      }
      continue;
    }
    const bool send = IsSend(instruction);
    if (!send && !IsReceive(instruction)) continue;
    const isa::TtuConfigProto& traversal =
        send ? instruction.infeed().traversal()
             : instruction.outfeed().traversal();
    const isa::SyncFlagConfigProto* wait =
        send ? GlobalWait(instruction.infeed().sync_flag_configs(),
                          kRowsReceived)
             : GlobalWait(instruction.outfeed().sync_flag_configs(), kRowsSent);
    const std::optional<Walk> walk =
        WalkOf(traversal, wait, send ? received : sent, global_mask);
    if (!walk.has_value() || wait == nullptr) {
      replay.faults.push_back(absl::StrCat("relay ", sends.size(), ": a ",
                                           send ? "send" : "receive",
                                           " this replay does not follow"));
      return replay;
    }
    Walk& added = (send ? sends : receives).emplace_back(*walk);
    for (int64_t& value : added.waits) {
      value = std::max(value, send ? token_received : token_sent);
    }
    (send ? sent : received) += static_cast<int64_t>(walk->rows.size());
  }
  replay.relays = static_cast<int>(sends.size());
  if (sends.size() != receives.size()) {
    replay.faults.push_back(absl::StrCat(sends.size(), " sends but ",
                                         receives.size(), " receives"));
    return replay;
  }

  // Rows each queue is known to have finished before each of the other
  // queue's passes.
  std::vector<int64_t> sends_before;     // per receive pass
  std::vector<int64_t> receives_before;  // per send pass
  for (const Walk& walk : receives) {
    for (int64_t wait : walk.waits) {
      sends_before.push_back(
          std::max(sends_before.empty() ? 0 : sends_before.back(), wait));
    }
  }
  for (const Walk& walk : sends) {
    for (int64_t wait : walk.waits) {
      receives_before.push_back(
          std::max(receives_before.empty() ? 0 : receives_before.back(), wait));
    }
  }

  // The buffer's rows: which send pass still has to take out the row a
  // receive left there (none for the rows a relay receives beyond its
  // need).
  std::map<int32_t, int64_t> pending;
  int64_t first_send = 0;
  int64_t first_receive = 0;
  for (size_t k = 0; k < sends.size(); ++k) {
    const Walk& in = receives[k];
    const Walk& out = sends[k];
    for (size_t i = 0; i < in.rows.size(); ++i) {
      const int64_t pass = first_receive + static_cast<int64_t>(i);
      const auto held = pending.find(in.rows[i]);
      if (held != pending.end() && held->second >= 0 &&
          held->second >= sends_before[pass]) {
        replay.faults.push_back(absl::StrCat(
            "relay ", k, "'s receive (row ", i, ") may overwrite scalar row ",
            in.rows[i], " before send pass ", held->second,
            " takes it out (sends known done: ", sends_before[pass], ")"));
      }
      pending[in.rows[i]] =
          i < out.rows.size() ? first_send + static_cast<int64_t>(i) : -1;
    }
    for (size_t i = 0; i < out.rows.size(); ++i) {
      const int64_t pass = first_send + static_cast<int64_t>(i);
      if (i >= in.rows.size() || out.rows[i] != in.rows[i]) {
        replay.faults.push_back(absl::StrCat("relay ", k, "'s send (row ", i,
                                             ") reads another row than its "
                                             "receive wrote"));
        continue;
      }
      if (first_receive + static_cast<int64_t>(i) >= receives_before[pass]) {
        replay.faults.push_back(absl::StrCat(
            "relay ", k, "'s send (row ", i, ") may read scalar row ",
            out.rows[i], " before its receive brought it in"));
      }
    }
    first_send += static_cast<int64_t>(out.rows.size());
    first_receive += static_cast<int64_t>(in.rows.size());
  }
  return replay;
}

}  // namespace korvex::testing
