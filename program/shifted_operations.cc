/*
 * Builds a key that leaves out where a tensor operation reads and writes, and decides whether two
 * operations of equal keys agree on the words both write. The decision cuts each compared stream
 * into one share of iterations per pass of the main loop, finds the passes of `a` and `b` that
 * write a common word, and requires equal address lists from such a pair in the active streams. It
 * leans on the equal keys: which streams exist, whether they are active and their inner loop
 * indexes are read from `a` alone. What cannot be compared gives false.
 */
#include "program/shifted_operations.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "program/traversal_walk.h"

namespace korvex::program {
namespace {

// Comparing walks address by address costs their length: longer ones are
// not compared.
constexpr int64_t kIterationLimit = int64_t{1} << 20;

// [first, last) iterations of a stream.
using Share = std::pair<int64_t, int64_t>;

// The address of each iteration of `share`.
std::vector<int64_t> Addresses(const TraversalWalk& walk, const Share& share) {
  std::vector<int64_t> addresses;
  addresses.reserve(static_cast<size_t>(share.second - share.first));
  AddressRanges ranges;
  for (int64_t i = share.first; i < share.second; ++i) {
    ranges.clear();
    walk.Footprint(i, i + 1, ranges);
    // An iteration that touches nothing keeps its place as -1, so the lists of two walks stay
    // aligned iteration by iteration.
    addresses.push_back(ranges.empty() ? -1 : ranges.front().begin);
  }
  return addresses;
}

// The stretches of iterations that `passes` passes of one of the walk's
// loops make, when one loop makes that many.
std::optional<std::vector<Share>> SharesOf(const TraversalWalk& walk,
                                           size_t passes) {
  for (int level = walk.loops(); level >= 0; --level) {
    const std::vector<int64_t>& starts = walk.PassStarts(level);
    // Levels are tried from the highest down, and the first with exactly `passes` starts is taken.
    // Starts {0, 4, 8} in a walk of 12 iterations give the shares [0, 4), [4, 8) and [8, 12).
    if (starts.size() != passes) continue;
    std::vector<Share> shares;
    for (size_t p = 0; p < passes; ++p) {
      shares.push_back(
          {starts[p], p + 1 < passes ? starts[p + 1] : walk.iterations()});
    }
    return shares;
  }
  return std::nullopt;
}

// Whether a loop of more than one iteration moves the stream's address.
bool WalksAddresses(const isa::TtuConfigProto& stream) {
  return std::any_of(stream.loops().begin(), stream.loops().end(),
                     [](const isa::TtuLoopProto& loop) {
                       return loop.computes_address() && loop.limit() != 0 &&
                              loop.step() != 0;
                     });
}

// One stream of both operations, cut into the passes of the main loop.
struct ComparedStream {
  // `b_stream` is walked with the inner loop index of `a` too, which equal keys make the same.
  ComparedStream(const isa::TtuConfigProto& a_stream,
                 const isa::TtuConfigProto& b_stream, int32_t inner)
      : a(a_stream, inner, 1), b(b_stream, inner, 1) {}
  TraversalWalk a;
  TraversalWalk b;
  std::vector<Share> a_shares;
  std::vector<Share> b_shares;
};

}  // namespace

std::string ShiftedOperationKey(const isa::InstructionProto& instruction) {
  if (!instruction.has_tensor_operation()) return "";
  isa::InstructionProto copy = instruction;
  copy.clear_name();
  copy.clear_sequence_number();
  isa::TensorOperationProto& op = *copy.mutable_tensor_operation();
  op.clear_bank_enables();
  // The has_read() test matters: mutable_read() would add an empty read to an operation that has
  // none, and the key could no longer tell the two apart.
  if (op.has_read()) op.mutable_read()->clear_base_address();
  if (op.has_memory_write()) op.mutable_memory_write()->clear_base_address();
  return copy.SerializeAsString();
}

bool ShiftedOperationsWriteSameValues(const isa::TensorOperationProto& a,
                                      const isa::TensorOperationProto& b,
                                      int64_t word_bytes) {
  // A base a register holds is not known here.
  if (a.operation().flag_38() == isa::RANGE2_1 ||
      b.operation().flag_38() == isa::RANGE2_1 || word_bytes <= 0 ||
      !a.has_memory_write() || !b.has_memory_write()) {
    return false;
  }
  const TraversalWalk main(a.main_operation(),
                           a.main_operation_inner_loop_index(), 1);
  if (!main.active()) return false;
  // The outermost loop that makes more than one pass.
  int64_t passes = 1;
  // Levels that make a single pass are stepped over: pass counts of 1, then 3, stop at 3.
  for (int level = main.loops() - 1; level >= 0 && passes == 1; --level) {
    passes = main.PassesOf(level);
  }
  if (passes <= 1) return false;

  std::vector<ComparedStream> streams;
  // The write stream has to stay first: it is reached through streams.front() below.
  streams.emplace_back(a.memory_write(), b.memory_write(), 0);
  if (a.has_read()) {
    streams.emplace_back(a.read(), b.read(), a.read_inner_loop_index());
  }
  if (a.has_wide_memory_read_for_parameters()) {
    streams.emplace_back(a.wide_memory_read_for_parameters(),
                         b.wide_memory_read_for_parameters(),
                         a.parameters_inner_loop_index());
  }
  if (a.has_wide_memory_read_for_sums() &&
      WalksAddresses(a.wide_memory_read_for_sums())) {
    streams.emplace_back(a.wide_memory_read_for_sums(),
                         b.wide_memory_read_for_sums(), 0);
  }
  int64_t iterations = 0;
  for (ComparedStream& stream : streams) {
    // An inactive stream keeps empty shares, so the loops below must skip it before indexing them
    // by pass.
    if (!stream.a.active()) continue;
    iterations += stream.a.iterations();
    std::optional<std::vector<Share>> a_shares =
        SharesOf(stream.a, static_cast<size_t>(passes));
    std::optional<std::vector<Share>> b_shares =
        SharesOf(stream.b, static_cast<size_t>(passes));
    if (!a_shares.has_value() || !b_shares.has_value()) return false;
    stream.a_shares = std::move(*a_shares);
    stream.b_shares = std::move(*b_shares);
  }
  // The limit holds for the iterations of all active streams of `a` together.
  if (!streams.front().a.active() || iterations > kIterationLimit) {
    return false;
  }

  // The passes of `a` that write each word.
  const ComparedStream& write = streams.front();
  absl::flat_hash_map<int64_t, std::vector<int32_t>> writers;
  for (int32_t p = 0; p < passes; ++p) {
    for (int64_t address : Addresses(write.a, write.a_shares[p])) {
      // Addresses within one word meet here: with words of 32 bytes, 64 and 80 both belong to word
      // 2. As `p` only grows, looking at the last entry is enough to keep each list free of
      // duplicates.
      std::vector<int32_t>& passes_writing = writers[address / word_bytes];
      if (passes_writing.empty() || passes_writing.back() != p) {
        passes_writing.push_back(p);
      }
    }
  }
  for (int32_t q = 0; q < passes; ++q) {
    std::vector<int32_t> met;
    for (int64_t address : Addresses(write.b, write.b_shares[q])) {
      const auto it = writers.find(address / word_bytes);
      if (it == writers.end()) continue;
      met.insert(met.end(), it->second.begin(), it->second.end());
    }
    std::sort(met.begin(), met.end());
    met.erase(std::unique(met.begin(), met.end()), met.end());
    // If pass 1 of `a` writes words 4 to 7 and pass 0 of `b` does too, the two are compared in
    // each active stream. Had pass 0 of `b` written words 6 to 9, it would still meet pass 1, but
    // the write addresses would differ and the answer be false.
    for (int32_t p : met) {
      for (const ComparedStream& stream : streams) {
        if (!stream.a.active()) continue;
        if (Addresses(stream.a, stream.a_shares[p]) !=
            Addresses(stream.b, stream.b_shares[q])) {
          return false;
        }
      }
    }
  }
  // Also the answer when no word is written by both.
  return true;
}

}  // namespace korvex::program
