#ifndef KORVEX_PROGRAM_INSTRUCTION_PLAN_H_
#define KORVEX_PROGRAM_INSTRUCTION_PLAN_H_

// What one instruction does, as the ordering checker replays it: where it
// runs, the steps it takes, what each step waits for before it begins and
// signals when it ends, the memory it reads and writes in each stretch of
// steps, and the ring lines it sends and takes. The plan is read from the
// encoded fields alone and holds for every tile the instruction runs on;
// the checker instantiates it per tile and bank.
//
// Steps. A movement walks its traversals step by step: its waits stand at
// the passes of the loops they name, its signals at the ends of the passes
// of its producer loops, and its streams advance together, so that the
// k-th of S equal shares of one stream's iterations is done with the k-th
// share of every other (the lowering shapes every operand of an
// instruction alike above the loop it synchronises at, or merges a
// stream's loops apart from the main ones into a whole number of passes
// to each main pass: they then fall where their share of the iterations
// does). A step is the
// stretch between two such points of any stream; an iteration that
// straddles two steps counts in both. The two walks of a copy that each
// synchronise at one loop of as many passes meet pass by pass instead,
// however unequal the passes (a last block that reads fewer bytes still
// writes its rows).
//
// Sides. A tensor operation is one stream of steps (its main loops drive
// every operand). A DMA with a read and a write traversal has two sides,
// each with its own waits and signals: the read side's steps (side 0) and
// the write side's (side 1). In a copy the write side's step k moves what
// the read side's step k read, so it begins after that step began and ends
// after it ended (`coupled`); a mesh DMA that passes on what arrives on its
// tile receives on its write side and sends from the same rows on its read
// side, the two ordered by its flags alone.
//
// Partial sums. A tensor operation may read every word its sum stream
// walks in wide memory, whether or not it keeps sums there; one that
// accumulates (its output flag cleared) writes each sum back where it read
// it.
//
// Addresses are kept per memory in its own unit: narrow memory in words
// of the narrow row (tensor operations' byte addresses and the byte
// streams of narrow copies are widened to whole words), wide memory in
// rows (tensor operations address a cell's bytes of a row), scalar-core
// memories in rows. An address a register holds at run time is not known
// here: the access is taken as the whole memory.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "isa/isa_config.h"
#include "program/traversal_walk.h"

namespace korvex::program {

enum class MemoryKind : uint8_t {
  // Per tile.
  kNarrow = 0,
  kWide = 1,
  kNonlinearUnit = 2,  // the scale and bias rows a tensor operation applies
  kSplineTable = 3,
  kTileRegisters = 4,
  // The scalar core's.
  kScalarMemory = 5,
  kActivationMemory = 6,
  kParameterMemory = 7,
};
inline constexpr int kMemoryKinds = 8;
inline bool IsTileMemory(MemoryKind kind) {
  return static_cast<int>(kind) <= static_cast<int>(MemoryKind::kTileRegisters);
}
// "narrow memory", "wide memory", ...
const char* MemoryKindName(MemoryKind kind);

enum class UnitKind : uint8_t {
  kScalarCore,     // scalar bundles, global sync tokens, control
  kTileSequencer,  // fences, spline tables, tile registers
  kTilePipeline,   // tensor operations and DMAs, one queue per pipeline
  kInfeeds,        // the scalar core's sends onto the ring
  kOutfeeds,       // the scalar core's receives from the ring
  kHostQueue,      // a sync watcher's host queue
};

// A counter, seen from the unit an instruction runs on.
// The flags sit together after the numbers, so that a wait or a signal
// takes 16 bytes and a step of one of each a cache line.
struct CounterSpec {
  int32_t index = 0;
  // A tile flag's bank; kOwnBank for the bank the instruction runs on.
  static constexpr int32_t kOwnBank = -1;
  int32_t bank = 0;
  bool global = false;
  // A signal on a tile flag of every tile, or of the plan's
  // `signalled_tiles`, rather than of the tile the instruction runs on (ring
  // tokens). The tiles themselves stay on the plan, so that steps, hundreds of
  // thousands of them, copy and free without touching the heap.
  bool every_tile = false;
  bool listed_tiles = false;
};

struct WaitSpec {
  CounterSpec counter;
  uint32_t value = 0;  // as encoded, within the counter's width
};

struct SignalSpec {
  CounterSpec counter;
  uint32_t amount = 1;
};

// Copied and freed without the heap: see `CounterSpec::listed_tiles`.
static_assert(std::is_trivially_copyable_v<WaitSpec> &&
              std::is_trivially_copyable_v<SignalSpec>);
static_assert(sizeof(WaitSpec) == 16 && sizeof(SignalSpec) == 16);

struct StepSpec {
  // Most steps wait for one count and signal one: kept in place, as a
  // program has hundreds of thousands of steps.
  absl::InlinedVector<WaitSpec, 1> waits;
  absl::InlinedVector<SignalSpec, 1> signals;
  // Ring lines sent and taken by the end of the step, counted from the
  // instruction's start; over virtual channels, deliveries: each step of a
  // send is one, and a receive's step k takes the k-th after its start.
  int64_t lines_sent = 0;
  int64_t lines_taken = 0;
};

struct AccessSpec {
  MemoryKind memory = MemoryKind::kNarrow;
  bool write = false;
  // The side whose steps these are.
  int32_t side = 0;
  // The steps over which the access may happen, both included.
  int32_t first_step = 0;
  int32_t last_step = 0;
  // Kept in place: nearly every access has one range, and a program has
  // hundreds of thousands of accesses.
  absl::InlinedVector<AddressRange, 1> ranges;
  // Which part of the instruction: "read", "write", "parameters", ...
  const char* stream = "";
  // A receive into narrow memory over virtual channels: each address of
  // `ranges` starts a ring line of at most this many words, no wider than
  // the lines of the sends it takes (WidenReceivedLines).
  int64_t line_cap = 0;
};

// A fence's drain: the pipelines whose queued instructions it waits for.
struct DrainSpec {
  std::vector<int32_t> pipelines;
  // Banks of the banked pipelines; every bank when empty.
  std::vector<int32_t> banks;
};

// A counter set to a value (a fence's flags, a token's counter resets).
struct ResetSpec {
  CounterSpec counter;
  uint32_t value = 0;
};

// Deliveries over virtual channel c go to the mailbox of channel
// kVirtualChannelMailbox + c, apart from the two plain ring channels.
inline constexpr int32_t kVirtualChannelMailbox = 16;

struct InstructionPlan {
  UnitKind unit = UnitKind::kScalarCore;
  int32_t pipeline = -1;  // kTilePipeline
  int32_t queue = 0;      // kHostQueue
  // Tile ids and banks it runs on (tile units).
  std::vector<int32_t> tiles;
  std::vector<int32_t> banks;
  // The steps of side 0 and, for a DMA with two sides, of side 1.
  std::vector<StepSpec> steps;
  std::vector<StepSpec> write_steps;
  bool coupled = false;
  // Sorted by side, then by first step; side 1's begin at `write_accesses`.
  std::vector<AccessSpec> accesses;
  int32_t write_accesses = 0;
  // Ring lines: sent on `send_channel` to the listed receivers (tile ids,
  // the scalar core as tile count), taken from `take_channel` (-1 at the
  // scalar core, which takes either); always on side 0, as every ring
  // transfer has one side. Virtual channel c is channel 16 + c.
  bool sends = false;
  int32_t send_channel = 0;
  std::vector<int32_t> receivers;
  bool takes = false;
  int32_t take_channel = 0;
  // A send over virtual channels: the most words one of its lines holds
  // (0 when not known).
  int64_t line_words = 0;
  // The tiles a signal with `listed_tiles` sets a flag of.
  std::vector<int32_t> signalled_tiles;
  // Fences and global sync tokens.
  bool drains = false;
  DrainSpec drain;
  std::vector<ResetSpec> resets;
  // A movement whose tiles a register picks at run time: it is taken to
  // run on every tile.
  bool tiles_from_register = false;
  // A global sync token over tiles (those of both its tile sets): the
  // scalar core passes it once each of them has reached it, after
  // everything its sequencer took before.
  std::vector<int32_t> barrier_tiles;
};

// The chip facts the plans read.
struct PlanGeometry {
  explicit PlanGeometry(const isa::IsaConfig& config);
  isa::IsaConfig config;
  int32_t tiles = 16;
  int64_t narrow_words = 0;
  int64_t wide_rows = 0;
  // Bytes of a ring line, and of a row of each scalar-core memory.
  int64_t line_bytes = 0;
  int64_t line_unit = 4;
  int64_t scalar_row_bytes = 4;
  int64_t activation_row_bytes = 8;
  int64_t parameter_row_bytes = 64;
  // Addresses of the whole of a memory.
  AddressRange Whole(MemoryKind kind) const;
};

// Whether a tile flag exists once per bank.
bool IsBankedFlag(int32_t flag);

// One line per step and access: what the checker takes the instruction to
// do, for developers.
std::string PlanText(const InstructionPlan& plan);

// The widest line each tile is sent on each virtual channel by the sends
// of one program's plans; -1 where a send's lines are not known.
using ReceivedLineWidths =
    absl::flat_hash_map<std::pair<int32_t, int32_t>, int64_t>;
ReceivedLineWidths ReceivedLineWidthsOf(
    const std::vector<InstructionPlan>& plans);

// Widens a receive over virtual channels to the lines the sends to its
// tiles on its channel hold (`widths`, of its program): a receive whose
// senders' lines are all known writes no further past each address than
// the widest of them.
void WidenReceivedLines(InstructionPlan& plan, const ReceivedLineWidths& widths,
                        const PlanGeometry& geometry);

// The plan of `instruction`. Kinds that neither touch memory nor take part
// in the ordering (NOPs, halts, loads of the next chunk) get a scalar-core
// plan without steps.
InstructionPlan PlanInstruction(const isa::InstructionProto& instruction,
                                const PlanGeometry& geometry);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_INSTRUCTION_PLAN_H_
