#ifndef KORVEX_EXECUTABLE_DMA_HINTS_H_
#define KORVEX_EXECUTABLE_DMA_HINTS_H_

// The order in which a program starts its data transfers, for the runtime
// to prepare them ahead: per chunk, the chunk itself, then every DMA
// launch the program certainly reaches next with the buffer, offset and
// size it transfers. The prediction follows each chunk's control flow and
// stops at the first point where the next launch is not certain.

#include <cstdint>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "config/chip_config.pb.h"
#include "executable/executable_records.h"
#include "isa/instruction_flow_graph.h"
#include "isa/program_encoder.h"
#include "model/graph/bit_set.h"
#include "program/program_analysis.h"
#include "program/program_location.h"

namespace korvex::executable {

// The hints of the encoded program `chunks` (the encoder's chunks, chunk 0
// first): none, and not fully deterministic, when the chip asks for none.
DmaHintsRecord BuildDmaHints(program::ConstChunkSpan chunks,
                             const ChipConfig& config);
// The same read in place, without copying the encoder's instructions.
DmaHintsRecord BuildDmaHints(program::ConstPointerChunkSpan chunks,
                             const ChipConfig& config);
// The same from an analysis of the chunks made beforehand (without
// verification).
DmaHintsRecord BuildDmaHints(const program::ProgramAnalysis& analysis,
                             const ChipConfig& config);

// Copies of the encoder's chunks, halts and tail bundles included.
std::vector<program::Chunk> EncodedChunkInstructions(
    const isa::ProgramEncoder& encoder);

// Launch indices in increasing order, without repeats; most hold one.
using LaunchSet = absl::InlinedVector<int32_t, 2>;
// Per instruction, the launches that can be the first one reached from it
// (itself when it is a launch).
using LaunchSets = std::vector<LaunchSet>;
LaunchSets NextLaunchSets(const program::Chunk& chunk,
                          const isa::InstructionFlowGraph& graph);
// The launches that can come first after instruction `index`.
LaunchSet NextLaunchesAfter(const LaunchSets& sets,
                            const isa::InstructionFlowGraph& graph,
                            int32_t index);

// Per instruction b, the instructions every path from b to the chunk's last
// instruction passes through (b included), as the greatest fixed point
// from all-set vectors. Instructions that never reach the last one keep
// every bit. Quadratic in the chunk's size; the prediction asks the
// equivalent PostDominatorTree.
std::vector<BitSet> PostDominators(const isa::InstructionFlowGraph& graph);

// The same sets in linear space: the tree of immediate post-dominators
// rooted at the last instruction.
class PostDominatorTree {
 public:
  explicit PostDominatorTree(const isa::InstructionFlowGraph& graph);
  // Whether `node` is in the post-dominator set of `of`.
  bool PostDominates(int32_t node, int32_t of) const;

 private:
  // Every set is full: the last instruction leads on inside the chunk.
  bool all_full_ = false;
  // Pre- and post-order numbers in the tree; -1 outside it (the
  // instructions that never reach the last one, whose sets are full).
  std::vector<int32_t> enter_;
  std::vector<int32_t> leave_;
};

// Whether the one launch that can come first after an instruction lies on
// every path from it to the chunk's last instruction, the question the
// prediction asks of PostDominatorTree at each step, answered from the
// instructions that reach the last one without passing a launch: a path
// that avoids the next launch passes no launch at all.
class NextLaunchCertainty {
 public:
  // `launches` flags the chunk's launches, per instruction.
  NextLaunchCertainty(const isa::InstructionFlowGraph& graph,
                      const std::vector<uint8_t>& launches);
  // Whether `launch` post-dominates `of`, where `launch` is the only
  // member of the set that can come first after `of`: of NextLaunchSets
  // at instruction 0 for the first, of NextLaunchesAfter(of) for a
  // launch `of`.
  bool PostDominates(int32_t launch, int32_t of) const;

 private:
  const isa::InstructionFlowGraph& graph_;
  // The last instruction leads on: every post-dominator set is full.
  bool all_full_ = false;
  // Per instruction: a path from it reaches the last instruction without
  // passing a launch (both ends included).
  std::vector<uint8_t> launch_free_exit_;
};

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_DMA_HINTS_H_
