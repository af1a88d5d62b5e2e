#include "program/ordering_checker.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/isa_config_from_chip.h"
#include "isa/testing/first_generation.h"
#include "program/testing/ordering_programs.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Instruction = isa::InstructionProto;
using namespace ::korvex::program::testing;  // NOLINT: the builders

constexpr int kTile = kOrderingTile;
constexpr int kOther = kOrderingOther;
constexpr int kScalarCore = kOrderingScalarCore;

ChipConfig ChipWithBanks(int banks) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(banks);
  return chip;
}

// "<fault> <first> <second> <memory> [a, b) at <place>" per finding,
// instructions by name; a hang is "hang <waiter> <counter>", a reset
// unordered with a wait "reset <first> <second> <counter>", racing sends
// "race <first> <second> <channel> at <receiver>".
std::vector<std::string> Found(const std::vector<Instruction>& program,
                               const ChipConfig& chip = ChipWithBanks(1)) {
  std::vector<std::string> found;
  for (const OrderingFinding& finding :
       FindUnorderedAccesses({program}, chip)) {
    static constexpr const char* kFaults[] = {"RAW",  "WAR",   "WAW",
                                              "hang", "reset", "race"};
    std::string text = absl::StrCat(kFaults[static_cast<int>(finding.fault)],
                                    " ", finding.first.name);
    if (finding.fault == OrderingFault::kWaitNeverMet) {
      absl::StrAppend(&text, " ", finding.counter);
    } else if (finding.fault == OrderingFault::kUnorderedReset) {
      absl::StrAppend(&text, " ", finding.second.name, " ", finding.counter);
    } else {
      if (finding.fault == OrderingFault::kRacingSends) {
        absl::StrAppend(&text, " ", finding.second.name, " ", finding.counter);
      } else {
        absl::StrAppend(&text, " ", finding.second.name, " ",
                        MemoryKindName(finding.memory), " [",
                        finding.range.begin, ", ", finding.range.end, ")");
      }
      if (finding.row < 0) {
        text += " at the scalar core";
      } else {
        absl::StrAppend(&text, " at (", finding.row, ", ", finding.column, ")");
      }
    }
    found.push_back(text);
  }
  return found;
}

struct Case {
  std::string ordering;
  std::vector<Instruction> ordered;
  std::vector<Instruction> unordered;
  std::vector<std::string> found;
  int banks = 1;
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

// A narrow-to-narrow gather whose addresses tile registers 0 to 2 index.
Instruction Gather(const std::string& name) {
  Instruction gather = Dma(name, 6, Passes(0, 4, 1), Passes(64, 4, 1));
  gather.mutable_dma()->mutable_narrow_to_narrow()->set_index_mode(
      isa::RANGE4_1);
  return gather;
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

// A fence that drains `pipelines` and then zeroes tile flag `flag`.
Instruction ZeroingFence(const std::string& name, std::vector<int> pipelines,
                         int flag) {
  Instruction instruction = Fence(name, pipelines);
  isa::SyncFlagOperationProto& fence =
      *instruction.mutable_sync_flag_operation();
  for (int f = 0; f <= flag; ++f) fence.add_flag_mask(f == flag);
  fence.set_flag_value(0);
  return instruction;
}

// A fence draining `pipelines`, then setting tile flag `flag` to `value`.
Instruction Setting(const std::string& name, std::vector<int> pipelines,
                    int flag, int value) {
  Instruction instruction = ZeroingFence(name, pipelines, flag);
  instruction.mutable_sync_flag_operation()->set_flag_value(value);
  return instruction;
}

// `token` zeroing global counter `counter` once its conditions hold.
Instruction ZeroingToken(Instruction token, int counter) {
  isa::GlobalSyncTokenProto& sync = *token.mutable_global_sync_token();
  for (int c = 0; c <= counter; ++c) sync.add_counter_reset_mask(c == counter);
  sync.set_counter_reset_value(0);
  return token;
}

// A host row counted on global counter 0, which an infeed sends on once
// it counted it (the infeed counts it on counter 2), and `zero` after it.
std::vector<Instruction> RowThenZero(const Instruction& zero) {
  return {Watcher("host", Passes(0, 1, 1, true, 1), {}), Token("arrived", 0, 1),
          Infeed("infeed", Passes(0, 1, 1, true, 1), {Wait(0, 1, 0, 1, true)}),
          zero};
}

std::vector<Case> ProgramOrderCases() {
  // A tensor operation writing narrow bytes 0..15 and one reading them.
  const Instruction write = Operation("write", {}, Passes(0, 16, 1));
  const Instruction read = Operation("read", Passes(0, 16, 1), {});
  // A copy of narrow words 0..3 into wide row 7, once flag 5 has counted
  // one.
  const Instruction copy =
      Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1), {Wait(5, 1, 0, 2)});
  // Scalar-memory rows 3 and 4 sent to the other tile, counted on
  // counter 4 row by row.
  const Instruction infeed =
      Infeed("infeed", Passes(3, 1, 2, true, 1), {}, FeedSource::kScalar);
  return {
      {"one pipeline runs its instructions overlapped",
       {write, Fence("fence", {0}), read},
       {write, read},
       {"RAW write read narrow memory [0, 4) at (1, 1)"}},
      {"a pipeline ends its instructions in order",
       // The copy waits for the signal of an operation after the write.
       {write, Operation("mark", {}, Passes(64, 16, 1, true)),
        Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1), {Wait(0, 1, 0, 2)})},
       {write, Dma("mark", 0, {}, Passes(100, 1, 1, true)), copy},
       {"RAW write copy narrow memory [0, 4) at (1, 1)"}},
      {"a tile's sequencer hands on in program order",
       // The gather begins after the registers it reads are set; set after
       // it, they may change while it still reads them.
       {SetRegisters("set", 0, 1), Gather("gather")},
       {Gather("gather"), SetRegisters("set", 0, 1)},
       {"WAR gather set tile registers [0, 1) at (1, 1)"}},
      {"the scalar core issues in program order",
       {Store("store", 3), infeed},
       {infeed, Store("store", 3)},
       {"WAR infeed store scalar memory [3, 4) at the scalar core"}},
      {"a global sync token orders after the signal that met it",
       // Counter 4 reaches 1 once row 3 is sent, not row 4.
       {infeed, Token("token", 4, 1), Store("store", 3)},
       {infeed, Token("token", 4, 1), Store("store", 4)},
       {"WAR infeed store scalar memory [4, 5) at the scalar core"}},
      {"a global sync token over tiles holds the scalar core until they "
       "reach it",
       RowsTakenBehind(Barrier("barrier", kOther)),
       RowsTakenBehind(Barrier("barrier", kTile)),
       {"WAR infeed store scalar memory [0, 1) at the scalar core"}},
      {"a global sync token holds the scalar core until its counter",
       {Send("send", Passes(300, 1, 2), kScalarCore),
        Outfeed("outfeed", Passes(10, 1, 2, true, 1)), Token("token", 7, 2),
        Load("load", 11)},
       {Send("send", Passes(300, 1, 2), kScalarCore),
        Outfeed("outfeed", Passes(10, 1, 2, true, 1)), Load("load", 11)},
       {"RAW outfeed load scalar memory [11, 12) at the scalar core"}},
      {"walks that interleave their words stay apart however many they touch",
       // Every third narrow word of 22509, twice: from word 0 and word 1
       // the walks never meet; from word 3 they share all but one word.
       {Dma("left", 0, {}, Passes(0, 1, 7503, false, 3)),
        Dma("right", 0, {}, Passes(1, 1, 7503, false, 3))},
       {Dma("left", 0, {}, Passes(0, 1, 7503, false, 3)),
        Dma("right", 0, {}, Passes(3, 1, 7503, false, 3))},
       {"WAW left right narrow memory [3, 4) at (1, 1)"}},
  };
}

// An operation on bank 0 (or 1) reading `read` into narrow bytes 0..15.
Instruction OnBank(const std::string& name, const isa::TtuConfigProto& read,
                   bool bank0) {
  Instruction operation = Operation(name, read, Passes(0, 16, 1));
  SetBanks({bank0, !bank0},
           *operation.mutable_tensor_operation()->mutable_bank_enables());
  return operation;
}

// An operation on bank 0 (or 1) of four passes, each reading 16 narrow
// bytes from `read` on, 16 apart, and writing one word from `write` on, 4
// apart.
Instruction PassesOnBank(const std::string& name, uint32_t read, uint32_t write,
                         bool bank0) {
  Instruction operation = Operation(name, Passes(read, 16, 4, false, 16),
                                    Passes(write, 4, 4, false, 4));
  SetBanks({bank0, !bank0},
           *operation.mutable_tensor_operation()->mutable_bank_enables());
  return operation;
}

// PassesOnBank reading its parameters from wide row 40 at each pass, or
// from row 40 and row 48 by turns with `two_slots`.
Instruction WeightedOnBank(const std::string& name, uint32_t read,
                           uint32_t write, bool bank0, bool two_slots) {
  Instruction operation = PassesOnBank(name, read, write, bank0);
  *operation.mutable_tensor_operation()
       ->mutable_wide_memory_read_for_parameters() =
      Passes(40, 1, 4, false, 0, two_slots ? 8 : 0);
  return operation;
}

// PassesOnBank keeping its partial sums in the two slots 0 and 4 by turns,
// or, with `walks`, at a row of its own for each pass.
Instruction SummingOnBank(const std::string& name, uint32_t read,
                          uint32_t write, bool bank0, bool walks) {
  Instruction operation = PassesOnBank(name, read, write, bank0);
  *operation.mutable_tensor_operation()->mutable_wide_memory_read_for_sums() =
      walks ? Passes(0, 1, 4, false, 1) : Passes(0, 1, 4, false, 0, 4);
  return operation;
}

std::vector<Case> FenceAndCopyCases() {
  const Instruction write = Operation("write", {}, Passes(0, 16, 1));
  const Instruction copy = Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1));
  // Bank 1's operation writes narrow bytes 0..15.
  Instruction banked = write;
  SetBanks({false, true},
           *banked.mutable_tensor_operation()->mutable_bank_enables());
  const auto bank_fence = [](bool bank0, bool bank1) {
    Instruction fence = Fence("fence", {0});
    SetBanks(
        {bank0, bank1},
        *fence.mutable_sync_flag_operation()->mutable_pipeline_bank_mask());
    return fence;
  };
  // A copy that reads narrow words 0..3 into wide row 7, signalling flag
  // 13 once written, and a wide-to-narrow copy into them.
  const Instruction signalling =
      Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1, true));
  const auto fill = [](std::vector<isa::SyncFlagConfigProto> waits) {
    return Dma("fill", 5, Passes(40, 1, 1), Passes(0, 4, 1), waits);
  };
  // Bank 0's operation takes its unit's bias while the load fills bank
  // 1's, or both.
  Instruction use = Operation("use", Passes(0, 16, 1), Passes(64, 16, 1));
  use.mutable_tensor_operation()->mutable_nlu()->set_per_channel_bias(true);
  SetBanks({true, false},
           *use.mutable_tensor_operation()->mutable_bank_enables());
  Instruction load = Dma("load", 5, Passes(40, 1, 1), Passes(0, 8, 1));
  load.mutable_dma()->mutable_narrow_wide()->set_wide_to_narrow_option(true);
  Instruction load_both = load;
  SetBanks({false, true},
           *load.mutable_dma()->mutable_narrow_wide()->mutable_bank_mask());
  SetBanks(
      {true, true},
      *load_both.mutable_dma()->mutable_narrow_wide()->mutable_bank_mask());
  // Two operations each writing narrow bytes 0..15 and counting on flag 0,
  // a fence between them that may set the flag back to 0, and a copy that
  // waits for one count.
  const auto recount = [](bool resets) {
    Instruction fence = Fence("fence", {0});
    for (int f = 0; f < 22; ++f) {
      fence.mutable_sync_flag_operation()->add_flag_mask(resets && f == 0);
    }
    return std::vector<Instruction>{
        Operation("first", {}, Passes(0, 16, 1, true)), fence,
        Operation("second", {}, Passes(0, 16, 1, true)),
        Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1), {Wait(0, 1, 0, 2)})};
  };
  return {
      {"a fence drains only the pipelines it names",
       {write, Fence("fence", {0}), copy},
       {write, Fence("fence", {4}), copy},
       {"RAW write copy narrow memory [0, 4) at (1, 1)"}},
      {"a fence drains only the banks it names",
       {banked, bank_fence(false, true), copy},
       {banked, bank_fence(true, false), copy},
       {"RAW write copy narrow memory [0, 4) at (1, 1)"},
       2},
      {"a fence sets the flags it names",
       recount(true),
       recount(false),
       {"RAW second copy narrow memory [0, 4) at (1, 1)"}},
      {"a copy's write side ends after its read side",
       {signalling, Operation("write", {}, Passes(0, 16, 1), {Wait(13, 1, 0)})},
       {signalling, write},
       {"WAR copy write narrow memory [0, 4) at (1, 1)"}},
      {"a copy's write side begins after its read side began",
       {Operation("read", Passes(0, 16, 1, true), {}), fill({Wait(21, 1, 0)})},
       {Operation("read", Passes(0, 16, 1, true), {}), fill({})},
       {"WAR read fill narrow memory [0, 4) at (1, 1)"}},
      {"a copy's sides meet pass by pass, however long each pass",
       ShortLastPass(true),
       ShortLastPass(false),
       {"RAW fill unload wide memory [40, 41) at (1, 1)"}},
      {"each bank's non-linear unit holds its own scale and bias",
       {use, load},
       {use, load_both},
       {"WAR use load non-linear unit [0, 8) at (1, 1)"},
       2},
      {"one operation issued to two banks writes the same values in either "
       "order",
       {OnBank("bank0", Passes(64, 16, 1), true),
        OnBank("bank1", Passes(64, 16, 1), false)},
       {OnBank("bank0", Passes(64, 16, 1), true),
        OnBank("bank1", Passes(128, 16, 1), false)},
       {"WAW bank0 bank1 narrow memory [0, 4) at (1, 1)"},
       2},
      // Bank 1's first pass writes the word of bank 0's last: alike, it
      // reads what that pass reads; else it reads other bytes, or the same
      // ones into other bytes of the word.
      {"an operation shifted by whole passes to another bank writes the "
       "same values where both write",
       {PassesOnBank("bank0", 64, 0, true),
        PassesOnBank("bank1", 112, 12, false)},
       {PassesOnBank("bank0", 64, 0, true),
        PassesOnBank("bank1", 128, 12, false)},
       {"WAW bank0 bank1 narrow memory [3, 4) at (1, 1)"},
       2},
      {"an operation whose writes are shifted by half a word writes other "
       "values",
       {PassesOnBank("bank0", 64, 0, true),
        PassesOnBank("bank1", 112, 12, false)},
       {PassesOnBank("bank0", 64, 0, true),
        PassesOnBank("bank1", 112, 14, false)},
       {"WAW bank0 bank1 narrow memory [3, 4) at (1, 1)"},
       2},
      // Each pass starts its sums afresh in a slot, so that which slot it
      // takes does not matter; sums kept a row per pass may carry others.
      {"an operation shifted by whole passes writes other values where its "
       "passes take other partial sums",
       {SummingOnBank("bank0", 64, 0, true, false),
        SummingOnBank("bank1", 112, 12, false, false)},
       {SummingOnBank("bank0", 64, 0, true, true),
        SummingOnBank("bank1", 112, 12, false, true)},
       {"WAW bank0 bank1 narrow memory [3, 4) at (1, 1)"},
       2},
      // Bank 0's last pass takes the other slot's parameters.
      {"an operation shifted by whole passes writes other values where its "
       "passes take other parameters",
       {WeightedOnBank("bank0", 64, 0, true, false),
        WeightedOnBank("bank1", 112, 12, false, false)},
       {WeightedOnBank("bank0", 64, 0, true, true),
        WeightedOnBank("bank1", 112, 12, false, true)},
       {"WAW bank0 bank1 narrow memory [3, 4) at (1, 1)"},
       2},
      {"a copy onto its own words puts back what a reader would find",
       // Narrow bytes 0..15 copied onto themselves (or one word on), and
       // an operation reading them unordered with the copy.
       {write, Fence("fence", {0}),
        Dma("copy", 6, Passes(0, 16, 1), Passes(0, 16, 1)),
        Operation("read", Passes(0, 16, 1), {})},
       {write, Fence("fence", {0}),
        Dma("copy", 6, Passes(0, 16, 1), Passes(4, 16, 1)),
        Operation("read", Passes(0, 16, 1), {})},
       {"RAW copy read narrow memory [1, 4) at (1, 1)"}},
      {"a write between the read and the write of a copy onto itself is "
       "undone",
       // The copy signals flag 19 once it read, 20 once it wrote.
       {Dma("copy", 6, Passes(0, 16, 1, true), Passes(0, 16, 1, true)),
        Operation("write", {}, Passes(0, 16, 1), {Wait(20, 1, 0)})},
       {Dma("copy", 6, Passes(0, 16, 1, true), Passes(0, 16, 1, true)),
        Operation("write", {}, Passes(0, 16, 1), {Wait(19, 1, 0)})},
       {"WAR copy write narrow memory [0, 4) at (1, 1)"}},
      {"one operation issued twice to one bank may read changed operands",
       {OnBank("first", Passes(64, 16, 1), true), Fence("fence", {0}),
        OnBank("again", Passes(64, 16, 1), true)},
       {OnBank("first", Passes(64, 16, 1), true),
        OnBank("again", Passes(64, 16, 1), true)},
       {"WAW first again narrow memory [0, 4) at (1, 1)"},
       2},
  };
}

std::vector<Case> CounterCases() {
  // A mesh receive of narrow word 100, and a mesh DMA that passes word 0
  // on and receives word 50 (bytes 200..203).
  const Instruction fill = Dma("fill", 0, {}, Passes(100, 1, 1, true));
  const Instruction relay =
      Dma("relay", 0, Passes(0, 1, 1), Passes(50, 1, 1, true));
  // A wide-to-narrow copy of narrow words 200..203, counted on flag 11, and
  // an operation reading from the address its register holds.
  const Instruction filled =
      Dma("fill", 5, Passes(40, 1, 1), Passes(200, 4, 1, true));
  const auto picked = [](std::vector<isa::SyncFlagConfigProto> waits) {
    Instruction read = Operation("read", Passes(0, 16, 1), {}, waits);
    read.mutable_tensor_operation()->mutable_operation()->set_flag_38(
        isa::RANGE2_1);
    return read;
  };
  return {
      {"a tile flag counts passes into a buffer of two entries",
       Fifo(1, 1, 4, 4),
       Fifo(0, 1, 4, 4),
       {"RAW fill read narrow memory [0, 4) at (1, 1)"}},
      {"a writer one entry ahead needs a second entry",
       Fifo(1, 1, 4, 4),
       Fifo(1, 1, 4, 0),
       {"RAW fill read narrow memory [0, 4) at (1, 1)"}},
      {"a count the other signallers cannot reach orders after the last",
       // The relay's receive and the fill's signal the same flag from
       // different queues: a count of two needs both, a count of one
       // neither. The read takes words 50 to 100.
       {fill, relay,
        Operation("read", Passes(200, 204, 1), {}, {Wait(5, 2, 0)})},
       {fill, relay,
        Operation("read", Passes(200, 204, 1), {}, {Wait(5, 1, 0)})},
       {"RAW fill read narrow memory [100, 101) at (1, 1)",
        "RAW relay read narrow memory [50, 51) at (1, 1)"}},
      {"an operation has read an iteration's input once it signals its result",
       // The operation reads word 4k and writes its result, signalling
       // flag 0, pass by pass; a mesh receive refills word 4k once pass k
       // has signalled, or, one behind, while pass k may still read it.
       {Operation("shift", Passes(0, 1, 4, false, 16),
                  Passes(64, 16, 4, true, 16)),
        Dma("refill", 0, {}, Passes(0, 1, 4, false, 4), {}, {Wait(0, 1, 1)})},
       {Operation("shift", Passes(0, 1, 4, false, 16),
                  Passes(64, 16, 4, true, 16)),
        Dma("refill", 0, {}, Passes(0, 1, 4, false, 4), {}, {Wait(0, 0, 1)})},
       {"WAR shift refill narrow memory [0, 1) at (1, 1)"}},
      {"a flag is zeroed only once the waits on it have looked",
       // The copy waits for the operation's signal on flag 0; the fence
       // that zeroes the flag drains the operation, and the copy only
       // where it drains pipeline 5 too.
       {Operation("signal", {}, Passes(0, 16, 1, true)),
        Dma("copy", 4, Passes(40, 4, 1), Passes(7, 1, 1), {Wait(0, 1, 0)}),
        ZeroingFence("zero", {0, 5}, 0)},
       {Operation("signal", {}, Passes(0, 16, 1, true)),
        Dma("copy", 4, Passes(40, 4, 1), Passes(7, 1, 1), {Wait(0, 1, 0)}),
        ZeroingFence("zero", {0}, 0)},
       {"reset copy zero flag 0 bank 0"}},
      {"a counter is zeroed only once the waits that look after it did",
       // The token zeroes counter 0 before the infeed, which the scalar
       // core issued before it, may have looked at it.
       RowThenZero(ZeroingToken(Token("zero", 2, 1), 0)),
       RowThenZero(ZeroingToken(Token("zero", 2, 0), 0)),
       {"hang infeed counter 0", "reset infeed zero counter 0"}},
      {"passes that interleave their words wait only for their own",
       // A mesh receive fills every fourth word of 1100, pass by pass
       // (flag 5); a mesh DMA sends them on pass by pass, each pass once
       // the receive's same pass has landed, or one pass behind. A pass
       // touches more words than a footprint once kept apart.
       {Dma("fill", 0, {}, Interleaved(0, 1100, 4, true)),
        Dma("send", 0, Interleaved(0, 1100, 4), {}, {Wait(5, 1, 1)})},
       {Dma("fill", 0, {}, Interleaved(0, 1100, 4, true)),
        Dma("send", 0, Interleaved(0, 1100, 4), {}, {Wait(5, 0, 1)})},
       {"RAW fill send narrow memory [0, 1) at (1, 1)"}},
      {"an address a register holds may be anywhere in the memory",
       {filled, picked({Wait(11, 1, 0)})},
       {filled, picked({})},
       {"RAW fill read narrow memory [200, 204) at (1, 1)"}},
      {"a wait only a set meets is ordered after what the set drained",
       // The read (bytes 800 to 815: the fill's words) asks flag 11 for two
       // passes the fill's one cannot give (a last pass shortened); the set
       // to 2 after the fill has drained gives them, or, without the
       // drain, may come before the fill.
       {Operation("read", Passes(800, 16, 1), {}, {Wait(11, 2, 0)}), filled,
        Setting("bump", {4}, 11, 2)},
       {Operation("read", Passes(800, 16, 1), {}, {Wait(11, 2, 0)}), filled,
        Setting("bump", {}, 11, 2)},
       {"WAR read fill narrow memory [200, 204) at (1, 1)"}},
  };
}

std::vector<Case> RingAndHostCases() {
  // Two watchers of one host queue each count a row on global counter 0;
  // between them the scalar core stores scalar word 0, which an infeed
  // issued before them reads once the counter reached `counted`.
  const auto stored_then_counted = [](int counted) {
    return std::vector<Instruction>{
        Watcher("first", Passes(8, 1, 1, true, 1), {}),
        Infeed("infeed", Passes(0, 1, 1, true, 1),
               {Wait(0, counted, 0, 2, true)}, FeedSource::kScalar),
        Dma("take", 2, {}, Passes(60, 1, 1), {}, {}, kOther), Store("store", 0),
        Watcher("second", Passes(9, 1, 1, true, 1), {})};
  };
  // Wide row 300 sent to the other tile, where it lands in row 50.
  const Instruction send = Send("send", Passes(300, 1, 1), kOther);
  const Instruction receive =
      Dma("receive", 2, {}, Passes(50, 1, 1, true), {}, {}, kOther);
  // The other tile unloads row 50 before the receive may refill it, and
  // lets the others know once its pipeline 4 is done.
  const Instruction unload =
      Dma("unload", 5, Passes(50, 1, 1), Passes(0, 4, 1), {}, {}, kOther);
  const Instruction done = Fence("done", {4}, kOther, -1, true);
  const int parameter_rows =
      isa::IsaConfigFromChipConfig(ChipWithBanks(1)).parameter_memory_rows;
  // The host fills the last parameter row and, wrapping, row 0; the
  // infeed sends row 0 once the watcher counted `rows` of them.
  const auto parameters = [&](int rows) {
    return std::vector<Instruction>{
        Watcher("host", Passes(parameter_rows - 1, 1, 2, true, 1), {}, 0),
        Infeed("infeed", Passes(0, 1, 1, true), {Wait(1, rows, 0, 2, true)},
               FeedSource::kParameters)};
  };
  return {
      {"a ring token follows the send's last read",
       {send,
        Dma("refill", 4, Passes(0, 4, 1), Passes(300, 1, 1),
            {Wait(17, 1, 0, 2)}),
        receive},
       {send, Dma("refill", 4, Passes(0, 4, 1), Passes(300, 1, 1)), receive},
       {"WAR send refill wide memory [300, 301) at (1, 1)"}},
      {"a ring token counts on every tile",
       // The other tile sends row 60 back into the row the send read, once
       // its own token flag shows the send done.
       {send,
        Send("back", Passes(60, 1, 1), kTile, {Wait(17, 1, 0, 2)}, kOther),
        Dma("return", 2, {}, Passes(300, 1, 1))},
       {send, Send("back", Passes(60, 1, 1), kTile, {}, kOther),
        Dma("return", 2, {}, Passes(300, 1, 1))},
       {"WAR send return wide memory [300, 301) at (1, 1)"}},
      {"two sends to one tile follow each other",
       // A third tile sends to the other tile too, once the first send's
       // ring token reached it; unpaced, the lines may interleave.
       {send, Send("next", Passes(60, 1, 1), kOther, {Wait(17, 1, 0, 2)}, 7)},
       {send, Send("next", Passes(60, 1, 1), kOther, {}, 7)},
       {"race send next ring 0 at (1, 2)"}},
      {"a receive lands after the lines it takes were sent",
       {send, receive,
        Dma("unload", 5, Passes(50, 1, 1), Passes(0, 4, 1), {Wait(14, 1, 0, 2)},
            {}, kOther)},
       {send, receive,
        Dma("unload", 5, Passes(50, 1, 1), Passes(0, 4, 1), {}, {}, kOther)},
       {"RAW receive unload wide memory [50, 51) at (1, 2)"}},
      {"a barrier holds a tile until another tile's fence counted itself",
       // The receive is handed on before the other tile's fence; its lines
       // come from a send behind the barrier.
       {unload, receive, done, Fence("barrier", {}, kTile, 1), send},
       {unload, receive, done, Fence("barrier", {}, kTile), send},
       {"WAR unload receive wide memory [50, 51) at (1, 2)"}},
      {"a register picks the one tile an instruction runs on",
       // On the other tile the send reads the row the receive fills only
       // once it has sent it.
       {Dma("receive", 2, {}, Passes(300, 1, 1, true), {}, {}, kOther),
        OnPickedTile(Send("send", Passes(300, 1, 1), kOther))},
       {OnPickedTile(Dma("copy", 4, Passes(0, 4, 1), Passes(50, 1, 1))),
        Dma("unload", 5, Passes(50, 1, 1), Passes(8, 4, 1), {}, {}, kOther)},
       {"RAW copy unload wide memory [50, 51) at (1, 2)"}},
      {"a host queue's rows are read once its watcher counted them",
       {Watcher("host", Passes(0, 1, 4, true, 1), {}),
        Infeed("infeed", Passes(0, 1, 4, true, 1), {Wait(0, 1, 1, 1, true)}),
        Dma("take", 2, {}, Passes(60, 1, 4), {}, {}, kOther)},
       {Watcher("host", Passes(0, 1, 4, true, 1), {}),
        Infeed("infeed", Passes(0, 1, 4, true, 1), {Wait(0, 0, 1, 1, true)}),
        Dma("take", 2, {}, Passes(60, 1, 4), {}, {}, kOther)},
       {"RAW host infeed activation memory [0, 1) at the scalar core"}},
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
       {"RAW host infeed activation memory [0, 1) at the scalar core"}},
      {"parameter rows wrap at the end of parameter memory",
       parameters(2),
       parameters(1),
       {"RAW host infeed parameter memory [0, 1) at the scalar core"}},
      {"a wait learns what the scalar core knew when it issued the "
       "signaller, after the same queue signalled before",
       // The infeed, issued first, reads the row once the second watcher
       // counted its row: after the store the core made before issuing it.
       stored_then_counted(2),
       stored_then_counted(1),
       {"WAR infeed store scalar memory [0, 1) at the scalar core"}},
  };
}

// `tail` behind registers 10 to 13: a one-hot bitmap and its shifts by 1
// to 3, as one bitmap per tile column; register 14 one more than 10.
std::vector<Instruction> BehindBitmaps(std::vector<Instruction> tail) {
  std::vector<Instruction> program = OneHotBitmaps(10, 4);
  program.push_back(Alu(isa::ALU_ADD, 14, 10, 1, true));
  program.insert(program.end(), tail.begin(), tail.end());
  return program;
}

std::vector<Case> RegisterPickedTileCases() {
  // Two copies into wide row 50 of the tiles their registers pick.
  const auto copies = [](int32_t first, int32_t second) {
    return BehindBitmaps(
        {OnPickedTile(Dma("a", 4, Passes(0, 4, 1), Passes(50, 1, 1)), first),
         OnPickedTile(Dma("b", 4, Passes(8, 4, 1), Passes(50, 1, 1)), second)});
  };
  // An operation signalling flag 0 on the tile its register picks, and a
  // copy waiting for that flag on the tile its own register picks.
  const auto signal_then_copy = [](int32_t signal, int32_t copy) {
    return BehindBitmaps(
        {OnPickedTile(Operation("signal", {}, Passes(0, 16, 1, true)), signal),
         OnPickedTile(
             Dma("copy", 4, Passes(40, 4, 1), Passes(7, 1, 1), {Wait(0, 1, 0)}),
             copy)});
  };
  return {
      {"copies whose registers pick different columns never share a tile",
       copies(10, 11),
       copies(11, 11),
       {"WAW a b wide memory [50, 51) at (0, 0)"}},
      {"a register the checker cannot follow may pick any tile",
       copies(12, 13),
       copies(12, 14),
       {"WAW a b wide memory [50, 51) at (0, 0)"}},
      {"a signal on another column's tile does not release a wait",
       signal_then_copy(10, 10),
       signal_then_copy(10, 11),
       {"hang copy flag 0 bank 0"}},
  };
}

// An operation writing narrow bytes 64..79 whose sum stream walks wide row
// `row` (four addresses a row, one a cell byte), accumulating its sums
// there when `accumulates`; its write signals flag 0.
Instruction Summing(const std::string& name, uint32_t row, bool accumulates,
                    std::vector<isa::SyncFlagConfigProto> waits = {}) {
  Instruction operation =
      Operation(name, Passes(0, 16, 1), Passes(64, 16, 1, true), waits);
  isa::TensorOperationProto& op = *operation.mutable_tensor_operation();
  *op.mutable_wide_memory_read_for_sums() = Passes(row * 4, 4, 1);
  op.mutable_operation()->set_output_flag(!accumulates);
  return operation;
}

std::vector<Case> SumStreamCases() {
  // A copy of narrow words 0..3 into wide row 7, signalling flag 13, and
  // a wide-to-narrow copy of row 7 out to narrow word 200.
  const Instruction fill =
      Dma("fill", 4, Passes(0, 4, 1), Passes(7, 1, 1, true));
  const auto unload = [](std::vector<isa::SyncFlagConfigProto> waits) {
    return Dma("unload", 5, Passes(7, 1, 1), Passes(200, 4, 1), waits);
  };
  return {
      {"an operation reads its sum stream's words, even keeping no sums",
       {fill, Summing("sum", 7, false, {Wait(13, 1, 0)})},
       {fill, Summing("sum", 7, false)},
       {"RAW fill sum wide memory [7, 8) at (1, 1)"}},
      {"an operation reads its sum stream's words before they change",
       {Summing("sum", 7, false), Fence("fence", {0}),
        Dma("refill", 4, Passes(0, 4, 1), Passes(7, 1, 1))},
       {Summing("sum", 7, false),
        Dma("refill", 4, Passes(0, 4, 1), Passes(7, 1, 1))},
       {"WAR sum refill wide memory [7, 8) at (1, 1)"}},
      {"an operation that accumulates writes its sums back",
       {Summing("sum", 7, true), unload({Wait(0, 1, 0)})},
       {Summing("sum", 7, true), unload({})},
       {"RAW sum unload wide memory [7, 8) at (1, 1)"}},
      {"an operation that keeps no sums writes none",
       {Summing("sum", 7, false), unload({})},
       {Summing("sum", 7, true), unload({})},
       {"RAW sum unload wide memory [7, 8) at (1, 1)"}},
  };
}

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const ChipConfig chip = ChipWithBanks(c.banks);
    EXPECT_THAT(Found(c.ordered, chip), IsEmpty()) << c.ordering;
    EXPECT_EQ(Found(c.unordered, chip), c.found) << c.ordering;
  }
}

TEST(OrderingCheckerTest, ProgramOrderOnEachUnit) {
  ExpectCases(ProgramOrderCases());
}

TEST(OrderingCheckerTest, FencesAndTheSidesOfACopy) {
  ExpectCases(FenceAndCopyCases());
}

TEST(OrderingCheckerTest, FlagAndCounterWaits) { ExpectCases(CounterCases()); }

TEST(OrderingCheckerTest, RingLinesTokensBarriersAndHostQueues) {
  ExpectCases(RingAndHostCases());
}

TEST(OrderingCheckerTest, SumStreamsReadAndAccumulateInWideMemory) {
  ExpectCases(SumStreamCases());
}

TEST(OrderingCheckerTest, RegistersPickTheTilesTheirBitmapsName) {
  ExpectCases(RegisterPickedTileCases());
}

TEST(OrderingCheckerTest, AWaitNothingReleasesIsAHang) {
  // The operation's signals count on bank 1; the copy waits on bank 0.
  const ChipConfig chip = ChipWithBanks(2);
  Instruction produce = Operation("produce", {}, Passes(0, 16, 1, true));
  SetBanks({false, true},
           *produce.mutable_tensor_operation()->mutable_bank_enables());
  isa::SyncFlagConfigProto on_bank = Wait(0, 1, 0, 2);
  on_bank.mutable_flag()->set_bank(1);
  on_bank.set_banked(false);
  Instruction copy =
      Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1), {on_bank});
  SetBanks({true, false},
           *copy.mutable_dma()->mutable_narrow_wide()->mutable_bank_mask());
  EXPECT_THAT(Found({produce, copy}, chip), IsEmpty());
  copy.mutable_dma()->mutable_read_sync_flags(0)->mutable_flag()->set_bank(0);
  EXPECT_THAT(Found({produce, copy}, chip),
              ElementsAre("hang copy flag 0 bank 0"));
  // A later pass that asks for more than the producer ever signals hangs
  // too, even when its first pass is met.
  EXPECT_THAT(Found(Fifo(1, 1, 4, 4)), IsEmpty());
  std::vector<Instruction> greedy = Fifo(1, 1, 4, 4);
  greedy[1].mutable_tensor_operation()->mutable_sync_flags(0)->set_increment(2);
  EXPECT_THAT(Found(greedy), ElementsAre("hang read flag 11 bank 0"));
}

// On chips with virtual channels a move is announced to its receiver by
// an operation that increments global token a or b: flag 17 or 18 of
// every tile, which a wait for the move's arrival then finds.
TEST(OrderingCheckerTest, AnnouncementsOnEitherTokenReleaseTheirWaits) {
  for (const int token : {0, 1}) {
    SCOPED_TRACE(token);
    Instruction announce = On(Named("announce", {}));
    isa::SyncFlagOperationProto& sync = *announce.mutable_sync_flag_operation();
    sync.set_increment_global_token_a(token == 0);
    sync.set_increment_global_token_b(token == 1);
    const Instruction copy = Dma("copy", 4, Passes(0, 4, 1), Passes(7, 1, 1),
                                 {Wait(17 + token, 1, 0, 2)}, {}, kOther);
    EXPECT_THAT(Found({announce, copy}), IsEmpty());
    EXPECT_THAT(Found({copy}), ElementsAre(absl::StrCat(
                                   "hang copy flag ", 17 + token, " bank 0")));
  }
}

// A send over virtual channel `channel` to `receiver`, one line of `line`
// narrow words from each address of `read`.
Instruction ChannelSend(const std::string& name, isa::TtuConfigProto read,
                        int receiver, int channel, int tile,
                        std::vector<isa::SyncFlagConfigProto> waits = {},
                        uint32_t line = 16) {
  Instruction instruction = Dma(name, 1, read, {}, waits, {}, tile);
  isa::InfeedPart5Proto& part =
      *instruction.mutable_dma()->mutable_to_ring()->mutable_infeed_part5();
  for (int c = 0; c < 8; ++c) part.add_virtual_channel_enables(c == channel);
  for (int t = 0; t <= 16; ++t) part.add_tile_enables(t == receiver);
  part.set_line_size(line);
  return instruction;
}

// A receive into narrow memory over virtual channel `channel`.
Instruction ChannelReceive(const std::string& name, isa::TtuConfigProto write,
                           int channel, int tile) {
  Instruction instruction = Dma(name, 2, {}, write, {}, {}, tile);
  isa::DmaInstructionField12Proto& ring =
      *instruction.mutable_dma()->mutable_from_ring();
  for (int c = 0; c < 8; ++c) {
    ring.mutable_outfeed_part6()->add_virtual_channel_enables(c == channel);
  }
  ring.mutable_outfeed_part6()->set_target_mode(isa::RANGE2_0);
  ring.set_row_value_first(0);
  ring.set_row_value_second(0);
  ring.set_row_value_third(0);
  return instruction;
}

// Receives into narrow memory over virtual channels write the words their
// walk names, one ring line per pass, and land after the send they take
// read what it sends.
TEST(OrderingCheckerTest, ChannelReceivesWriteTheirRowsAfterTheSendsRead) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  // Two passes of 16 words from `base`, one per source.
  const auto receive = [](uint32_t base, int channel) {
    isa::TtuConfigProto write = Passes(base, 1, 2, true, 16, 0, 1);
    write.mutable_loops(0)->set_limit(0);
    write.mutable_loops(0)->set_computes_address(false);
    return ChannelReceive("receive", write, channel, kOther);
  };
  // The receiving tile's own piece, words 16..31, sent to itself once the
  // far tile's send has passed it the ring token (or unpaced).
  const Instruction own = ChannelSend("own", Passes(16, 1, 1), kOther, 0,
                                      kOther, {Wait(17, 1, 0, 2)});
  const Instruction unpaced =
      ChannelSend("own", Passes(16, 1, 1), kOther, 0, kOther);
  const Instruction far = ChannelSend("far", Passes(0, 1, 1), kOther, 0, kTile);
  // Narrow words 0..63.
  const Instruction read = Operation("read", Passes(0, 256, 1), {}, {}, kOther);
  // A receive that walks no address: every line lands at word 0.
  isa::TtuConfigProto in_place = Passes(0, 1, 1);
  in_place.mutable_loops(0)->set_computes_address(false);
  const Instruction dummy = ChannelReceive("dummy", in_place, 0, kOther);
  const auto lines_of = [](uint32_t words) {
    return ChannelSend("far", Passes(0, 1, 1), kOther, 0, kTile, {}, words);
  };
  // Two passes that walk no address drain two lines; the receive after
  // them takes the third, the own tile's once both far lines passed it
  // the ring token (or once one did).
  const Instruction drain = ChannelReceive("drain", Passes(0, 1, 2), 0, kOther);
  const Instruction next = ChannelReceive("next", Passes(16, 1, 1), 0, kOther);
  const Instruction third = ChannelSend("own", Passes(16, 1, 1), kOther, 0,
                                        kOther, {Wait(17, 2, 0, 2)});
  const Instruction early = ChannelSend("own", Passes(16, 1, 1), kOther, 0,
                                        kOther, {Wait(17, 1, 0, 2)});
  // Two lines of 16 words from the far tile, words 0..31.
  const Instruction twice =
      ChannelSend("far", Passes(0, 16, 2, false, 16), kOther, 0, kTile);
  // Narrow word 8 on the far tile.
  const Instruction overwrite =
      Operation("overwrite", {}, Passes(32, 4, 1), {}, kTile);
  // Narrow words 8..15.
  const Instruction above =
      Operation("above", Passes(32, 32, 1), {}, {}, kOther);
  const struct {
    const char* ordering;
    std::vector<Instruction> ordered, unordered;
    std::vector<std::string> found;
  } cases[] = {
      {"the receive writes only the words of its passes",
       {receive(64, 0), far, own, read},
       {receive(32, 0), far, own, read},
       {"RAW receive read narrow memory [32, 48) at (1, 2)"}},
      {"each pass lands after the send whose line it takes",
       // Its second pass takes the own tile's line, after it was read;
       // lines of two unordered sends may come in either order.
       {receive(0, 0), far, own},
       {receive(0, 0), far, unpaced},
       {"RAW receive own narrow memory [16, 32) at (1, 2)",
        "race far own virtual channel 0 at (1, 2)"}},
      {"a send reads a whole line from each address",
       // Word 8 is in the line the far tile sends from word 0.
       {far, Fence("fence", {3}, kTile), overwrite},
       {far, overwrite},
       {"WAR far overwrite narrow memory [8, 9) at (1, 1)"}},
      {"a receive that walks no address drains a line with each pass",
       {drain, next, far, far, third},
       {drain, next, far, far, early},
       {"RAW next own narrow memory [16, 32) at (1, 2)",
        "race far own virtual channel 0 at (1, 2)"}},
      {"a send gives a line for each pass of its walk",
       {receive(0, 0), twice},
       {receive(0, 0), far},
       {"hang receive ring lines"}},
      {"a receive that walks no address writes the widest line sent to it",
       {dummy, lines_of(4), above},
       {dummy, lines_of(16), above},
       {"RAW dummy above narrow memory [8, 16) at (1, 2)"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Found(c.ordered, chip), IsEmpty()) << c.ordering;
    EXPECT_EQ(Found(c.unordered, chip), c.found) << c.ordering;
  }
}

// Receives into wide memory over virtual channels take their target count
// of lines for each row they write, and a parameter infeed over channels
// packs its rows into lines of its line size.
TEST(OrderingCheckerTest, WideChannelReceivesTakeTheirTargetCountOfLinesARow) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  // Two wide rows, `count` lines each.
  const auto wide = [](uint32_t count) {
    Instruction instruction =
        Dma("wide", 2, {}, Passes(0, 1, 2, false, 1), {}, {}, kOther);
    isa::OutfeedPart6Proto& sources = *instruction.mutable_dma()
                                           ->mutable_from_ring()
                                           ->mutable_outfeed_part6();
    for (int c = 0; c < 8; ++c) sources.add_virtual_channel_enables(c == 0);
    sources.set_target_mode(isa::RANGE2_1);
    sources.set_target_count(count);
    return instruction;
  };
  // `rows` parameter rows to the receiving tile on channel 0, in lines of
  // `line` narrow rows.
  const auto feed = [](int32_t rows, uint32_t line) {
    Instruction instruction = Infeed("feed", Passes(0, 1, rows, false, 1), {},
                                     FeedSource::kParameters);
    isa::InfeedProto& infeed = *instruction.mutable_infeed();
    infeed.clear_valid_line_size();
    isa::InfeedPart5Proto& targets = *infeed.mutable_channel_targets();
    for (int c = 0; c < 8; ++c) targets.add_virtual_channel_enables(c == 0);
    for (int t = 0; t <= 16; ++t) targets.add_tile_enables(t == kOther);
    targets.set_line_size(line);
    targets.set_alternate_line_size(line);
    return instruction;
  };
  const int32_t row_bytes = chip.scalar_core().parameter_memory_row_bits() / 8;
  const int32_t unit = chip.tile_config().narrow_memory_row_bytes();
  // Lines of two parameter rows.
  const uint32_t two_rows = static_cast<uint32_t>(2 * row_bytes / unit);
  const struct {
    const char* ordering;
    std::vector<Instruction> ordered, unordered;
    std::vector<std::string> found;
  } cases[] = {
      {"a receive takes its target count of lines a row",
       {wide(2), feed(8, two_rows)},
       {wide(3), feed(8, two_rows)},
       {"hang wide ring lines"}},
      {"an infeed packs its rows into lines",
       {wide(1), feed(4, two_rows)},
       {wide(1), feed(2, two_rows)},
       {"hang wide ring lines"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Found(c.ordered, chip), IsEmpty()) << c.ordering;
    EXPECT_EQ(Found(c.unordered, chip), c.found) << c.ordering;
  }
}

// On chips with virtual channels a send of cached rows out of narrow
// memory gives its receivers the ring token it is paced on: flag 18 for
// the rows of channel 1, flag 17 otherwise. The scalar core's increment of
// that token on a tile that did not receive waits for it there.
TEST(OrderingCheckerTest, ChannelSendsTokenTheFlagTheyArePacedOn) {
  for (const int paced : {17, 18}) {
    for (const int awaited : {17, 18}) {
      SCOPED_TRACE(absl::StrCat(paced, " ", awaited));
      Instruction send = Dma("send", 1, Passes(0, 4, 1), {},
                             {Wait(paced, 0, 1, 1)}, {}, kTile);
      isa::InfeedPart5Proto& part =
          *send.mutable_dma()->mutable_to_ring()->mutable_infeed_part5();
      for (int t = 0; t <= 16; ++t) part.add_tile_enables(t == kOther);
      Instruction increment = On(Named("increment", {}), kOther);
      isa::SyncFlagOperationProto& sync =
          *increment.mutable_sync_flag_operation();
      sync.add_token_flags(awaited == 17);
      sync.add_token_flags(awaited == 18);
      sync.set_token_flag_value(1);
      sync.set_increment_global_token_b(awaited == 18);
      sync.set_increment_global_token_a(awaited == 17);
      if (paced == awaited) {
        EXPECT_THAT(Found({send, increment}), IsEmpty());
      } else {
        EXPECT_THAT(Found({send, increment}),
                    ElementsAre(absl::StrCat("hang increment flag ", awaited,
                                             " bank 0")));
      }
    }
  }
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
           {12,
            false,
            {"WAW first second activation memory [12, 13) at the scalar "
             "core"}},
           {0,
            true,
            {"WAW first second activation memory [0, 1) at the scalar core"}},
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

// The scalar core takes lines of either channel: sends to it on different
// channels race as well.
TEST(OrderingCheckerTest,
     RacingSendsNameBothInstructionsTheRingAndTheReceiver) {
  Instruction other = Send("other", Passes(60, 1, 1), kScalarCore, {}, kOther);
  other.mutable_dma()->mutable_to_ring()->set_ring_option(isa::RANGE2_1);
  const std::vector<OrderingFinding> found = FindUnorderedAccesses(
      {{Send("send", Passes(300, 1, 1), kScalarCore), other}},
      isa::testing::FirstGenerationChip());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(OrderingFindingText(found[0]),
            "racing sends: DMA 1 (to ring) (program 0, chunk 0, instruction 0, "
            "send) and DMA 1 (to ring) (program 0, chunk 0, instruction 1, "
            "other) both send on the ring to the scalar core, unordered");
}

}  // namespace
}  // namespace korvex::program
