#include "program/ordering_checker.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Instruction = isa::InstructionProto;

constexpr int kTile = 5;   // tile (1, 1) of the 4 x 4 grid
constexpr int kOther = 6;  // tile (1, 2)
constexpr int kScalarCore = 16;

// A stream of `passes` passes of `width` consecutive addresses from `base`,
// `stride` apart unless an alternating offset of `offset` takes the odd
// passes to the buffer's other half; loop 1 counts the passes and, with
// `signals`, produces a signal after each (after each address, with
// `signal_loop` 0).
isa::TtuConfigProto Passes(uint32_t base, int32_t width, int32_t passes,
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

// A wait at each pass of loop `loop`: the first for `value`, `increment`
// more for each further pass.
isa::SyncFlagConfigProto Wait(int32_t flag, int32_t value, int32_t increment,
                              int32_t loop = 1, bool global = false) {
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

Instruction On(Instruction instruction, int tile = kTile) {
  for (int t = 0; t < 16; ++t) instruction.add_tile_enables(t == tile);
  return instruction;
}

Instruction Named(const std::string& name, Instruction instruction) {
  instruction.set_name(name);
  return instruction;
}

// A tensor operation of `passes` main passes reading narrow bytes (when
// `read` has loops) and writing others, each stream in step with the main
// loops.
Instruction Operation(const std::string& name, isa::TtuConfigProto read,
                      isa::TtuConfigProto write,
                      std::vector<isa::SyncFlagConfigProto> waits = {},
                      int tile = kTile) {
  Instruction instruction;
  isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
  const int32_t passes = std::max(
      read.loops_size() > 1
          ? read.loops(1).limit() / std::max(read.loops(1).step(), 1) + 1
          : 1,
      write.loops_size() > 1
          ? write.loops(1).limit() / std::max(write.loops(1).step(), 1) + 1
          : 1);
  *op.mutable_main_operation() = Passes(0, 1, passes);
  if (read.loops_size() > 0) *op.mutable_read() = read;
  if (write.loops_size() > 0) *op.mutable_memory_write() = write;
  for (isa::SyncFlagConfigProto& wait : waits) *op.add_sync_flags() = wait;
  return On(Named(name, instruction), tile);
}

// A DMA of `opcode` with the given streams and waits.
Instruction Dma(const std::string& name, int opcode, isa::TtuConfigProto read,
                isa::TtuConfigProto write,
                std::vector<isa::SyncFlagConfigProto> read_waits = {},
                std::vector<isa::SyncFlagConfigProto> write_waits = {},
                int tile = kTile) {
  Instruction instruction;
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
Instruction Send(const std::string& name, isa::TtuConfigProto read,
                 int receiver, std::vector<isa::SyncFlagConfigProto> waits = {},
                 int tile = kTile) {
  Instruction instruction = Dma(name, 1, read, {}, waits, {}, tile);
  isa::DmaInstructionField11Proto& ring =
      *instruction.mutable_dma()->mutable_to_ring();
  for (int t = 0; t <= 16; ++t) {
    ring.mutable_infeed_part6()->add_tile_enables(t == receiver);
  }
  return instruction;
}

Instruction Fence(const std::string& name, std::vector<int> pipelines,
                  int tile = kTile) {
  Instruction instruction;
  isa::SyncFlagOperationProto& fence =
      *instruction.mutable_sync_flag_operation();
  for (int p = 0; p < 10; ++p) {
    fence.add_pipeline_mask(std::find(pipelines.begin(), pipelines.end(), p) !=
                            pipelines.end());
  }
  return On(Named(name, instruction), tile);
}

// The scalar core's watcher of host queue 1 (activation memory), filling
// the stream's rows and counting them on global counter 0.
Instruction Watcher(const std::string& name, isa::TtuConfigProto rows,
                    std::vector<isa::SyncFlagConfigProto> waits) {
  Instruction instruction;
  isa::SyncWatcherProto& watcher = *instruction.mutable_sync_watcher();
  watcher.set_queue(isa::RANGE2_1);
  *watcher.mutable_traversal() = rows;
  for (isa::SyncFlagConfigProto& wait : waits) {
    *watcher.add_watch_sync_flags() = wait;
  }
  return Named(name, instruction);
}

// An infeed of activation-memory rows onto the ring to tile kOther
// (counting them on global counter 2), one ring line a row.
Instruction Infeed(const std::string& name, isa::TtuConfigProto rows,
                   std::vector<isa::SyncFlagConfigProto> waits) {
  Instruction instruction;
  isa::InfeedProto& infeed = *instruction.mutable_infeed();
  infeed.mutable_infeed_type()->mutable_narrow_memory();
  *infeed.mutable_traversal() = rows;
  for (isa::SyncFlagConfigProto& wait : waits) {
    *infeed.add_sync_flag_configs() = wait;
  }
  for (int t = 0; t <= 16; ++t) {
    infeed.mutable_ring_targets()->add_tile_enables(t == kOther);
  }
  infeed.set_valid_line_size(2);
  return Named(name, instruction);
}

// An outfeed of ring lines into scalar-memory rows (counting them on
// global counter 7), one line a row.
Instruction Outfeed(const std::string& name, isa::TtuConfigProto rows) {
  Instruction instruction;
  isa::OutfeedProto& outfeed = *instruction.mutable_outfeed();
  outfeed.mutable_outfeed_type()->mutable_first_type();
  *outfeed.mutable_traversal() = rows;
  outfeed.set_valid_line_size(1);
  return Named(name, instruction);
}

Instruction Token(const std::string& name, int counter, int value) {
  Instruction instruction;
  isa::GlobalSyncTokenField6Proto& condition =
      *instruction.mutable_global_sync_token()->add_counter_conditions();
  condition.set_counter(counter);
  condition.set_value(value);
  return Named(name, instruction);
}

Instruction Load(const std::string& name, uint32_t word) {
  Instruction instruction;
  isa::LoadSlotProto& load =
      *instruction.mutable_scalar_bundle()->mutable_load();
  load.set_opcode(isa::LOAD_ABSOLUTE);
  load.set_absolute_address(word);
  return Named(name, instruction);
}

Instruction Store(const std::string& name, uint32_t word) {
  Instruction instruction;
  isa::StoreSlotProto& store =
      *instruction.mutable_scalar_bundle()->mutable_store();
  store.set_opcode(isa::STORE_ABSOLUTE);
  store.set_absolute_address(word);
  return Named(name, instruction);
}

// A global sync token whose two tile sets hold `tile`: a barrier with it.
Instruction Barrier(const std::string& name, int tile) {
  Instruction instruction;
  isa::GlobalSyncTokenProto& token = *instruction.mutable_global_sync_token();
  for (int t = 0; t < 20; ++t) {
    token.add_tile_mask_a(t == tile);
    token.add_tile_mask_b(t == tile);
  }
  return Named(name, instruction);
}

// "<fault>: <first> <second>" per finding, instructions by name.
std::vector<std::string> Found(
    const std::vector<Instruction>& program,
    const ChipConfig& chip = isa::testing::FirstGenerationChip()) {
  std::vector<std::string> found;
  for (const OrderingFinding& finding :
       FindUnorderedAccesses({program}, chip)) {
    static constexpr const char* kFaults[] = {"RAW", "WAR", "WAW", "hang"};
    std::string text = absl::StrCat(kFaults[static_cast<int>(finding.fault)],
                                    " ", finding.first.name);
    if (finding.fault != OrderingFault::kWaitNeverMet) {
      absl::StrAppend(&text, " ", finding.second.name);
    }
    found.push_back(text);
  }
  return found;
}

// `instruction` on the tile a register picks.
Instruction OnPickedTile(Instruction instruction) {
  instruction.clear_tile_enables();
  instruction.mutable_tile_control()->set_tiles_from_register(true);
  return instruction;
}

struct Case {
  std::string ordering;
  std::vector<Instruction> ordered;
  std::vector<Instruction> unordered;
  std::vector<std::string> found;
};

// Two entries of 4 narrow words (16 bytes) that a wide-to-narrow copy
// fills from wide row 40 pass by pass (flag 11), and an operation reads
// pass by pass, signalling flag 0 as it goes. `ahead` is how many passes
// the copy may run ahead of the reads; `offset` the second entry.
std::vector<Instruction> Fifo(int32_t arrived, int32_t ahead, int32_t passes,
                              int32_t words_offset) {
  return {
      Dma("fill", 5, Passes(40, 1, passes),
          Passes(0, 4, passes, true, 0, words_offset), {},
          {Wait(0, -ahead, 1)}),
      Operation("read", Passes(0, 16, passes, false, 0, words_offset * 4),
                Passes(64, 16, passes, true), {Wait(11, arrived, 1)}),
  };
}

// A copy of two passes from narrow words into wide row 40, the second
// pass reading one word where the first reads four, and a copy of each
// pass back out to narrow word 100 once it landed (flag 13); with `paced`
// the fill's pass k waits until the unload's first k passes are done
// (flag 11).
std::vector<Instruction> ShortLastPass(bool paced) {
  isa::TtuConfigProto read = Passes(0, 4, 2);
  read.set_last_iteration_loop_index(1);
  read.set_last_iteration_inner_limit(0);
  std::vector<isa::SyncFlagConfigProto> waits;
  if (paced) waits.push_back(Wait(11, 0, 1));
  return {
      Dma("fill", 4, read, Passes(40, 1, 2, true), waits),
      Dma("unload", 5, Passes(40, 1, 2), Passes(100, 4, 2, true),
          {Wait(13, 1, 1)}),
  };
}

// Scalar-memory rows 0 and 1 sent to tile kOther, where a receive takes
// them and a fence waits for it; then the scalar core overwrites row 0
// behind `token`.
std::vector<Instruction> RowsTakenBehind(const Instruction& token) {
  Instruction infeed = Infeed("infeed", Passes(0, 1, 2, true, 1), {});
  infeed.mutable_infeed()->mutable_infeed_type()->mutable_scalar_memory();
  infeed.mutable_infeed()->set_valid_line_size(1);
  return {infeed, Dma("take", 2, {}, Passes(60, 1, 2), {}, {}, kOther),
          Fence("fence", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, kOther), token,
          Store("store", 0)};
}

std::vector<Case> Cases() {
  // A tensor operation writing narrow bytes 0..15 and one reading them.
  const Instruction write = Operation("write", {}, Passes(0, 16, 1));
  const Instruction read = Operation("read", Passes(0, 16, 1), {});
  // A copy of narrow words 0..3 into wide row 7.
  const Instruction copy = Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1));
  // Wide row 300 sent to the other tile, where it lands in row 50.
  const Instruction send = Send("send", Passes(300, 1, 1), kOther);
  const Instruction receive =
      Dma("receive", 2, {}, Passes(50, 1, 1, true), {}, {}, kOther);
  // A mesh receive of narrow word 100, and a mesh DMA that passes word 0
  // on and receives word 50 (bytes 200..203).
  const Instruction fill = Dma("fill", 0, {}, Passes(100, 1, 1, true));
  const Instruction relay =
      Dma("relay", 0, Passes(0, 1, 1), Passes(50, 1, 1, true));
  return {
      {"one pipeline runs its instructions overlapped",
       {write, Fence("fence", {0}), read},
       {write, read},
       {"RAW write read"}},
      {"a fence drains only the pipelines it names",
       {write, Fence("fence", {0}), copy},
       {write, Fence("fence", {4}), copy},
       {"RAW write copy"}},
      {"a tile flag counts passes into a buffer of two entries",
       Fifo(1, 1, 4, 4),
       Fifo(0, 1, 4, 4),
       {"RAW fill read"}},
      {"a writer one entry ahead needs a second entry",
       Fifo(1, 1, 4, 4),
       Fifo(1, 1, 4, 0),
       {"RAW fill read"}},
      {"a ring token follows the send's last read",
       {send,
        Dma("refill", 4, Passes(0, 4, 1), Passes(300, 1, 1),
            {Wait(17, 1, 0, 2)}),
        receive},
       {send, Dma("refill", 4, Passes(0, 4, 1), Passes(300, 1, 1)), receive},
       {"WAR send refill"}},
      {"a copy's sides meet pass by pass, however long each pass",
       ShortLastPass(true),
       ShortLastPass(false),
       {"RAW fill unload"}},
      {"a receive lands after the lines it takes were sent",
       {send, receive,
        Dma("unload", 5, Passes(50, 1, 1), Passes(0, 4, 1), {Wait(14, 1, 0, 2)},
            {}, kOther)},
       {send, receive,
        Dma("unload", 5, Passes(50, 1, 1), Passes(0, 4, 1), {}, {}, kOther)},
       {"RAW receive unload"}},
      {"a host queue's rows are read once its watcher counted them",
       {Watcher("host", Passes(0, 1, 4, true, 1), {}),
        Infeed("infeed", Passes(0, 1, 4, true, 1), {Wait(0, 1, 1, 1, true)}),
        Dma("take", 2, {}, Passes(60, 1, 4), {}, {}, kOther)},
       {Watcher("host", Passes(0, 1, 4, true, 1), {}),
        Infeed("infeed", Passes(0, 1, 4, true, 1), {Wait(0, 0, 1, 1, true)}),
        Dma("take", 2, {}, Passes(60, 1, 4), {}, {}, kOther)},
       {"RAW host infeed"}},
      {"a host queue refills a row once the infeed took it",
       // Four rows through a queue of two: the watcher's third row waits
       // for the infeed's first.
       {Watcher("host", Passes(0, 2, 2, true, 0, 0, 0),
                {Wait(2, -1, 1, 0, true)}),
        Infeed("infeed", Passes(0, 2, 2, true, 0, 0, 0),
               {Wait(0, 1, 1, 0, true)}),
        Dma("take", 2, {}, Passes(60, 1, 4), {}, {}, kOther)},
       {Watcher("host", Passes(0, 2, 2, true, 0, 0, 0),
                {Wait(2, -2, 1, 0, true)}),
        Infeed("infeed", Passes(0, 2, 2, true, 0, 0, 0),
               {Wait(0, 1, 1, 0, true)}),
        Dma("take", 2, {}, Passes(60, 1, 4), {}, {}, kOther)},
       {"RAW host infeed"}},
      {"a register picks the one tile an instruction runs on",
       // On the other tile the send reads the row the receive fills only
       // once it has sent it.
       {Dma("receive", 2, {}, Passes(300, 1, 1, true), {}, {}, kOther),
        OnPickedTile(Send("send", Passes(300, 1, 1), kOther))},
       {OnPickedTile(Dma("copy", 4, Passes(0, 4, 1), Passes(50, 1, 1))),
        Dma("unload", 5, Passes(50, 1, 1), Passes(8, 4, 1), {}, {}, kOther)},
       {"RAW copy unload"}},
      {"a count the other signallers cannot reach orders after the last",
       // The relay's receive and the fill's signal the same flag from
       // different queues: only a count of two needs the relay's.
       {fill, relay, Operation("read", Passes(200, 4, 1), {}, {Wait(5, 2, 0)})},
       {fill, relay, Operation("read", Passes(200, 4, 1), {}, {Wait(5, 1, 0)})},
       {"RAW relay read"}},
      {"a global sync token over tiles holds the scalar core until they "
       "reach it",
       RowsTakenBehind(Barrier("barrier", kOther)),
       RowsTakenBehind(Barrier("barrier", kTile)),
       {"WAR infeed store"}},
      {"a global sync token holds the scalar core until its counter",
       {Send("send", Passes(300, 1, 2), kScalarCore),
        Outfeed("outfeed", Passes(10, 1, 2, true, 1)), Token("token", 7, 2),
        Load("load", 11)},
       {Send("send", Passes(300, 1, 2), kScalarCore),
        Outfeed("outfeed", Passes(10, 1, 2, true, 1)), Load("load", 11)},
       {"RAW outfeed load"}},
  };
}

TEST(OrderingCheckerTest, EachKindOfOrderingOrdersAndItsAbsenceIsFound) {
  for (const Case& c : Cases()) {
    EXPECT_THAT(Found(c.ordered), IsEmpty()) << c.ordering;
    EXPECT_EQ(Found(c.unordered), c.found) << c.ordering;
  }
}

TEST(OrderingCheckerTest, AWaitNothingReleasesIsAHang) {
  // The operation's signals count on bank 1; the copy waits on bank 0.
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  Instruction produce = Operation("produce", {}, Passes(0, 16, 1, true));
  for (bool bank : {false, true}) {
    produce.mutable_tensor_operation()->add_bank_enables(bank);
  }
  isa::SyncFlagConfigProto on_bank = Wait(0, 1, 0, 2);
  on_bank.mutable_flag()->set_bank(1);
  on_bank.set_banked(false);
  Instruction copy =
      Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1), {on_bank});
  copy.mutable_dma()->mutable_narrow_wide()->add_bank_mask(true);
  copy.mutable_dma()->mutable_narrow_wide()->add_bank_mask(false);
  EXPECT_THAT(Found({produce, copy}, chip), IsEmpty());
  copy.mutable_dma()->mutable_read_sync_flags(0)->mutable_flag()->set_bank(0);
  EXPECT_THAT(Found({produce, copy}, chip), ElementsAre("hang copy"));
  // A later pass that asks for more than the producer ever signals hangs
  // too, even when its first pass is met.
  EXPECT_THAT(Found(Fifo(1, 1, 4, 4)), IsEmpty());
  std::vector<Instruction> greedy = Fifo(1, 1, 4, 4);
  greedy[1].mutable_tensor_operation()->mutable_sync_flags(0)->set_increment(2);
  EXPECT_THAT(Found(greedy), ElementsAre("hang read"));
}

// On chips with virtual channels a move is announced to its receiver by
// an operation that increments global token a or b: flag 17 or 18 of
// every tile, which a wait for the move's arrival then finds.
TEST(OrderingCheckerTest, AnnouncementsOnEitherTokenReleaseTheirWaits) {
  for (const int token : {0, 1}) {
    SCOPED_TRACE(token);
    Instruction announce = On(Named("announce", {}));
    isa::SyncFlagOperationProto& sync =
        *announce.mutable_sync_flag_operation();
    sync.set_increment_global_token_a(token == 0);
    sync.set_increment_global_token_b(token == 1);
    const Instruction copy = Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1),
                                 {Wait(17 + token, 1, 0, 2)}, {}, kOther);
    EXPECT_THAT(Found({announce, copy}), IsEmpty());
    EXPECT_THAT(Found({copy}), ElementsAre("hang copy"));
  }
}

TEST(OrderingCheckerTest, EachBanksUnitHoldsItsOwnScaleAndBias) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  // Bank 0's operation takes its unit's bias while the copy loads bank 1's.
  Instruction use = Operation("use", Passes(0, 16, 1), Passes(64, 16, 1));
  use.mutable_tensor_operation()->mutable_nlu()->set_per_channel_bias(true);
  for (bool bank : {true, false}) {
    use.mutable_tensor_operation()->add_bank_enables(bank);
  }
  Instruction load = Dma("load", 5, Passes(40, 1, 1), Passes(0, 8, 1));
  load.mutable_dma()->mutable_narrow_wide()->set_wide_to_narrow_option(true);
  for (bool bank : {false, true}) {
    load.mutable_dma()->mutable_narrow_wide()->add_bank_mask(bank);
  }
  EXPECT_THAT(Found({use, load}, chip), IsEmpty());
  load.mutable_dma()->mutable_narrow_wide()->set_bank_mask(0, true);
  EXPECT_THAT(Found({use, load}, chip), ElementsAre("WAR use load"));
}

TEST(OrderingCheckerTest, AnOutfeedWhoseWalkComputesNoAddressStreamsItsLines) {
  // Two outfeeds of one line each into activation memory: a walk that
  // computes no address hands its line on to the host, one with an
  // address of its own writes that row both times.
  struct Line {
    uint32_t base;
    bool computes_address;
    std::vector<std::string> found;
  };
  for (const Line& line : std::vector<Line>{
           {0, false, {}},
           {12, false, {"WAW first second"}},
           {0, true, {"WAW first second"}},
       }) {
    isa::TtuConfigProto walk = Passes(line.base, 1, 1);
    walk.mutable_loops(0)->set_computes_address(line.computes_address);
    std::vector<Instruction> program = {
        Send("send", Passes(300, 1, 2), kScalarCore)};
    for (const char* name : {"first", "second"}) {
      Instruction outfeed = Outfeed(name, walk);
      outfeed.mutable_outfeed()->mutable_outfeed_type()->mutable_second_type();
      // An activation row is two lines.
      outfeed.mutable_outfeed()->set_valid_line_size(2);
      program.push_back(outfeed);
    }
    EXPECT_EQ(Found(program), line.found)
        << line.base << " " << line.computes_address;
  }
}

TEST(OrderingCheckerTest, FindingsNameBothInstructionsTheMemoryAndTheRange) {
  const Instruction write = Operation("write", {}, Passes(0, 16, 1));
  const Instruction read = Operation("read", Passes(8, 16, 1), {});
  const std::vector<OrderingFinding> found = FindUnorderedAccesses(
      {{write}, {read}}, isa::testing::FirstGenerationChip(), nullptr, 3);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(OrderingFindingText(found[0]),
            "read after write: tensor operation (program 3, chunk 0, "
            "instruction 0, write) and tensor operation (program 3, chunk 1, "
            "instruction 0, read) both touch narrow memory [2, 4) at tile "
            "(1, 1), unordered");
}

}  // namespace
}  // namespace korvex::program
