#ifndef KORVEX_PROGRAM_TESTING_TENSOR_GRAPHS_H_
#define KORVEX_PROGRAM_TESTING_TENSOR_GRAPHS_H_

// Hand-built tensor graphs and the model services that scheduling and move
// lowering run with, for tests.

#include <cstdint>
#include <optional>
#include <vector>

#include "config/chip_config.pb.h"
#include "emit/testing/generator_services.h"
#include "emit/virtual_channel_manager.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/access_widths.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/nests/loop.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "support/check.h"
#include "tiles/tensor_graph/execution_pipelines.h"
#include "tiles/tensor_graph/tensor_graph.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::program::testing {

// The per-model services and the virtual-channel manager over them, its
// channels laid out as at the start of a program.
struct SchedulingServices : emit::testing::GeneratorServices {
  explicit SchedulingServices(
      const ChipConfig& chip_config = isa::testing::FirstGenerationChip())
      : GeneratorServices(chip_config),
        channels(&chip, &options, &parallelism, &emitter, &sync_flags,
                 &id_manager) {
    std::vector<isa::InstructionProto> subscriptions;
    KORVEX_CHECK(channels.ResetChannels(subscriptions).ok());
  }

  emit::VirtualChannelManager channels;
};

// An object of `memory_type`, on tile (row, column) unless `tile` is false.
inline tiles::TensorGraphObject* ObjectIn(tiles::TensorGraph& graph,
                                          int32_t memory_type, int32_t row = 0,
                                          int32_t column = 0,
                                          int32_t address = 0,
                                          bool tile = true) {
  tiles::MemoryLocation location;
  if (tile) location.tile = tiles::TileCoord{row, column};
  location.memory_type = memory_type;
  location.address = address;
  location.size = 64;
  return graph.AddObject(1, tiles::testing::Boxed(1, 1, 1, 64), location);
}

// A byte walk: `count` steps of `step` bytes, innermost loop "z", which
// is the loop FIFO waits and signals are tied to.
inline tiles::TensorTraversalLoops Walk(int32_t count, int32_t step = 4,
                                        int32_t base = 0) {
  tiles::TensorTraversalLoops loops;
  loops.base = base;
  loops.AddLoop("z", 0, count * step, step, true);
  loops.At(0).SetIntAttribute(tiles::kSyncSlot);
  return loops;
}

// The step of a walk over a memory type: its row, else its narrowest access.
inline int32_t StepFor(const ChipConfig& chip, int32_t memory_type) {
  switch (memory_type) {
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return tiles::MemoryGeometry(chip).RowBytes(memory_type);
    default:
      return tiles::AccessWidthTable(chip).For(memory_type).smallest();
  }
}

// A move from `from` to `to` walking `count` rows of each side's memory,
// signalling its consumers once per row written, with its pipeline placed
// as the compile places it.
inline tiles::TensorGraphMove* MoveBetween(const ChipConfig& chip,
                                           tiles::TensorGraph& graph,
                                           tiles::TensorGraphObject* from,
                                           tiles::TensorGraphObject* to,
                                           int32_t count = 16) {
  tiles::TensorGraphMove* move =
      graph.AddMove(tiles::TensorTransform(), from, to);
  move->inputs[0].loops =
      Walk(count, StepFor(chip, from->location.memory_type));
  move->outputs[0].loops = Walk(count, StepFor(chip, to->location.memory_type));
  move->outputs[0].loops.At(0).SetIntAttribute(tiles::kProduceSlot);
  tiles::SetMoveNodePlacement(chip, *move);
  return move;
}

// A move from wide (8) to narrow memory (10) on tile (0, 1) whose output
// walk the caller writes: its output loops are empty.
inline tiles::TensorGraphMove* WideToNarrowMove(const ChipConfig& chip,
                                                tiles::TensorGraph& graph) {
  tiles::TensorGraphMove* move = MoveBetween(
      chip, graph, ObjectIn(graph, 8, 0, 1), ObjectIn(graph, 10, 0, 1));
  move->outputs[0].loops = tiles::TensorTraversalLoops();
  return move;
}

}  // namespace korvex::program::testing

#endif  // KORVEX_PROGRAM_TESTING_TENSOR_GRAPHS_H_
