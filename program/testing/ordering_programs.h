#ifndef KORVEX_PROGRAM_TESTING_ORDERING_PROGRAMS_H_
#define KORVEX_PROGRAM_TESTING_ORDERING_PROGRAMS_H_

// Tiny hand-built programs for the ordering checker's tests: each builder
// makes one instruction with just the fields the checker reads, named so
// that a finding says which one it is. Tiles are ids of the 4 x 4 grid of
// the first-generation chip.
//
//   const std::vector<isa::InstructionProto> program = {
//       Operation("write", {}, Passes(0, 16, 1, /*signals=*/true)),
//       Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1), {Wait(0, 1, 0, 2)}),
//   };

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "isa/instruction.pb.h"

namespace korvex::program::testing {

inline constexpr int kOrderingTile = 5;   // tile (1, 1)
inline constexpr int kOrderingOther = 6;  // tile (1, 2)
inline constexpr int kOrderingScalarCore = 16;

// A stream of `passes` passes of `width` consecutive addresses from `base`,
// `stride` apart unless an alternating offset of `offset` takes the odd
// passes to the buffer's other half; loop 1 counts the passes and, with
// `signals`, produces a signal after each (after each address, with
// `signal_loop` 0).
inline isa::TtuConfigProto Passes(uint32_t base, int32_t width, int32_t passes,
                                  bool signals = false, int32_t stride = 0,
                                  int32_t offset = 0, int32_t signal_loop = 1) {
  isa::TtuConfigProto ttu;
  ttu.set_base_address(base);
  isa::TtuLoopProto& inner = *ttu.add_loops();
  inner.set_limit(width - 1);
  inner.set_step(1);
  inner.set_computes_address(true);
  isa::TtuLoopProto& outer = *ttu.add_loops();
  outer.set_limit((passes - 1) * (stride == 0 ? 1 : stride));
  outer.set_step(stride == 0 ? 1 : stride);
  outer.set_computes_address(stride != 0);
  if (offset != 0) {
    ttu.set_offset_loop_index(1);
    ttu.set_offset_magnitude(offset);
  }
  isa::TtuConfigPart6Proto& producer = *ttu.add_sync_producers();
  producer.set_enabled(signals);
  producer.set_producer_loop_index(signals ? signal_loop : 2);
  return ttu;
}

// A stream of `passes` passes over `words` addresses `passes` apart, pass
// k starting at `base` + k: the passes interleave. With `signals`, a
// signal after each pass.
inline isa::TtuConfigProto Interleaved(uint32_t base, int32_t words,
                                       int32_t passes, bool signals = false) {
  isa::TtuConfigProto ttu;
  ttu.set_base_address(base);
  isa::TtuLoopProto& inner = *ttu.add_loops();
  inner.set_limit((words - 1) * passes);
  inner.set_step(passes);
  inner.set_computes_address(true);
  isa::TtuLoopProto& outer = *ttu.add_loops();
  outer.set_limit(passes - 1);
  outer.set_step(1);
  outer.set_computes_address(true);
  isa::TtuConfigPart6Proto& producer = *ttu.add_sync_producers();
  producer.set_enabled(signals);
  producer.set_producer_loop_index(signals ? 1 : 2);
  return ttu;
}

// A wait at each pass of loop `loop`: the first for `value`, `increment`
// more for each further pass. Loop 2 lies past a stream's loops: one wait
// before it begins.
inline isa::SyncFlagConfigProto Wait(int32_t flag, int32_t value,
                                     int32_t increment, int32_t loop = 1,
                                     bool global = false) {
  isa::SyncFlagConfigProto wait;
  if (global) {
    wait.mutable_flag()->set_global_counter(isa::GlobalSyncCounter(flag));
  } else {
    wait.mutable_flag()->set_tile_flag(isa::TileSyncFlag(flag));
  }
  wait.set_loop_index(loop);
  wait.set_initial_value(value & 0xffff);
  wait.set_increment(increment);
  wait.set_enabled(true);
  return wait;
}

inline isa::InstructionProto On(isa::InstructionProto instruction,
                                int tile = kOrderingTile) {
  for (int t = 0; t < 16; ++t) instruction.add_tile_enables(t == tile);
  return instruction;
}

inline isa::InstructionProto Named(const std::string& name,
                                   isa::InstructionProto instruction) {
  instruction.set_name(name);
  return instruction;
}

// `instruction` on the tile a register picks.
inline isa::InstructionProto OnPickedTile(isa::InstructionProto instruction) {
  instruction.clear_tile_enables();
  instruction.mutable_tile_control()->set_tiles_from_register(true);
  return instruction;
}

// The banks a banked instruction runs on, of a chip with `banks.size()`.
inline void SetBanks(std::vector<bool> banks,
                     google::protobuf::RepeatedField<bool>& enables) {
  enables.Clear();
  for (bool bank : banks) enables.Add(bank);
}

// A tensor operation of `passes` main passes reading narrow bytes (when
// `read` has loops) and writing others, each stream in step with the main
// loops.
inline isa::InstructionProto Operation(
    const std::string& name, isa::TtuConfigProto read,
    isa::TtuConfigProto write, std::vector<isa::SyncFlagConfigProto> waits = {},
    int tile = kOrderingTile) {
  isa::InstructionProto instruction;
  isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
  const auto passes_of = [](const isa::TtuConfigProto& ttu) {
    return ttu.loops_size() > 1
               ? ttu.loops(1).limit() / std::max(ttu.loops(1).step(), 1) + 1
               : 1;
  };
  *op.mutable_main_operation() =
      Passes(0, 1, std::max(passes_of(read), passes_of(write)));
  if (read.loops_size() > 0) *op.mutable_read() = read;
  if (write.loops_size() > 0) *op.mutable_memory_write() = write;
  for (isa::SyncFlagConfigProto& wait : waits) *op.add_sync_flags() = wait;
  return On(Named(name, instruction), tile);
}

// A DMA of `opcode` with the given streams and waits.
inline isa::InstructionProto Dma(
    const std::string& name, int opcode, isa::TtuConfigProto read,
    isa::TtuConfigProto write,
    std::vector<isa::SyncFlagConfigProto> read_waits = {},
    std::vector<isa::SyncFlagConfigProto> write_waits = {},
    int tile = kOrderingTile) {
  isa::InstructionProto instruction;
  isa::DmaInstructionProto& dma = *instruction.mutable_dma();
  dma.set_dma_opcode(isa::DmaOpcode(opcode));
  if (read.loops_size() > 0) *dma.mutable_read() = read;
  if (write.loops_size() > 0) *dma.mutable_write() = write;
  for (isa::SyncFlagConfigProto& wait : read_waits) {
    *dma.add_read_sync_flags() = wait;
  }
  for (isa::SyncFlagConfigProto& wait : write_waits) {
    *dma.add_write_sync_flags() = wait;
  }
  if (opcode == 4 || opcode == 5) dma.mutable_narrow_wide();
  return On(Named(name, instruction), tile);
}

// A send of wide rows onto the ring to `receiver` on channel 0, with its
// ring token after its last row.
inline isa::InstructionProto Send(
    const std::string& name, isa::TtuConfigProto read, int receiver,
    std::vector<isa::SyncFlagConfigProto> waits = {},
    int tile = kOrderingTile) {
  isa::InstructionProto instruction = Dma(name, 1, read, {}, waits, {}, tile);
  isa::DmaInstructionField11Proto& ring =
      *instruction.mutable_dma()->mutable_to_ring();
  for (int t = 0; t <= 16; ++t) {
    ring.mutable_infeed_part6()->add_tile_enables(t == receiver);
  }
  return instruction;
}

// A fence draining the listed pipelines; with `token_value`, it first
// waits until the tile's token flag A has reached it, and with
// `increments`, it then counts itself on every tile's token flag A.
inline isa::InstructionProto Fence(const std::string& name,
                                   std::vector<int> pipelines,
                                   int tile = kOrderingTile,
                                   int token_value = -1,
                                   bool increments = false) {
  isa::InstructionProto instruction;
  isa::SyncFlagOperationProto& fence =
      *instruction.mutable_sync_flag_operation();
  for (int p = 0; p < 10; ++p) {
    fence.add_pipeline_mask(std::find(pipelines.begin(), pipelines.end(), p) !=
                            pipelines.end());
  }
  fence.add_token_flags(token_value >= 0);
  fence.add_token_flags(false);
  if (token_value >= 0) fence.set_token_flag_value(token_value);
  fence.set_increment_global_token_a(increments);
  return On(Named(name, instruction), tile);
}

// The scalar core's watcher of a host queue (1: activation memory, 0:
// parameter memory), filling the stream's rows and counting them on the
// queue's global counter (0 and 1).
inline isa::InstructionProto Watcher(
    const std::string& name, isa::TtuConfigProto rows,
    std::vector<isa::SyncFlagConfigProto> waits, int queue = 1) {
  isa::InstructionProto instruction;
  isa::SyncWatcherProto& watcher = *instruction.mutable_sync_watcher();
  watcher.set_queue(queue == 1 ? isa::RANGE2_1 : isa::RANGE2_0);
  *watcher.mutable_traversal() = rows;
  for (isa::SyncFlagConfigProto& wait : waits) {
    *watcher.add_watch_sync_flags() = wait;
  }
  return Named(name, instruction);
}

// Which scalar-core memory an infeed sends from, and the global counter
// that counts its rows.
enum class FeedSource {
  kActivations,  // counter 2
  kParameters,   // counter 3
  kScalar,       // counter 4
};

// An infeed of rows onto the ring to tile kOrderingOther, one ring line a
// row (of activation memory; two rows a line of scalar memory).
inline isa::InstructionProto Infeed(
    const std::string& name, isa::TtuConfigProto rows,
    std::vector<isa::SyncFlagConfigProto> waits,
    FeedSource source = FeedSource::kActivations) {
  isa::InstructionProto instruction;
  isa::InfeedProto& infeed = *instruction.mutable_infeed();
  switch (source) {
    case FeedSource::kActivations:
      infeed.mutable_infeed_type()->mutable_narrow_memory();
      break;
    case FeedSource::kParameters:
      infeed.mutable_infeed_type()->mutable_wide_memory();
      break;
    case FeedSource::kScalar:
      infeed.mutable_infeed_type()->mutable_scalar_memory();
      break;
  }
  *infeed.mutable_traversal() = rows;
  for (isa::SyncFlagConfigProto& wait : waits) {
    *infeed.add_sync_flag_configs() = wait;
  }
  for (int t = 0; t <= 16; ++t) {
    infeed.mutable_ring_targets()->add_tile_enables(t == kOrderingOther);
  }
  infeed.set_valid_line_size(2);
  return Named(name, instruction);
}

// An outfeed of ring lines into scalar-memory rows (counting them on
// global counter 7), one line a row.
inline isa::InstructionProto Outfeed(const std::string& name,
                                     isa::TtuConfigProto rows) {
  isa::InstructionProto instruction;
  isa::OutfeedProto& outfeed = *instruction.mutable_outfeed();
  outfeed.mutable_outfeed_type()->mutable_first_type();
  *outfeed.mutable_traversal() = rows;
  outfeed.set_valid_line_size(1);
  return Named(name, instruction);
}

// A global sync token holding the scalar core until `counter` reaches
// `value`.
inline isa::InstructionProto Token(const std::string& name, int counter,
                                   int value) {
  isa::InstructionProto instruction;
  isa::GlobalSyncTokenField6Proto& condition =
      *instruction.mutable_global_sync_token()->add_counter_conditions();
  condition.set_counter(counter);
  condition.set_value(value);
  return Named(name, instruction);
}

// A global sync token whose two tile sets hold `tile`: a barrier with it.
inline isa::InstructionProto Barrier(const std::string& name, int tile) {
  isa::InstructionProto instruction;
  isa::GlobalSyncTokenProto& token = *instruction.mutable_global_sync_token();
  for (int t = 0; t < 20; ++t) {
    token.add_tile_mask_a(t == tile);
    token.add_tile_mask_b(t == tile);
  }
  return Named(name, instruction);
}

// A scalar bundle loading, or storing, scalar-memory word `word`.
inline isa::InstructionProto Load(const std::string& name, uint32_t word) {
  isa::InstructionProto instruction;
  isa::LoadSlotProto& load =
      *instruction.mutable_scalar_bundle()->mutable_load();
  load.set_opcode(isa::LOAD_ABSOLUTE);
  load.set_absolute_address(word);
  return Named(name, instruction);
}
inline isa::InstructionProto Store(const std::string& name, uint32_t word) {
  isa::InstructionProto instruction;
  isa::StoreSlotProto& store =
      *instruction.mutable_scalar_bundle()->mutable_store();
  store.set_opcode(isa::STORE_ABSOLUTE);
  store.set_absolute_address(word);
  return Named(name, instruction);
}

// `instruction` on the tiles the bits of scalar register `mask` pick.
inline isa::InstructionProto OnPickedTile(isa::InstructionProto instruction,
                                          int32_t mask) {
  instruction = OnPickedTile(instruction);
  instruction.mutable_tile_control()->set_tile_mask_register(mask);
  return instruction;
}

// A scalar bundle of one ALU operation: `destination` = `x` op `y`, `y` a
// register unless `immediate`.
inline isa::InstructionProto Alu(isa::AluOpcode opcode, int32_t destination,
                                 int32_t x, int32_t y, bool immediate) {
  isa::InstructionProto instruction;
  isa::AluSlotProto& alu = *instruction.mutable_scalar_bundle()->mutable_alu();
  alu.set_opcode(opcode);
  alu.set_destination(destination);
  alu.set_x_register(x);
  alu.set_y_is_immediate(immediate);
  if (immediate) {
    alu.set_y_immediate(y);
  } else {
    alu.set_y_register(y);
  }
  return Named("alu", instruction);
}

// Register `first` a one-hot bitmap, 1 shifted left by register 1, and
// the `count` - 1 registers after it that bitmap shifted by 1, 2, ...
inline std::vector<isa::InstructionProto> OneHotBitmaps(int32_t first,
                                                        int32_t count) {
  constexpr int32_t kOne = 2;
  std::vector<isa::InstructionProto> program = {
      Alu(isa::ALU_MOVE, kOne, 0, 1, true),
      Alu(isa::ALU_SHIFT_LEFT, first, kOne, 1, false)};
  for (int32_t k = 1; k < count; ++k) {
    program.push_back(Alu(isa::ALU_SHIFT_LEFT, first + k, first, k, true));
  }
  return program;
}

// The tile sequencer's write of `count` tile registers from `first`.
inline isa::InstructionProto SetRegisters(const std::string& name,
                                          uint32_t first, uint32_t count,
                                          int tile = kOrderingTile) {
  isa::InstructionProto instruction;
  isa::TileRegisterAccessProto& access =
      *instruction.mutable_tile_register_access();
  access.set_direction(isa::RANGE2_0);
  access.set_first_register(first);
  access.set_register_count(count);
  return On(Named(name, instruction), tile);
}

}  // namespace korvex::program::testing

#endif  // KORVEX_PROGRAM_TESTING_ORDERING_PROGRAMS_H_
