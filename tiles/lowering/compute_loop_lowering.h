#ifndef KORVEX_TILES_LOWERING_COMPUTE_LOOP_LOWERING_H_
#define KORVEX_TILES_LOWERING_COMPUTE_LOOP_LOWERING_H_

#include <cstdint>

#include "config/chip_config.pb.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Turns the loops of a compute node into hardware loops. Level assignment
// cuts the output- and input-channel loops into the levels of the compute
// array (".block", ".cycle", ".cellgroup", ".cell"), marks the loops code
// generation must recognise and gives each operand its own copy of the
// nest, keeping only that operand's tensor attribute (as "generic").
// Addressing turns the operand loops into byte addresses of their objects,
// walks the output one narrow row per iteration and merges neighbouring
// loops while a hardware counter holds them. Post-processing drops the
// per-element loops. Everything changes the node in place; broken
// preconditions are fatal.
//
// Compute types 3, 5, 6, 7 and 15 stream their input through the array
// (the streaming group); the others compute in cycles of tile field 21
// bytes.

namespace korvex::tiles {

// The bits of the hardware loop counters of the wide-memory, narrow-memory
// and main-operation operands (operand-field kinds 13, 14 and 15), read
// from the chip's instruction format once for all the nodes of a compile.
struct LoopCounterWidths {
  int32_t wide_memory = 0;
  int32_t narrow_memory = 0;
  int32_t main_operation = 0;
};
LoopCounterWidths LoopCounterWidthsOf(const ChipConfig& config);

// Level assignment; a node whose operands already have loops is left
// alone.
void LowerComputeLevels(const ChipConfig& config, TensorGraphCompute& node);
// Addressing, after the objects have addresses. Without `counters`, they
// are read from `config`.
void LowerComputeAddresses(const ChipConfig& config,
                           const LoopCounterWidths& counters,
                           TensorGraphCompute& node);
void LowerComputeAddresses(const ChipConfig& config, TensorGraphCompute& node);
// Both, for compute types up to 9 (fatal otherwise).
void LowerComputeLoops(const ChipConfig& config, TensorGraphCompute& node);
void PostProcessCompute(TensorGraphCompute& node);

// Input elements one cycle of the array takes.
int32_t CycleSize(const ChipConfig& config, const TensorGraphCompute& node);
bool IsStreamingComputeType(int32_t compute_type);

// Merges loop a with the next while the merged trip fits a hardware loop
// counter of `counter_bits` bits and neither is a block loop.
void MergeCounterLoops(int32_t counter_bits, int a,
                       TensorTraversalLoops& loops);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_LOWERING_COMPUTE_LOOP_LOWERING_H_
