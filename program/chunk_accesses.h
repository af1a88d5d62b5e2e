#ifndef KORVEX_PROGRAM_CHUNK_ACCESSES_H_
#define KORVEX_PROGRAM_CHUNK_ACCESSES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"
#include "isa/operand_visitors.h"
#include "isa/program_operands.h"
#include "isa/reaching_writes.h"
#include "program/program_location.h"
#include "program/resource_kind.h"
#include "program/scalar_facts.h"

// The register and descriptor-word accesses of one chunk, read in one walk
// together with its flow graph and the facts of its instructions. Reaching
// writes and liveness are answered at single points for single registers:
// most from what the walk noted (the write that alone reaches a read, the
// first and latest accesses of each register), the others from per-register
// sorted lists of the instructions that read and write it, built when first
// needed, inside a straight run from the lists alone, across runs from a
// fixed point solved for that one register. So a chunk costs little for
// registers nobody asks about.
//
// The answers equal those of ReachingWrites and InstructionLiveness over
// the same flow graph and operands.

namespace korvex::program {

class ChunkAccesses {
 public:
  // Instruction indices, increasing, without repeats.
  using Writes = isa::ReachingWrites::Writes;

  // Reads the chunk, which must outlive the object: the facts of its base
  // roots point at their annotations.
  explicit ChunkAccesses(const Chunk& chunk);
  explicit ChunkAccesses(const PointerChunk& chunk);

  int32_t size() const { return static_cast<int32_t>(facts_.size()); }
  const isa::InstructionFlowGraph& graph() const { return *graph_; }
  const ScalarFacts& facts(int32_t index) const { return facts_[index]; }
  bool predicated(int32_t index) const {
    return facts_[index].Has(ScalarFacts::kPredicated);
  }
  // The instructions that read the descriptor words (the DMA launches), in
  // increasing order.
  const std::vector<int32_t>& launches() const { return launches_; }

  // The writes of `resource` (a register of `kind`, or a descriptor word)
  // that reach the point just before, or just after, instruction `index`;
  // a predicated write joins the earlier ones instead of replacing them.
  Writes Before(int kind, int32_t index, int32_t resource) const;
  Writes After(int kind, int32_t index, int32_t resource) const;
  // After the last instruction; none for an empty chunk.
  Writes AtEnd(int kind, int32_t resource) const;

  // Whether instruction `index` reads register `reg` (kScalarRegister or
  // kPredicateRegister).
  bool Reads(int kind, int32_t index, int32_t reg) const;
  // Whether the register is live at the start of instruction `index` (0 <=
  // index <= size(), size() standing for the end), or right after it (0 <=
  // index < size()), given whether it is live at the end of the chunk.
  bool IsLiveBefore(int kind, int32_t index, int32_t reg,
                    bool live_at_end) const;
  bool IsLiveAt(int kind, int32_t index, int32_t reg, bool live_at_end) const;

 private:
  // The walk of the constructors; `at(i)` is instruction i of `n`.
  template <typename InstructionAt>
  void Read(int32_t n, InstructionAt at);

  // One kind's accesses of one role, by resource number: the instructions
  // at[begin[r] .. begin[r + 1]) in increasing order, without repeats.
  struct Accesses {
    isa::OperandValueIndex numbers;
    std::vector<int32_t> begin;
    std::vector<int32_t> at;
    // For writes: per entry of `at`, whether the write is predicated.
    std::vector<uint8_t> predicated;
    // Per resource number, where in its list the last search ended.
    mutable std::vector<int32_t> fingers;

    const int32_t* First(int32_t r) const { return at.data() + begin[r]; }
    const int32_t* End(int32_t r) const { return at.data() + begin[r + 1]; }
  };
  // The (value, instruction) pairs of one operand role in program order,
  // and where each instruction's begin: instruction i's are [begin[i] ..
  // begin[i + 1]).
  struct Collected {
    std::vector<int32_t> values;
    std::vector<int32_t> at;
    std::vector<int32_t> begin;
  };
  static constexpr int kWriteKinds = 3;  // scalar, predicate, descriptor word
  static constexpr int kReadKinds = 2;   // scalar, predicate

  // The per-resource lists of one role, built from collected_ when first
  // asked for.
  void Index(const Collected& collected, bool writes, Accesses& accesses) const;
  // The first entry of resource number r's list at or after instruction
  // `index`. The search starts where the last one for r ended: questions
  // move through a chunk in order, so it mostly takes a step or two.
  static const int32_t* Seek(const Accesses& accesses, int32_t r,
                             int32_t index);
  const Accesses& WritesOf(int kind) const;
  const Accesses& ReadsOf(int kind) const;

  // Adds the writes of resource number r that reach the end of run `run`
  // and lie before `upper` in the resource's list.
  void AppendFrom(const Accesses& writes, int kind, const int32_t* upper,
                  int32_t run, int32_t r, Writes& out) const;
  void AppendAfter(const Accesses& writes, int kind, int32_t index, int32_t r,
                   Writes& out) const;
  // The writes entering each run, solved for one resource number.
  const std::vector<Writes>& EntryStates(int kind, int32_t r) const;

  // Per run, whether the register is live at its start.
  const std::vector<uint8_t>& LiveRuns(int kind, int32_t reg,
                                       bool live_at_end) const;
  // Whether the register is live just after the last instruction of run
  // `run`.
  bool LiveAfterRun(int kind, int32_t reg, int32_t run, bool live_at_end) const;

  // Made from the same walk as the rest.
  std::optional<isa::InstructionFlowGraph> graph_;
  std::optional<isa::StraightRuns> runs_;
  std::vector<ScalarFacts> facts_;
  std::vector<int32_t> launches_;
  std::array<Collected, isa::kOperandRoles> collected_;
  // Per read operand of each kind (the descriptor words a launch reads
  // included), in collected_ order: the write that alone reaches it, when
  // that is the latest write of its resource in the instruction's run and
  // is unpredicated; kNoWrite when no write of it comes earlier and no edge
  // leads back; else -1. Most questions are answered from this.
  static constexpr int32_t kNoWrite = -2;
  std::array<std::vector<int32_t>, kWriteKinds> local_;
  // What the walk saw of each small resource number of each kind: its
  // first read, its first unpredicated write, its latest write and whether
  // that was predicated (-1 for none). They answer the questions about a
  // chunk's start and end without the lists.
  static constexpr int32_t kTracked = 256;
  struct Tracked {
    std::array<int32_t, kTracked> first_read;
    std::array<int32_t, kTracked> first_kill;
    std::array<int32_t, kTracked> latest;
    std::array<uint8_t, kTracked> latest_predicated;
  };
  std::array<Tracked, kWriteKinds> tracked_;
  // Some edge leads back to an instruction at or before its source.
  bool backward_edges_ = false;
  mutable std::array<std::optional<Accesses>, kWriteKinds> writes_;
  mutable std::array<std::optional<Accesses>, kReadKinds> reads_;
  // Solved on demand, by (kind, resource number) and by (kind, register,
  // live at the end).
  mutable absl::flat_hash_map<int64_t, std::vector<Writes>> entry_states_;
  mutable absl::flat_hash_map<int64_t, std::vector<uint8_t>> live_runs_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_CHUNK_ACCESSES_H_
