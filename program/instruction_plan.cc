#include "program/instruction_plan.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/numeric/bits.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "isa/instruction_queries.h"
#include "loops/sync/sync_flags.h"
#include "support/check.h"
#include "tiles/movement_graphs/move_classification.h"

namespace korvex::program {
namespace {

using Instruction = isa::InstructionProto;

// Ranges per access a footprint keeps: beyond them nearby ranges merge,
// covering the gaps between them. A pass that touches every fourth word of
// a few thousand (a relocation's z chunk of one byte) must stay exact, or
// it covers the words the other passes write; so must the padding columns
// of a few thousand images, every third word of a narrow memory. As many
// as every other word of a whole narrow memory keeps any walk of it exact.
constexpr size_t kAccessRanges = 32768;
// The tile flags of the ring tokens.
constexpr int32_t kTokenFlagA = 17;
constexpr int32_t kTokenCounterA = 5;

int64_t FloorDivide(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int64_t CeilDivide(int64_t a, int64_t b) { return -FloorDivide(-a, b); }

// A point of an instruction's progress: the share p / n of a stream.
struct Fraction {
  int64_t p = 0;
  int64_t n = 1;
};
bool Less(const Fraction& a, const Fraction& b) {
  return static_cast<__int128>(a.p) * b.n < static_cast<__int128>(b.p) * a.n;
}
bool Equal(const Fraction& a, const Fraction& b) {
  return static_cast<__int128>(a.p) * b.n == static_cast<__int128>(b.p) * a.n;
}
// Merges the rising runs that begin at `runs` (the first at 0) into one.
template <typename Less>
void MergeRuns(std::vector<Fraction>& points, const std::vector<size_t>& runs,
               Less less) {
  for (size_t r = 1; r < runs.size(); ++r) {
    const size_t end = r + 1 < runs.size() ? runs[r + 1] : points.size();
    std::inplace_merge(points.begin(), points.begin() + runs[r],
                       points.begin() + end, less);
  }
}

// Sorts shares and drops repeated values; `runs` are where rising runs of
// them begin, merged rather than sorted (one per stream, of thousands of
// points). Shares of one stream have one denominator (zero aside): those
// compare as their numerators.
void SortPoints(std::vector<Fraction>& points,
                const std::vector<size_t>& runs) {
  int64_t common = 0;
  for (const Fraction& point : points) {
    if (point.p == 0) continue;
    if (common == 0) common = point.n;
    if (point.n != common || point.n <= 0) {
      common = -1;
      break;
    }
  }
  if (common > 0) {
    for (Fraction& point : points) {
      if (point.p == 0) point.n = common;
    }
    MergeRuns(points, runs,
              [](const Fraction& a, const Fraction& b) { return a.p < b.p; });
    points.erase(std::unique(points.begin(), points.end(),
                             [](const Fraction& a, const Fraction& b) {
                               return a.p == b.p;
                             }),
                 points.end());
    return;
  }
  MergeRuns(points, runs, Less);
  points.erase(std::unique(points.begin(), points.end(), Equal), points.end());
}

// floor and ceil of q x n.
// Wide only where the product overflows: a wide division costs a call.
int64_t FloorTimes(const Fraction& q, int64_t n) {
  int64_t x = 0;
  if (!__builtin_mul_overflow(q.p, n, &x)) return x / q.n;
  return static_cast<int64_t>(static_cast<__int128>(q.p) * n / q.n);
}
int64_t CeilTimes(const Fraction& q, int64_t n) {
  int64_t x = 0;
  int64_t rounded = 0;
  if (!__builtin_mul_overflow(q.p, n, &x) &&
      !__builtin_add_overflow(x, q.n - 1, &rounded)) {
    return rounded / q.n;
  }
  const __int128 wide = static_cast<__int128>(q.p) * n;
  return static_cast<int64_t>((wide + q.n - 1) / q.n);
}

// How a stream's addresses become a memory's units: [a, a + width) in
// the stream's units covers [floor(a / divisor), ceil((a + width) /
// divisor)); `wrap` folds addresses into a circular memory of that many
// units.
struct Use {
  MemoryKind memory = MemoryKind::kNarrow;
  bool write = false;
  int64_t divisor = 1;
  int64_t wrap = 0;
  // The address comes from a register: the whole memory.
  bool whole = false;
  const char* name = "";
};

struct Producer {
  int loop = 0;
  CounterSpec counter;
  bool once_at_end = false;
};

// One traversal of an instruction and what hangs on its loops.
struct Side {
  Side(const isa::TtuConfigProto& traversal, int32_t inner_loop, int64_t width,
       int32_t group = 0)
      : ttu(&traversal), walk(traversal, inner_loop, width), group(group) {}
  const isa::TtuConfigProto* ttu;
  TraversalWalk walk;
  // The plan's side whose steps it takes part in.
  int32_t group = 0;
  std::vector<Use> uses;
  std::vector<const isa::SyncFlagConfigProto*> waits;
  std::vector<Producer> producers;
  // Its passes are ring lines, and its outer-row window adds rows.
  bool lines = false;
  // A scalar-core feed: its passes are rows of `row_bytes`, packed into
  // lines of `line_bytes`.
  int64_t row_bytes = 0;
  int64_t feed_line_bytes = 0;
  // Lines each pass takes: a receive into wide memory over virtual
  // channels fills a row from as many lines as its target count names.
  int64_t lines_per_pass = 1;
  // The lines a receive into narrow memory over virtual channels takes
  // besides its passes' (its three ring values): before its first pass,
  // and within and after its last.
  int64_t skipped_before = 0;
  int64_t skipped_after = 0;
  bool sends = false;
  // A transfer over virtual channels: each of its steps is one delivery,
  // sent when the step ends, taken before the receiving step begins.
  bool deliveries = false;
};

// Whether two traversals walk the same addresses in the same order: equal
// but for their loops' names and the flags they produce.
bool SameWalk(const isa::TtuConfigProto& a, const isa::TtuConfigProto& b) {
  isa::TtuConfigProto x = a;
  isa::TtuConfigProto y = b;
  for (isa::TtuConfigProto* walk : {&x, &y}) {
    walk->clear_sync_producers();
    for (isa::TtuLoopProto& loop : *walk->mutable_loops()) loop.clear_name();
  }
  return x.SerializeAsString() == y.SerializeAsString();
}

bool IsBanked(int32_t flag) {
  return flag == 0 || flag == 1 || flag == 2 || flag == 11 || flag == 12 ||
         flag == 13 || flag == 21;
}

CounterSpec TileFlag(int32_t flag) {
  CounterSpec spec;
  spec.index = flag;
  spec.bank = IsBanked(flag) ? CounterSpec::kOwnBank : 0;
  return spec;
}

CounterSpec GlobalCounter(int32_t counter) {
  CounterSpec spec;
  spec.global = true;
  spec.index = counter;
  return spec;
}

// Sorts accesses by side, then by first step, keeping the order of equal
// ones. Each access is moved once: they hold their ranges, and a plan may
// have tens of thousands.
void SortAccesses(std::vector<AccessSpec>& accesses) {
  const auto key = [&](size_t i) {
    return std::make_tuple(accesses[i].side, accesses[i].first_step, i);
  };
  bool sorted = true;
  for (size_t i = 1; i < accesses.size() && sorted; ++i) {
    sorted = key(i - 1) < key(i);
  }
  if (sorted) return;
  std::vector<size_t> order(accesses.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return key(a) < key(b); });
  std::vector<AccessSpec> moved;
  moved.reserve(accesses.size());
  for (const size_t i : order) moved.push_back(std::move(accesses[i]));
  accesses = std::move(moved);
}

// The counter a sync-flag condition names, from the unit that holds it.
std::optional<CounterSpec> ConditionCounter(
    const isa::SyncFlagConfigProto& config) {
  const isa::SyncFlagUpdateProto& flag = config.flag();
  if (flag.flag_case() == isa::SyncFlagUpdateProto::kGlobalCounter) {
    if (flag.global_counter() < 0) return std::nullopt;
    return GlobalCounter(flag.global_counter());
  }
  if (flag.flag_case() != isa::SyncFlagUpdateProto::kTileFlag ||
      flag.tile_flag() < 0) {
    return std::nullopt;
  }
  CounterSpec spec;
  spec.index = flag.tile_flag();
  if (config.banked() && IsBanked(spec.index)) {
    spec.bank = CounterSpec::kOwnBank;
  } else {
    spec.bank = flag.has_bank() ? flag.bank() : 0;
  }
  return spec;
}

std::vector<int32_t> SetEntries(
    const google::protobuf::RepeatedField<bool>& list, int32_t limit) {
  std::vector<int32_t> set;
  for (int32_t i = 0; i < list.size() && i < limit; ++i) {
    if (list[i]) set.push_back(i);
  }
  return set;
}

// The loop a producer slot names, when it is enabled.
std::optional<int> ProducerLoop(const isa::TtuConfigProto& ttu, int slot) {
  if (ttu.sync_producers_size() <= slot) return std::nullopt;
  const isa::TtuConfigPart6Proto& producer = ttu.sync_producers(slot);
  if (!producer.enabled()) return std::nullopt;
  return producer.producer_loop_index();
}

// The last enabled producer slot's loop, as the flag mirror counts a
// movement's signals.
std::optional<int> LastProducerLoop(const isa::TtuConfigProto& ttu) {
  std::optional<int> loop;
  for (const isa::TtuConfigPart6Proto& producer : ttu.sync_producers()) {
    if (producer.enabled()) loop = producer.producer_loop_index();
  }
  return loop;
}

class Planner {
 public:
  Planner(const Instruction& instruction, const PlanGeometry& geometry)
      : instruction_(instruction), geometry_(geometry) {}

  InstructionPlan Plan() {
    switch (instruction_.kind_case()) {
      case Instruction::kTensorOperation:
        TensorOperation();
        break;
      case Instruction::kDma:
        Dma();
        break;
      case Instruction::kSyncWatcher:
        Watcher();
        break;
      case Instruction::kInfeed:
        Infeed();
        break;
      case Instruction::kOutfeed:
        Outfeed();
        break;
      case Instruction::kSyncFlagOperation:
        Fence();
        break;
      case Instruction::kGlobalSyncToken:
        GlobalToken();
        break;
      case Instruction::kSplineCoefficients:
        Sequencer(instruction_.spline_coefficients().bank_enables());
        plan_.steps.emplace_back();
        WholeAccess(MemoryKind::kSplineTable, true, "coefficients");
        break;
      case Instruction::kTileRegisterAccess:
        TileRegisters();
        break;
      case Instruction::kScalarBundle:
        Bundle();
        break;
      default:
        break;
    }
    SortAccesses(plan_.accesses);
    plan_.write_accesses = static_cast<int32_t>(
        std::find_if(plan_.accesses.begin(), plan_.accesses.end(),
                     [](const AccessSpec& a) { return a.side == 1; }) -
        plan_.accesses.begin());
    return std::move(plan_);
  }

 private:
  const isa::IsaConfig& config() const { return geometry_.config; }
  uint32_t TileMask() const {
    return config().sync_flag_bits >= 32 ? ~0u
                                         : (1u << config().sync_flag_bits) - 1;
  }
  uint32_t GlobalMask() const {
    return config().global_sync_bits >= 32
               ? ~0u
               : (1u << config().global_sync_bits) - 1;
  }

  void Tiles() {
    if (instruction_.tile_control().tiles_from_register()) {
      plan_.tiles_from_register = true;
      for (int32_t t = 0; t < geometry_.tiles; ++t) plan_.tiles.push_back(t);
      return;
    }
    plan_.tiles = SetEntries(instruction_.tile_enables(), geometry_.tiles);
  }
  void Banks(const google::protobuf::RepeatedField<bool>& enables) {
    plan_.banks = SetEntries(enables, std::max(config().threads_per_tile, 1));
    if (plan_.banks.empty()) plan_.banks.push_back(0);
  }
  void Sequencer(const google::protobuf::RepeatedField<bool>& banks) {
    plan_.unit = UnitKind::kTileSequencer;
    Tiles();
    Banks(banks);
  }
  void Pipeline(int32_t flag) {
    plan_.unit = UnitKind::kTilePipeline;
    plan_.pipeline =
        flag >= 0 && flag < 22 ? tiles::SyncWaitGroupForCounter(flag) : 0;
    Tiles();
  }

  std::vector<StepSpec>& StepsOf(int32_t side) {
    return side == 0 ? plan_.steps : plan_.write_steps;
  }

  void WholeAccess(MemoryKind memory, bool write, const char* stream,
                   int32_t side = 0) {
    AccessSpec access;
    access.memory = memory;
    access.write = write;
    access.side = side;
    access.first_step = 0;
    access.last_step =
        std::max<int32_t>(static_cast<int32_t>(StepsOf(side).size()) - 1, 0);
    access.ranges.push_back(geometry_.Whole(memory));
    access.stream = stream;
    plan_.accesses.push_back(std::move(access));
  }

  void StepwiseWholeAccess(MemoryKind memory, const char* stream) {
    for (int32_t s = 0; s < static_cast<int32_t>(plan_.steps.size()); ++s) {
      AccessSpec access;
      access.memory = memory;
      access.first_step = s;
      access.last_step = s;
      access.ranges.push_back(geometry_.Whole(memory));
      access.stream = stream;
      plan_.accesses.push_back(std::move(access));
    }
  }

  // Narrow-memory bytes to words; narrow words and wide rows as they are.
  int64_t NarrowBytes() const {
    return std::max(config().narrow_memory_row_bytes, 1);
  }

  void TensorOperation() {
    const isa::TensorOperationProto& op = instruction_.tensor_operation();
    Pipeline(0);
    Banks(op.bank_enables());
    sides_.emplace_back(op.main_operation(),
                        op.main_operation_inner_loop_index(), 1);
    Side& main = sides_.back();
    for (const isa::SyncFlagConfigProto& config : op.sync_flags()) {
      if (config.enabled()) main.waits.push_back(&config);
    }
    const bool register_base = op.operation().flag_38() == isa::RANGE2_1;
    if (op.has_read()) {
      Side& read =
          sides_.emplace_back(op.read(), op.read_inner_loop_index(), 1);
      read.uses.push_back({MemoryKind::kNarrow, false, NarrowBytes(), 0,
                           register_base, "read"});
      if (const auto loop = ProducerLoop(op.read(), 0)) {
        read.producers.push_back({*loop, TileFlag(21)});
      }
    }
    if (op.has_memory_write() && !op.nlu().nlu_disabled()) {
      Side& write = sides_.emplace_back(op.memory_write(), 0, 1);
      write.uses.push_back(
          {MemoryKind::kNarrow, true, NarrowBytes(), 0, false, "write"});
      if (const auto loop = ProducerLoop(op.memory_write(), 0)) {
        write.producers.push_back({*loop, TileFlag(0)});
      }
    }
    if (op.has_wide_memory_read_for_parameters()) {
      Side& parameters =
          sides_.emplace_back(op.wide_memory_read_for_parameters(),
                              op.parameters_inner_loop_index(), 1);
      if (config().tensor_op_narrow_operand) {
        parameters.uses.push_back({MemoryKind::kNarrow, false, NarrowBytes(), 0,
                                   false, "parameters"});
      } else {
        parameters.uses.push_back(
            {MemoryKind::kWide, false,
             std::max(config().wide_memory_bytes_per_cell, 1), 0, false,
             "parameters"});
      }
      if (const auto loop =
              ProducerLoop(op.wide_memory_read_for_parameters(), 0)) {
        parameters.producers.push_back({*loop, TileFlag(1)});
      }
    }
    if (op.has_wide_memory_read_for_sums()) {
      // The unit may read the words of its sum stream whether or not the
      // operation keeps sums there; one that accumulates (its output flag
      // cleared; an absent one is set) writes each sum back where it read
      // it.
      Side& sums = sides_.emplace_back(op.wide_memory_read_for_sums(), 0, 1);
      const int64_t cell = std::max(config().wide_memory_bytes_per_cell, 1);
      sums.uses.push_back({MemoryKind::kWide, false, cell, 0, false, "sums"});
      const isa::TensorOperationField20Proto& part = op.operation();
      if (part.has_output_flag() && !part.output_flag()) {
        sums.uses.push_back({MemoryKind::kWide, true, cell, 0, false, "sums"});
      }
      if (const auto loop = ProducerLoop(op.wide_memory_read_for_sums(), 0)) {
        sums.producers.push_back({*loop, TileFlag(2)});
      }
    }
    BuildMainAlignedSteps();
    // The unit's scale and bias, and its activation's table, are read step
    // by step: a load between two steps ordered after the one and before
    // the other changes nothing either reads.
    if (op.nlu().per_channel_scale() || op.nlu().per_channel_bias()) {
      StepwiseWholeAccess(MemoryKind::kNonlinearUnit, "scale and bias");
    }
    if (op.nlu().activation() != isa::RANGE5_0) {
      StepwiseWholeAccess(MemoryKind::kSplineTable, "activation");
    }
  }

  void Dma() {
    const isa::DmaInstructionProto& dma = instruction_.dma();
    const int opcode = dma.dma_opcode();
    const bool register_base = dma.dma_mode() == isa::RANGE2_1;
    const int64_t bytes = NarrowBytes();
    switch (opcode) {
      case 0: {
        const int32_t channel =
            dma.has_mesh() ? static_cast<int32_t>(dma.mesh().channel()) : 0;
        // Receive and send flags of channels 0, 1, 2 and 3.
        static constexpr int32_t kReceive[4] = {5, 6, 4, 3};
        static constexpr int32_t kSend[4] = {7, 8, 10, 9};
        Pipeline(kReceive[channel & 3]);
        plan_.banks = {0};
        if (dma.has_read()) {
          Side& read = sides_.emplace_back(dma.read(), 0, 1);
          read.uses.push_back(
              {MemoryKind::kNarrow, false, 1, 0, register_base, "read"});
          read.waits = Enabled(dma.read_sync_flags());
          if (const auto loop = ProducerLoop(dma.read(), 0)) {
            read.producers.push_back({*loop, TileFlag(kSend[channel & 3])});
          }
        }
        if (dma.has_write()) {
          // A mesh DMA that also sends passes on what it receives: its
          // receive is a side of its own.
          Side& write =
              sides_.emplace_back(dma.write(), 0, 1, dma.has_read() ? 1 : 0);
          write.uses.push_back(
              {MemoryKind::kNarrow, true, 1, 0, false, "write"});
          write.waits = Enabled(dma.write_sync_flags());
          if (const auto loop = ProducerLoop(dma.write(), 0)) {
            write.producers.push_back({*loop, TileFlag(kReceive[channel & 3])});
          }
        }
        BuildSteps();
        return;
      }
      case 1: {
        Pipeline(16);
        plan_.banks = {0};
        const isa::DmaInstructionField11Proto& ring = dma.to_ring();
        const bool channels = ring.has_infeed_part5();
        // Over virtual channels each pass reads one line from its address.
        const int64_t line =
            channels ? std::max<int64_t>(
                           {ring.infeed_part5().line_size(),
                            ring.infeed_part5().alternate_line_size(), 1})
                     : 1;
        Side& read = sides_.emplace_back(dma.read(), 0, line);
        if (channels) {
          read.uses.push_back({MemoryKind::kNarrow, false,
                               config().dma_types_1_3_kind_7 ? bytes : 1, 0,
                               register_base, "read"});
        } else {
          read.uses.push_back(
              {MemoryKind::kWide, false, 1, 0, register_base, "read"});
        }
        read.waits = Enabled(dma.read_sync_flags());
        if (const auto loop = ProducerLoop(dma.read(), 0)) {
          read.producers.push_back({*loop, TileFlag(16)});
        }
        if (channels) {
          const int32_t token = isa::VirtualChannelSendToken(dma);
          CounterSpec executors;
          executors.index = kTokenFlagA + token;
          const std::vector<int32_t> listed =
              ListedTiles(ring.infeed_part5().tile_enables());
          SignalListed(listed, executors);
          read.producers.push_back({read.walk.loops(), executors, true});
          if (const auto channel =
                  FirstChannel(ring.infeed_part5().virtual_channel_enables())) {
            // A line for each pass of its walk.
            read.lines = true;
            read.sends = true;
            plan_.sends = true;
            plan_.send_channel = kVirtualChannelMailbox + *channel;
            plan_.receivers = listed;
            if (!config().dma_types_1_3_kind_7) plan_.line_words = line;
          }
          if (ScalarCoreListed(ring.infeed_part5().tile_enables())) {
            read.producers.push_back({read.walk.loops(),
                                      GlobalCounter(kTokenCounterA + token),
                                      true});
          }
        } else {
          read.lines = true;
          read.sends = true;
          plan_.sends = true;
          plan_.send_channel = ring.ring_option();
          plan_.receivers = SetEntries(ring.infeed_part6().tile_enables(),
                                       geometry_.tiles + 1);
          AddToken(read, ring.ring_option(), ProducerLoop(dma.read(), 1));
        }
        BuildSteps();
        return;
      }
      case 2:
      case 3: {
        Pipeline(opcode == 2 ? 14 : 15);
        plan_.banks = {0};
        const isa::DmaInstructionField12Proto& ring = dma.from_ring();
        const bool rows = isa::RingReceiveIntoNarrow(ring);
        const std::optional<int32_t> channel =
            config().virtual_channels
                ? FirstChannel(ring.outfeed_part6().virtual_channel_enables())
                : std::nullopt;
        // Each pass of a receive into narrow memory lands one ring line at
        // its address, up to the next pass's address: the checker widens
        // its addresses once it knows the lines sent.
        const bool line_rows = rows && channel.has_value();
        Side& write = sides_.emplace_back(dma.write(), 0, 1);
        if (!rows) {
          write.uses.push_back({MemoryKind::kWide, true, 1, 0, false, "write"});
        } else {
          // Without a channel nothing says where the lines land.
          write.uses.push_back(
              {MemoryKind::kNarrow, true, 1, 0, !line_rows, "write"});
        }
        if (line_rows) {
          write.lines = true;
          write.skipped_before = std::max(ring.row_value_first(), 0);
          write.skipped_after = std::max(ring.row_value_second(), 0) +
                                std::max(ring.row_value_third(), 0);
          plan_.takes = true;
          plan_.take_channel = kVirtualChannelMailbox + *channel;
        }
        write.waits = Enabled(dma.write_sync_flags());
        if (const auto loop = ProducerLoop(dma.write(), 0)) {
          write.producers.push_back({*loop, TileFlag(opcode == 2 ? 14 : 15)});
        }
        if (!config().virtual_channels && !rows) {
          write.lines = true;
          plan_.takes = true;
          plan_.take_channel = opcode - 2;
        }
        // A receive into wide memory over virtual channels takes the lines
        // of the channel it names, its target count of them a row.
        const isa::OutfeedPart6Proto& sources = ring.outfeed_part6();
        if (!rows && channel.has_value() &&
            sources.target_mode() == isa::RANGE2_1 &&
            sources.target_count() > 0) {
          write.lines = true;
          write.lines_per_pass = sources.target_count();
          plan_.takes = true;
          plan_.take_channel = kVirtualChannelMailbox + *channel;
        }
        BuildSteps();
        if (line_rows) {
          const int64_t cap = ReceivedLineWidth(dma.write());
          for (AccessSpec& access : plan_.accesses) {
            if (access.write) access.line_cap = cap;
          }
        }
        return;
      }
      case 4: {
        Pipeline(13);
        const bool wide_form = dma.has_narrow_to_wide_wide_form();
        Banks(wide_form ? dma.narrow_to_wide_wide_form().bank_mask()
                        : dma.narrow_wide().bank_mask());
        Side& read = sides_.emplace_back(dma.read(), 0, 1);
        read.uses.push_back({MemoryKind::kNarrow, false,
                             config().byte_narrow_addressing ? bytes : 1, 0,
                             register_base, "read"});
        read.waits = Enabled(dma.read_sync_flags());
        Side& write = sides_.emplace_back(dma.write(), 0, RowsPerAccess(), 1);
        plan_.coupled = true;
        write.uses.push_back({MemoryKind::kWide, true, 1, 0, false, "write"});
        write.waits = Enabled(dma.write_sync_flags());
        if (const auto loop = ProducerLoop(dma.write(), 0)) {
          write.producers.push_back({*loop, TileFlag(13)});
        }
        BuildSteps();
        return;
      }
      case 5: {
        const bool to_nlu = dma.narrow_wide().wide_to_narrow_option();
        Pipeline(to_nlu ? 12 : 11);
        Banks(dma.narrow_wide().bank_mask());
        Side& read = sides_.emplace_back(dma.read(), 0, RowsPerAccess());
        read.uses.push_back(
            {MemoryKind::kWide, false, 1, 0, register_base, "read"});
        read.waits = Enabled(dma.read_sync_flags());
        Side& write = sides_.emplace_back(dma.write(), 0, 1, 1);
        plan_.coupled = true;
        write.uses.push_back(
            {to_nlu ? MemoryKind::kNonlinearUnit : MemoryKind::kNarrow, true, 1,
             0, false, "write"});
        write.waits = Enabled(dma.write_sync_flags());
        if (const auto loop = ProducerLoop(dma.write(), 0)) {
          write.producers.push_back({*loop, TileFlag(to_nlu ? 12 : 11)});
        }
        BuildSteps();
        return;
      }
      case 6: {
        Pipeline(20);
        plan_.banks = {0};
        const isa::DmaInstructionField14Proto& copy = dma.narrow_to_narrow();
        const bool indexed = copy.index_mode() != isa::RANGE4_0;
        Side& read = sides_.emplace_back(
            dma.read(), 0, std::max(copy.input_bytes_per_iteration(), 1));
        if (!copy.fill()) {
          read.uses.push_back({MemoryKind::kNarrow, false, bytes, 0,
                               register_base || indexed, "read"});
        }
        read.waits = Enabled(dma.read_sync_flags());
        if (const auto loop = ProducerLoop(dma.read(), 0)) {
          read.producers.push_back({*loop, TileFlag(19)});
        }
        Side& write = sides_.emplace_back(
            dma.write(), 0, std::max(copy.output_bytes_per_iteration(), 1), 1);
        plan_.coupled = true;
        // A copy onto its own source puts back what it took: no reader can
        // tell its write from the value before, but a write landing between
        // its read and its write would be undone, so it counts as a read.
        const bool onto_itself = !copy.fill() && !indexed && !register_base &&
                                 copy.input_bytes_per_iteration() ==
                                     copy.output_bytes_per_iteration() &&
                                 SameWalk(dma.read(), dma.write());
        write.uses.push_back({MemoryKind::kNarrow, !onto_itself, bytes, 0,
                              register_base && copy.fill(), "write"});
        write.waits = Enabled(dma.write_sync_flags());
        if (const auto loop = ProducerLoop(dma.write(), 0)) {
          write.producers.push_back({*loop, TileFlag(20)});
        }
        BuildSteps();
        if (indexed) {
          AccessSpec registers;
          registers.memory = MemoryKind::kTileRegisters;
          registers.last_step = std::max<int32_t>(
              static_cast<int32_t>(plan_.steps.size()) - 1, 0);
          AddressRanges indexes;
          for (uint32_t r : {copy.index_register_a(), copy.index_register_b(),
                             copy.index_register_c()}) {
            AddRange({r, int64_t{r} + 1}, indexes);
          }
          registers.ranges.assign(indexes.begin(), indexes.end());
          registers.stream = "index registers";
          plan_.accesses.push_back(std::move(registers));
        }
        return;
      }
      default:
        return;
    }
  }

  int64_t RowsPerAccess() const {
    const isa::DmaInstructionProto& dma = instruction_.dma();
    if (dma.has_narrow_wide() && dma.narrow_wide().rows_per_access() > 1) {
      return dma.narrow_wide().rows_per_access();
    }
    return 1;
  }

  // Whether any loop of the traversal moves its address.
  static bool ComputesAddress(const isa::TtuConfigProto& traversal) {
    for (const isa::TtuLoopProto& loop : traversal.loops()) {
      if (loop.computes_address() && loop.limit() > 0) return true;
    }
    return false;
  }

  // The narrow words one pass of a ring receive writes: the smallest
  // stride of its address loops, or a whole line when it makes one pass.
  int64_t ReceivedLineWidth(const isa::TtuConfigProto& write) const {
    int64_t width = std::max<int64_t>(geometry_.line_bytes / NarrowBytes(), 1);
    for (const isa::TtuLoopProto& loop : write.loops()) {
      if (loop.computes_address() && loop.limit() > 0 && loop.step() > 0) {
        width = std::min<int64_t>(width, loop.step());
      }
    }
    return width;
  }

  // The first virtual channel a list of enables names.
  static std::optional<int32_t> FirstChannel(
      const google::protobuf::RepeatedField<bool>& enables) {
    for (int32_t c = 0; c < enables.size(); ++c) {
      if (enables[c]) return c;
    }
    return std::nullopt;
  }

  static std::vector<const isa::SyncFlagConfigProto*> Enabled(
      const google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>&
          list) {
    std::vector<const isa::SyncFlagConfigProto*> enabled;
    for (const isa::SyncFlagConfigProto& config : list) {
      if (config.enabled()) enabled.push_back(&config);
    }
    return enabled;
  }

  std::vector<int32_t> ListedTiles(
      const google::protobuf::RepeatedField<bool>& list) const {
    return SetEntries(list,
                      std::min<int32_t>(geometry_.tiles, list.size() - 1));
  }
  // Aims `counter` at the flag of each listed tile; with none listed it
  // stays the flag of the tile the instruction runs on.
  void SignalListed(const std::vector<int32_t>& listed, CounterSpec& counter) {
    if (listed.empty()) return;
    counter.listed_tiles = true;
    plan_.signalled_tiles = listed;
  }
  bool ScalarCoreListed(
      const google::protobuf::RepeatedField<bool>& list) const {
    return !list.empty() && list[list.size() - 1];
  }

  // A ring send's tokens: one per pass of its token producer, one at its
  // end without one; every tile's token flag and the token's counter.
  void AddToken(Side& side, int32_t which, std::optional<int> loop) {
    CounterSpec flag;
    flag.index = kTokenFlagA + which;
    flag.every_tile = true;
    const int at = loop.value_or(side.walk.loops());
    side.producers.push_back({at, flag, !loop.has_value()});
    side.producers.push_back(
        {at, GlobalCounter(kTokenCounterA + which), !loop.has_value()});
  }

  void Watcher() {
    const isa::SyncWatcherProto& watcher = instruction_.sync_watcher();
    plan_.unit = UnitKind::kHostQueue;
    plan_.queue = watcher.queue();
    const bool parameters = watcher.queue() == isa::RANGE2_0;
    Side& side = sides_.emplace_back(watcher.traversal(), 0, 1);
    side.uses.push_back({parameters ? MemoryKind::kParameterMemory
                                    : MemoryKind::kActivationMemory,
                         true, 1,
                         parameters ? config().parameter_memory_rows
                                    : config().activation_memory_rows,
                         false, "host rows"});
    side.waits = Enabled(watcher.watch_sync_flags());
    if (const auto loop = LastProducerLoop(watcher.traversal())) {
      side.producers.push_back(
          {*loop,
           GlobalCounter(
               tiles::MovePathForInstruction(instruction_).global_counter())});
    }
    BuildSteps();
  }

  void Infeed() {
    const isa::InfeedProto& infeed = instruction_.infeed();
    plan_.unit = UnitKind::kInfeeds;
    Side& side = sides_.emplace_back(infeed.traversal(), 0, 1);
    int64_t row_bytes = 0;
    switch (infeed.infeed_type().type_case()) {
      case isa::InfeedTypeProto::kWideMemory:
        side.uses.push_back({MemoryKind::kParameterMemory, false, 1,
                             config().parameter_memory_rows, false, "rows"});
        row_bytes = geometry_.parameter_row_bytes;
        break;
      case isa::InfeedTypeProto::kNarrowMemory:
        side.uses.push_back({MemoryKind::kActivationMemory, false, 1,
                             config().activation_memory_rows, false, "rows"});
        row_bytes = geometry_.activation_row_bytes;
        break;
      case isa::InfeedTypeProto::kScalarMemory:
        side.uses.push_back({MemoryKind::kScalarMemory, false, 1,
                             config().scalar_memory_rows, false, "rows"});
        row_bytes = geometry_.scalar_row_bytes;
        break;
      default:
        break;
    }
    side.waits = Enabled(infeed.sync_flag_configs());
    if (const auto loop = LastProducerLoop(infeed.traversal())) {
      side.producers.push_back(
          {*loop,
           GlobalCounter(
               tiles::MovePathForInstruction(instruction_).global_counter())});
    }
    if (infeed.has_channel_targets()) {
      CounterSpec executors;
      executors.index = kTokenFlagA;
      const std::vector<int32_t> listed =
          ListedTiles(infeed.channel_targets().tile_enables());
      SignalListed(listed, executors);
      side.producers.push_back({side.walk.loops(), executors, true});
      if (ScalarCoreListed(infeed.channel_targets().tile_enables())) {
        side.producers.push_back(
            {side.walk.loops(), GlobalCounter(kTokenCounterA), true});
      }
      if (const auto channel = FirstChannel(
              infeed.channel_targets().virtual_channel_enables())) {
        if (row_bytes > 0 && infeed.channel_targets().line_size() > 0) {
          // Parameter rows go out packed into lines of the encoded size.
          side.row_bytes = row_bytes;
          side.feed_line_bytes = int64_t{infeed.channel_targets().line_size()} *
                                 std::max(config().narrow_memory_row_bytes, 1);
        } else {
          side.deliveries = true;
        }
        side.sends = true;
        plan_.sends = true;
        plan_.send_channel = kVirtualChannelMailbox + *channel;
        plan_.receivers = listed;
      }
    } else if (infeed.has_valid_line_size() && row_bytes > 0 &&
               !config().virtual_channels) {
      side.sends = true;
      side.row_bytes = row_bytes;
      side.feed_line_bytes =
          int64_t{infeed.valid_line_size()} * geometry_.line_unit;
      plan_.sends = true;
      plan_.send_channel = infeed.ring_flag();
      plan_.receivers =
          SetEntries(infeed.ring_targets().tile_enables(), geometry_.tiles + 1);
    }
    BuildSteps();
  }

  // A feed whose walk computes no address streams its rows (to the host)
  // rather than walking a buffer, however few they are: the host road's
  // row loop is one of them even when it runs once. A walk that stays at
  // a base address of its own walks a buffer of one row.
  static bool Addressed(const isa::TtuConfigProto& traversal) {
    for (const isa::TtuLoopProto& loop : traversal.loops()) {
      if (loop.computes_address()) return true;
    }
    if (traversal.base_address() == 0) return false;
    for (const isa::TtuLoopProto& loop : traversal.loops()) {
      if (loop.limit() != 0) return false;
    }
    return true;
  }

  void Outfeed() {
    const isa::OutfeedProto& outfeed = instruction_.outfeed();
    plan_.unit = UnitKind::kOutfeeds;
    Side& side = sides_.emplace_back(outfeed.traversal(), 0, 1);
    int64_t row_bytes = 0;
    const bool addressed = Addressed(outfeed.traversal());
    switch (outfeed.outfeed_type().type_case()) {
      case isa::OutfeedField7Proto::kFirstType:
        if (addressed) {
          side.uses.push_back({MemoryKind::kScalarMemory, true, 1,
                               config().scalar_memory_rows, false, "rows"});
        }
        row_bytes = geometry_.scalar_row_bytes;
        break;
      case isa::OutfeedField7Proto::kSecondType:
        if (addressed) {
          side.uses.push_back({MemoryKind::kActivationMemory, true, 1,
                               config().activation_memory_rows, false, "rows"});
        }
        row_bytes = geometry_.activation_row_bytes;
        break;
      default:
        break;
    }
    side.waits = Enabled(outfeed.sync_flag_configs());
    if (const auto loop = LastProducerLoop(outfeed.traversal())) {
      side.producers.push_back(
          {*loop,
           GlobalCounter(
               tiles::MovePathForInstruction(instruction_).global_counter())});
    }
    if (outfeed.targets_case() == isa::OutfeedProto::kValidLineSize &&
        row_bytes > 0 && !config().virtual_channels) {
      side.row_bytes = row_bytes;
      side.feed_line_bytes =
          int64_t{outfeed.valid_line_size()} * geometry_.line_unit;
      plan_.takes = true;
      plan_.take_channel = -1;
    }
    BuildSteps();
  }

  void Fence() {
    const isa::SyncFlagOperationProto& fence =
        instruction_.sync_flag_operation();
    plan_.unit = UnitKind::kTileSequencer;
    Tiles();
    plan_.banks = {0};
    plan_.steps.emplace_back();
    StepSpec& step = plan_.steps.back();
    for (int32_t t = 0; t < fence.token_flags_size() && t < 2; ++t) {
      if (!fence.token_flags(t)) continue;
      CounterSpec flag;
      flag.index = kTokenFlagA + t;
      step.waits.push_back(
          {flag, static_cast<uint32_t>(fence.token_flag_value()) & TileMask()});
    }
    plan_.drains = true;
    for (int32_t p = 0; p < fence.pipeline_mask_size(); ++p) {
      if (fence.pipeline_mask(p)) plan_.drain.pipelines.push_back(p);
    }
    const int32_t banks = std::max(config().threads_per_tile, 1);
    if (banks > 1) {
      plan_.drain.banks = SetEntries(fence.pipeline_bank_mask(), banks);
    }
    std::vector<int32_t> flag_banks = {0};
    if (banks > 1) flag_banks = SetEntries(fence.flag_bank_mask(), banks);
    const uint32_t value =
        static_cast<uint32_t>(fence.flag_value()) & TileMask();
    for (int32_t f = 0; f < fence.flag_mask_size(); ++f) {
      if (!fence.flag_mask(f)) continue;
      for (int32_t bank : IsBanked(f) ? flag_banks : std::vector<int32_t>{0}) {
        CounterSpec flag;
        flag.index = f;
        flag.bank = bank;
        plan_.resets.push_back({flag, value});
      }
    }
    for (int32_t t = 0; t < 2; ++t) {
      if (!(t == 0 ? fence.increment_global_token_a()
                   : fence.increment_global_token_b())) {
        continue;
      }
      CounterSpec flag;
      flag.index = kTokenFlagA + t;
      flag.every_tile = true;
      step.signals.push_back({flag, 1});
      step.signals.push_back({GlobalCounter(kTokenCounterA + t), 1});
    }
  }

  void GlobalToken() {
    const isa::GlobalSyncTokenProto& token = instruction_.global_sync_token();
    plan_.unit = UnitKind::kScalarCore;
    plan_.steps.emplace_back();
    StepSpec& step = plan_.steps.back();
    for (const isa::GlobalSyncTokenField6Proto& condition :
         token.counter_conditions()) {
      if (condition.counter() < 0 ||
          condition.counter() >= config().global_sync_counter_count) {
        continue;
      }
      step.waits.push_back(
          {GlobalCounter(condition.counter()),
           static_cast<uint32_t>(condition.value()) & GlobalMask()});
    }
    for (int32_t c = 0; c < token.counter_reset_mask_size(); ++c) {
      if (!token.counter_reset_mask(c)) continue;
      plan_.resets.push_back(
          {GlobalCounter(c),
           static_cast<uint32_t>(token.counter_reset_value()) & GlobalMask()});
    }
    for (int32_t t = 0; t < 2; ++t) {
      if (!(t == 0 ? token.increment_global_token_a()
                   : token.increment_global_token_b())) {
        continue;
      }
      CounterSpec flag;
      flag.index = kTokenFlagA + t;
      flag.every_tile = true;
      step.signals.push_back({flag, 1});
      step.signals.push_back({GlobalCounter(kTokenCounterA + t), 1});
    }
    const int32_t listed = std::min(
        {token.tile_mask_a_size(), token.tile_mask_b_size(), geometry_.tiles});
    for (int32_t t = 0; t < listed; ++t) {
      if (token.tile_mask_a(t) && token.tile_mask_b(t)) {
        plan_.barrier_tiles.push_back(t);
      }
    }
  }

  void TileRegisters() {
    const isa::TileRegisterAccessProto& access =
        instruction_.tile_register_access();
    Sequencer(access.bank_enables());
    plan_.steps.emplace_back();
    AccessSpec registers;
    registers.memory = MemoryKind::kTileRegisters;
    registers.write = access.direction() == isa::RANGE2_0;
    registers.ranges.push_back(
        {access.first_register(),
         int64_t{access.first_register()} +
             std::max<int64_t>(access.register_count(), 1)});
    registers.stream = "registers";
    plan_.accesses.push_back(registers);
    if (access.direction() != isa::RANGE2_0 && !access.trace_registers()) {
      AccessSpec memory;
      memory.memory = MemoryKind::kNarrow;
      memory.write = true;
      const int64_t word = access.memory_address() / NarrowBytes();
      memory.ranges.push_back(
          {word, word + std::max<int64_t>(access.register_count(), 1)});
      memory.stream = "registers";
      plan_.accesses.push_back(memory);
    }
  }

  void Bundle() {
    const isa::ScalarBundleProto& bundle = instruction_.scalar_bundle();
    plan_.unit = UnitKind::kScalarCore;
    if (bundle.has_load()) {
      const isa::LoadSlotProto& load = bundle.load();
      if (load.opcode() == isa::LOAD_ABSOLUTE) {
        ScalarWord(false, load.absolute_address());
      } else if (load.opcode() == isa::LOAD_INDIRECT ||
                 load.opcode() == isa::LOAD_POST_INCREMENT) {
        ScalarWord(false, std::nullopt);
      }
    }
    if (bundle.has_store()) {
      const isa::StoreSlotProto& store = bundle.store();
      if (store.opcode() == isa::STORE_ABSOLUTE) {
        ScalarWord(true, store.absolute_address());
      } else if (store.opcode() == isa::STORE_INDIRECT ||
                 store.opcode() == isa::STORE_POST_INCREMENT) {
        ScalarWord(true, std::nullopt);
      }
    }
  }

  void ScalarWord(bool write, std::optional<int64_t> word) {
    if (plan_.steps.empty()) plan_.steps.emplace_back();
    AccessSpec access;
    access.memory = MemoryKind::kScalarMemory;
    access.write = write;
    if (word.has_value()) {
      access.ranges.push_back({*word, *word + 1});
    } else {
      access.ranges.push_back(geometry_.Whole(MemoryKind::kScalarMemory));
    }
    access.stream = write ? "store" : "load";
    plan_.accesses.push_back(std::move(access));
  }

  // The steps of a movement from its sides: every pass start of a loop
  // that a wait or a producer names is a point of the instruction's
  // progress, as a share of its stream. The sides of a copy share their
  // points; the sides of a mesh pass-on each have their own. A copy whose
  // sides both cut their walks into the same number of passes meets pass
  // by pass instead: its read and write walks block the same loop, whose
  // passes need not be equal shares (a last channel block that reads
  // fewer bytes still writes its rows).
  void BuildSteps() {
    const std::optional<int64_t> passes = CommonPasses();
    for (int32_t group = 0; group < 2; ++group) {
      std::vector<Fraction> points = {{0, 1}};
      std::vector<size_t> runs = {0};
      bool any = false;
      for (const Side& side : sides_) {
        if (side.group == group) any = true;
        if (side.group != group && !plan_.coupled) continue;
        const int64_t n = side.walk.iterations();
        if (n <= 0) continue;
        if (passes.has_value()) continue;
        runs.push_back(points.size());
        const int64_t lead = LeadingWindowRows(side);
        for (int64_t start : CutStartsOf(side)) {
          points.push_back({start + lead, n + lead});
        }
      }
      if (!any) continue;
      if (passes.has_value()) {
        points.clear();
        runs = {0};
        for (int64_t k = 0; k < *passes; ++k) points.push_back({k, *passes});
      }
      SortPoints(points, runs);
      // Points at or past the end start no step.
      while (points.size() > 1 && !Less(points.back(), Fraction{1, 1})) {
        points.pop_back();
      }
      std::vector<StepSpec>& steps = StepsOf(group);
      steps.assign(points.size(), StepSpec());
      points.push_back({1, 1});
      for (const Side& side : sides_) {
        if (side.group != group) continue;
        const int64_t n = side.walk.iterations();
        const Cuts cuts = passes.has_value()
                              ? PassCuts(side, n)
                              : ShareCuts(points, n, LeadingWindowRows(side));
        PlaceWaits(side, n, steps, cuts);
        PlaceSignals(side, n, steps, cuts);
        PlaceAccesses(side, n, cuts);
        PlaceLines(side, n, steps, cuts);
      }
    }
  }

  // Where a side's steps begin among its iterations: step s holds
  // iterations [begins[s], ends[s + 1]), an iteration that straddles a
  // cut counting on both sides of it; both lists end with the walk's end.
  struct Cuts {
    std::vector<int64_t> begins;
    std::vector<int64_t> ends;
    // A side without iterations finds its step among the points instead.
    const std::vector<Fraction>* points = nullptr;
    int64_t n = 0;
    // The step whose beginning is the first at or past `iteration`.
    int32_t step_at(int64_t iteration) const {
      if (points != nullptr) {
        const auto it = std::lower_bound(points->begin(), points->end(),
                                         Fraction{iteration, n}, Less);
        return static_cast<int32_t>(it - points->begin());
      }
      // A point at or past iteration i / n is one whose floor of n times
      // it is at or past i: the begins, without comparing fractions.
      const auto it = std::lower_bound(begins.begin(), begins.end(), iteration);
      return static_cast<int32_t>(it - begins.begin());
    }
    // `step_at` for rising iterations: `from` holds the answer to the
    // last, so only the begins past it are searched, nearest first (a
    // side's passes mostly land a step or two apart).
    int32_t step_from(int64_t iteration, int32_t& from) const {
      if (points != nullptr) return from = step_at(iteration);
      const size_t size = begins.size();
      size_t lo = static_cast<size_t>(from);
      size_t hi = lo;
      for (size_t reach = 1; hi < size && begins[hi] < iteration; reach *= 2) {
        lo = hi + 1;
        hi = std::min(size, lo + reach);
      }
      const auto it =
          std::lower_bound(begins.begin() + lo, begins.begin() + hi, iteration);
      from = static_cast<int32_t>(it - begins.begin());
      return from;
    }
  };

  // A copy's write whose window takes the first rows of what it moves
  // (the rows its destination drops, ahead of its walk's): the rows of a
  // single run of the window, which the copy's progress counts before the
  // walk's; 0 for any other side.
  int64_t LeadingWindowRows(const Side& side) const {
    if (!plan_.coupled || side.group != 1 || side.uses.empty() ||
        !side.ttu->has_outer_rows() || side.walk.iterations() <= 0) {
      return 0;
    }
    const isa::TtuConfigPart12Proto& window = side.ttu->outer_rows();
    const int run_loop = std::clamp(
        static_cast<int>(window.outer_loop_index()) + 1, 0, side.walk.loops());
    if (side.walk.PassStarts(run_loop).size() > 1) return 0;
    return int64_t{window.outer_row_count_minus_one()} + 1;
  }

  // The cuts of a side among the shares `points`; a side with `lead`
  // leading window rows takes its walk's iterations after them.
  static Cuts ShareCuts(const std::vector<Fraction>& points, int64_t n,
                        int64_t lead = 0) {
    Cuts cuts;
    cuts.begins.reserve(points.size());
    cuts.ends.reserve(points.size());
    const int64_t total = n + lead;
    for (const Fraction& point : points) {
      if (n > 0 && point.n == total && point.p >= lead) {
        // A share of this side's own iterations: no division.
        cuts.begins.push_back(point.p - lead);
        cuts.ends.push_back(point.p - lead);
        continue;
      }
      cuts.begins.push_back(
          n <= 0 ? 0 : std::max<int64_t>(FloorTimes(point, total) - lead, 0));
      cuts.ends.push_back(
          n <= 0 ? 0 : std::max<int64_t>(CeilTimes(point, total) - lead, 0));
    }
    if (n <= 0) {
      cuts.points = &points;
      cuts.n = n;
    }
    return cuts;
  }

  Cuts PassCuts(const Side& side, int64_t n) {
    Cuts cuts;
    cuts.begins = CutStartsOf(side);
    cuts.begins.push_back(n);
    cuts.ends = cuts.begins;
    return cuts;
  }

  // The sorted, distinct pass starts of the loops a side cuts at.
  std::vector<int64_t> CutStarts(const Side& side) const {
    std::vector<int64_t> starts;
    const int64_t iterations = side.walk.iterations();
    for (int loop : CutLoops(side)) {
      // Each loop's starts rise: merged with those of the loops before.
      const size_t merged = starts.size();
      for (int64_t start : side.walk.PassStarts(loop)) {
        if (start < iterations) starts.push_back(start);
      }
      std::inplace_merge(starts.begin(), starts.begin() + merged, starts.end());
    }
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
  }

  // CutStarts of one of `sides_`, made once: a copy's steps ask for each
  // side's up to three times.
  const std::vector<int64_t>& CutStartsOf(const Side& side) {
    const size_t k = static_cast<size_t>(&side - sides_.data());
    if (cut_starts_.size() < sides_.size()) cut_starts_.resize(sides_.size());
    std::optional<std::vector<int64_t>>& starts = cut_starts_[k];
    if (!starts.has_value()) starts = CutStarts(side);
    return *starts;
  }

  // The passes both sides of a copy cut their walks into, when they cut
  // them into as many, more than one, each side at passes of a single
  // loop level.
  std::optional<int64_t> CommonPasses() {
    if (!plan_.coupled || sides_.size() != 2) return std::nullopt;
    std::optional<int64_t> passes;
    for (const Side& side : sides_) {
      if (side.walk.iterations() <= 0) return std::nullopt;
      const std::vector<int> loops = CutLoops(side);
      if (loops.size() != 1) return std::nullopt;
      const int64_t count = static_cast<int64_t>(CutStartsOf(side).size());
      if (count < 2 || (passes.has_value() && *passes != count)) {
        return std::nullopt;
      }
      passes = count;
    }
    return passes;
  }

  // A tensor operation's steps. Its main loops drive every stream, passes
  // matched from the outside in: a stream's pass k at some level is taken
  // with the main loops' pass k at the level with as many passes (the
  // lowering shapes an instruction's operands alike above the loop it
  // synchronises at, whatever their loops below). A stream that signals is
  // matched at its producer's loop, at the main loop of that index when no
  // level has its count, its passes beyond the main loop's coming with the
  // last; any other at the finest loop the main waits at, by share of its
  // iterations when no level of it has that count.
  void BuildMainAlignedSteps() {
    const Side& main = sides_.front();
    const int64_t total = std::max<int64_t>(main.walk.iterations(), 1);
    const int main_loops = main.walk.loops();
    // Where a main loop's passes start ({0} when it has none).
    const std::vector<int64_t> no_passes = {0};
    auto main_starts = [&](int loop) -> const std::vector<int64_t>& {
      if (!main.walk.active()) return no_passes;
      const std::vector<int64_t>& starts =
          main.walk.PassStarts(std::clamp(loop, 0, main_loops));
      return starts.empty() ? no_passes : starts;
    };
    auto main_level_with = [&](int64_t passes, int preferred) {
      if (main_starts(preferred).size() == static_cast<size_t>(passes)) {
        return preferred;
      }
      for (int level = main_loops; level >= 0; --level) {
        if (main_starts(level).size() == static_cast<size_t>(passes)) {
          return level;
        }
      }
      return -1;
    };
    int wait_level = main_loops;
    for (const isa::SyncFlagConfigProto* config : main.waits) {
      wait_level =
          std::min<int>(wait_level, static_cast<int>(config->loop_index()));
    }
    // Per stream: its level, the main level it is matched with (-1: by
    // share of its iterations).
    struct Match {
      int level = 0;
      int main_level = -1;
      // A stream read once per main iteration: each iteration's read feeds
      // that iteration's result, so it is done by the end of the step
      // holding the iteration, though only the waits hold it back.
      bool per_iteration = false;
    };
    std::vector<Match> matches(sides_.size());
    std::vector<int64_t> points = {0};
    for (const isa::SyncFlagConfigProto* config : main.waits) {
      for (int64_t at : main_starts(static_cast<int>(config->loop_index()))) {
        points.push_back(at);
      }
    }
    for (size_t i = 1; i < sides_.size(); ++i) {
      const Side& side = sides_[i];
      Match& match = matches[i];
      const int loops = side.walk.loops();
      if (!side.producers.empty()) {
        match.level = std::clamp(side.producers.front().loop, 0, loops);
        const int64_t passes =
            static_cast<int64_t>(side.walk.PassStarts(match.level).size());
        match.main_level = main_level_with(passes, match.level);
        if (match.main_level < 0) match.main_level = match.level;
        for (int64_t at : main_starts(match.main_level)) points.push_back(at);
        continue;
      }
      match.per_iteration =
          side.walk.iterations() == total &&
          std::none_of(side.uses.begin(), side.uses.end(),
                       [](const Use& use) { return use.write || use.whole; });
      const int64_t passes =
          static_cast<int64_t>(main_starts(wait_level).size());
      match.main_level = wait_level;
      match.level = -1;
      for (int level = loops; level >= 0; --level) {
        if (static_cast<int64_t>(side.walk.PassStarts(level).size()) ==
            passes) {
          match.level = level;
          break;
        }
      }
    }
    // Where the main operation's waits hold its streams back.
    std::vector<int64_t> gates = {0};
    for (const isa::SyncFlagConfigProto* config : main.waits) {
      for (int64_t at : main_starts(static_cast<int>(config->loop_index()))) {
        gates.push_back(at);
      }
    }
    std::sort(gates.begin(), gates.end());
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    while (points.size() > 1 && points.back() >= total) points.pop_back();
    const int32_t steps = static_cast<int32_t>(points.size());
    plan_.steps.assign(steps, StepSpec());
    // The step holding main iteration `at`.
    const auto step_of = [&points](int64_t at) {
      return static_cast<int32_t>(
          std::upper_bound(points.begin(), points.end(), at) - points.begin() -
          1);
    };
    for (const isa::SyncFlagConfigProto* config : main.waits) {
      const std::optional<CounterSpec> counter = ConditionCounter(*config);
      if (!counter.has_value()) continue;
      const uint32_t mask = counter->global ? GlobalMask() : TileMask();
      const std::vector<int64_t>& starts =
          main_starts(static_cast<int>(config->loop_index()));
      for (size_t k = 0; k < starts.size(); ++k) {
        plan_.steps[step_of(starts[k])].waits.push_back(
            {*counter, (static_cast<uint32_t>(config->initial_value()) +
                        config->increment() * static_cast<uint32_t>(k)) &
                           mask});
      }
    }
    for (size_t i = 1; i < sides_.size(); ++i) {
      const Side& side = sides_[i];
      const Match& match = matches[i];
      const int64_t n = side.walk.iterations();
      if (n <= 0) continue;
      // Stretches of the stream and the steps they run in.
      struct Stretch {
        int64_t first, last;
        int32_t first_step, last_step;
      };
      std::vector<Stretch> stretches;
      if (match.per_iteration) {
        for (int32_t s = 0; s < steps; ++s) {
          const int64_t gate =
              *(std::upper_bound(gates.begin(), gates.end(), points[s]) - 1);
          stretches.push_back(
              {points[s], s + 1 < steps ? points[s + 1] : n, step_of(gate), s});
        }
      } else if (match.level >= 0) {
        const std::vector<int64_t>& passes = side.walk.PassStarts(match.level);
        const std::vector<int64_t>& mains = main_starts(match.main_level);
        // A stream of the main operation's iterations that makes a whole
        // number of passes in each pass of the main loop it is matched
        // with (its loops merged apart from the main ones) keeps pace with
        // the main operation iteration by iteration.
        const bool by_share = n == total && !mains.empty() &&
                              passes.size() > mains.size() &&
                              passes.size() % mains.size() == 0;
        for (size_t k = 0; k < passes.size(); ++k) {
          Stretch stretch{passes[k], k + 1 < passes.size() ? passes[k + 1] : n,
                          steps - 1, steps - 1};
          if (by_share) {
            stretch.first_step = step_of(static_cast<int64_t>(
                static_cast<__int128>(stretch.first) * total / n));
            stretch.last_step = step_of(std::max<int64_t>(
                static_cast<int64_t>(
                    (static_cast<__int128>(stretch.last) * total + n - 1) / n) -
                    1,
                0));
          } else if (k < mains.size()) {
            stretch.first_step = step_of(mains[k]);
            stretch.last_step =
                step_of((k + 1 < mains.size() ? mains[k + 1] : total) - 1);
          }
          stretches.push_back(stretch);
        }
      } else {
        for (int32_t s = 0; s < steps; ++s) {
          const int64_t end = s + 1 < steps ? points[s + 1] : total;
          stretches.push_back(
              {static_cast<int64_t>(static_cast<__int128>(points[s]) * n /
                                    total),
               static_cast<int64_t>(
                   (static_cast<__int128>(end) * n + total - 1) / total),
               s, s});
        }
      }
      // Kept between stretches, which mostly touch alike.
      AddressRanges raw;
      for (const Stretch& stretch : stretches) {
        for (const Producer& producer : side.producers) {
          plan_.steps[stretch.last_step].signals.push_back(
              {producer.counter, 1});
        }
        for (const Use& use : side.uses) {
          if (use.whole) continue;
          raw.clear();
          side.walk.Footprint(stretch.first, stretch.last, raw);
          AddressRanges& ranges = Normalized(raw, use);
          if (ranges.empty()) continue;
          plan_.accesses.push_back(AccessSpec{use.memory,
                                              use.write,
                                              0,
                                              stretch.first_step,
                                              stretch.last_step,
                                              {ranges.begin(), ranges.end()},
                                              use.name});
        }
      }
      for (const Use& use : side.uses) {
        if (use.whole) WholeAccess(use.memory, use.write, use.name);
      }
    }
  }

  std::vector<int> CutLoops(const Side& side) const {
    std::vector<int> loops;
    const int n = side.walk.loops();
    for (const isa::SyncFlagConfigProto* config : side.waits) {
      loops.push_back(std::min<int>(static_cast<int>(config->loop_index()), n));
    }
    for (const Producer& producer : side.producers) {
      loops.push_back(std::clamp(producer.loop, 0, n));
    }
    if (side.ttu->has_outer_rows() && (side.lines || !side.uses.empty())) {
      loops.push_back(std::clamp(
          static_cast<int>(side.ttu->outer_rows().outer_loop_index()) + 1, 0,
          n));
    }
    std::sort(loops.begin(), loops.end());
    loops.erase(std::unique(loops.begin(), loops.end()), loops.end());
    return loops;
  }

  void PlaceWaits(const Side& side, int64_t n, std::vector<StepSpec>& steps,
                  const Cuts& cuts) {
    for (const isa::SyncFlagConfigProto* config : side.waits) {
      const std::optional<CounterSpec> counter = ConditionCounter(*config);
      if (!counter.has_value()) continue;
      const uint32_t mask = counter->global ? GlobalMask() : TileMask();
      const uint32_t first = static_cast<uint32_t>(config->initial_value());
      const uint32_t increment = config->increment();
      if (n <= 0) {
        steps.front().waits.push_back({*counter, first & mask});
        continue;
      }
      const int loop = std::min<int>(static_cast<int>(config->loop_index()),
                                     side.walk.loops());
      const std::vector<int64_t>& starts = side.walk.PassStarts(loop);
      int32_t from = 0;
      for (size_t k = 0; k < starts.size(); ++k) {
        const int32_t step = cuts.step_from(starts[k], from);
        if (step >= static_cast<int32_t>(steps.size())) continue;
        steps[step].waits.push_back(
            {*counter, (first + increment * static_cast<uint32_t>(k)) & mask});
      }
    }
  }

  void PlaceSignals(const Side& side, int64_t n, std::vector<StepSpec>& steps,
                    const Cuts& cuts) {
    const int32_t last = static_cast<int32_t>(steps.size()) - 1;
    for (const Producer& producer : side.producers) {
      if (producer.once_at_end || n <= 0) {
        steps[last].signals.push_back({producer.counter, 1});
        continue;
      }
      const int loop = std::clamp(producer.loop, 0, side.walk.loops());
      const std::vector<int64_t>& starts = side.walk.PassStarts(loop);
      int32_t from = 0;
      for (size_t k = 0; k < starts.size(); ++k) {
        const int64_t end = k + 1 < starts.size() ? starts[k + 1] : n;
        const int32_t step = cuts.step_from(end, from) - 1;
        steps[std::clamp(step, 0, last)].signals.push_back(
            {producer.counter, 1});
      }
    }
  }

  // The iterations at the start of a copy's read whose data all goes into
  // its write's leading window: dropped, they feed nothing, and what
  // overwrites them under the read changes nothing anyone takes.
  int64_t DroppedReadIterations(const Side& side, int64_t n) const {
    if (!plan_.coupled || side.group != 0 || n <= 0) return 0;
    for (const Side& other : sides_) {
      if (other.group != 1) continue;
      const int64_t lead = LeadingWindowRows(other);
      if (lead <= 0) continue;
      return static_cast<int64_t>(static_cast<__int128>(n) * lead /
                                  (other.walk.iterations() + lead));
    }
    return 0;
  }

  void PlaceAccesses(const Side& side, int64_t n, const Cuts& cuts) {
    if (side.uses.empty()) return;
    const int32_t steps = static_cast<int32_t>(StepsOf(side.group).size());
    const int64_t dropped = DroppedReadIterations(side, n);
    for (const Use& use : side.uses) {
      if (use.whole) {
        WholeAccess(use.memory, use.write, use.name, side.group);
        continue;
      }
      if (n <= 0) continue;
      // Mostly an access a step; grown by half again at least, as each of
      // a side's streams and each side adds its own.
      if (plan_.accesses.capacity() < plan_.accesses.size() + steps) {
        plan_.accesses.reserve(std::max(plan_.accesses.size() + steps,
                                        plan_.accesses.capacity() * 3 / 2));
      }
      // Kept between steps, which mostly touch alike.
      AddressRanges raw;
      for (int32_t s = 0; s < steps; ++s) {
        const int64_t lo = std::max(cuts.begins[s], dropped);
        const int64_t hi = cuts.ends[s + 1];
        raw.clear();
        if (lo < hi) side.walk.Footprint(lo, hi, raw);
        AddWindowRows(side, lo, hi, raw);
        AddressRanges& ranges = Normalized(raw, use);
        if (ranges.empty()) continue;
        plan_.accesses.push_back(AccessSpec{use.memory,
                                            use.write,
                                            side.group,
                                            s,
                                            s,
                                            {ranges.begin(), ranges.end()},
                                            use.name});
      }
    }
  }

  // The outer-row window's rows of the window runs that start among
  // iterations [lo, hi): run r places its rows r strides into the window,
  // wrapping at the window's last row.
  void AddWindowRows(const Side& side, int64_t lo, int64_t hi,
                     AddressRanges& raw) const {
    if (!side.ttu->has_outer_rows()) return;
    const isa::TtuConfigPart12Proto& window = side.ttu->outer_rows();
    const int run_loop = std::clamp(
        static_cast<int>(window.outer_loop_index()) + 1, 0, side.walk.loops());
    const std::vector<int64_t>& runs = side.walk.PassStarts(run_loop);
    const int64_t start = window.outer_start_row();
    const int64_t count = int64_t{window.outer_row_count_minus_one()} + 1;
    const int64_t span = std::max<int64_t>(
        int64_t{window.outer_limit_row_address()} - start + 1, count);
    // The runs rise: only those from `lo` on are looked at.
    for (size_t r = static_cast<size_t>(
             std::lower_bound(runs.begin(), runs.end(), lo) - runs.begin());
         r < runs.size() && runs[r] < hi; ++r) {
      const int64_t shift =
          (static_cast<int64_t>(r) * window.outer_row_offset()) % span;
      for (int64_t row = 0; row < count; ++row) {
        const int64_t at = start + (shift + row) % span;
        AddRange({at, at + 1}, raw);
      }
    }
  }

  // The memory's units a stream's addresses `raw` cover, clipped to the
  // memory and bounded in number; in a buffer the planner reuses, as every
  // step of every stream has them.
  AddressRanges& Normalized(const AddressRanges& raw, const Use& use) {
    Normalize(raw, use, normalized_);
    Clip(normalized_, use.memory);
    BoundRanges(kAccessRanges, normalized_);
    return normalized_;
  }

  // Addresses past a memory's end touch nothing.
  void Clip(AddressRanges& ranges, MemoryKind memory) const {
    const AddressRange whole = geometry_.Whole(memory);
    size_t kept = 0;
    for (const AddressRange& r : ranges) {
      const AddressRange c{std::max(r.begin, whole.begin),
                           std::min(r.end, whole.end)};
      if (c.begin < c.end) ranges[kept++] = c;
    }
    ranges.resize(kept);
  }

  void Normalize(const AddressRanges& raw, const Use& use,
                 AddressRanges& out) const {
    out.clear();
    out.reserve(raw.size());
    if (use.divisor == 1 && use.wrap == 0) {
      // Already in the memory's units, sorted, apart and not touching.
      for (const AddressRange& r : raw) {
        if (r.begin < r.end) out.push_back(r);
      }
      return;
    }
    // Units of a power of two bytes (mostly) divide by shifting.
    const int shift =
        absl::has_single_bit(static_cast<uint64_t>(use.divisor))
            ? absl::countr_zero(static_cast<uint64_t>(use.divisor))
            : -1;
    for (const AddressRange& r : raw) {
      AddressRange n =
          shift >= 0 ? AddressRange{r.begin >> shift, -((-r.end) >> shift)}
                     : AddressRange{FloorDivide(r.begin, use.divisor),
                                    CeilDivide(r.end, use.divisor)};
      if (use.wrap > 0) {
        if (n.end - n.begin >= use.wrap) {
          AddRange({0, use.wrap}, out);
          continue;
        }
        const int64_t begin = ((n.begin % use.wrap) + use.wrap) % use.wrap;
        const int64_t end = begin + (n.end - n.begin);
        if (end <= use.wrap) {
          AddRange({begin, end}, out);
        } else {
          AddRange({begin, use.wrap}, out);
          AddRange({0, end - use.wrap}, out);
        }
        continue;
      }
      AddRange(n, out);
    }
  }

  // Ring lines by the end of each step: a tile's passes (one line each, or
  // a wide receive's target count) and its window's rows, or a feed's rows
  // packed into lines.
  void PlaceLines(const Side& side, int64_t n,
                  std::vector<StepSpec>& plan_steps, const Cuts& cuts) {
    const bool feed = side.feed_line_bytes > 0;
    const int32_t steps = static_cast<int32_t>(plan_steps.size());
    if (side.deliveries) {
      // A receive that lands its lines nowhere (the drain of a broadcast's
      // non-target tile) has no progress to cut it into one step per
      // delivery: each of its passes drains one.
      const bool drain = !side.sends && n > 0 && !ComputesAddress(*side.ttu);
      for (int32_t s = 0; s < steps; ++s) {
        (side.sends ? plan_steps[s].lines_sent : plan_steps[s].lines_taken) =
            drain ? cuts.ends[s + 1] : s + 1;
      }
      return;
    }
    if (!side.lines && !feed) return;
    std::vector<int64_t> rows(steps, 0);
    for (int32_t s = 0; s < steps; ++s) {
      rows[s] = n <= 0 ? 0 : cuts.ends[s + 1];
    }
    if (side.ttu->has_outer_rows() && n > 0) {
      const isa::TtuConfigPart12Proto& window = side.ttu->outer_rows();
      const int run_loop =
          std::clamp(static_cast<int>(window.outer_loop_index()) + 1, 0,
                     side.walk.loops());
      const int64_t count = int64_t{window.outer_row_count_minus_one()} + 1;
      // Each run's rows count from its step on: added where it begins,
      // then summed along the steps.
      std::vector<int64_t> added(steps, 0);
      int32_t from = 0;
      for (int64_t start : side.walk.PassStarts(run_loop)) {
        const int32_t step =
            std::min<int32_t>(cuts.step_from(start, from), steps - 1);
        added[step] += count;
      }
      int64_t so_far = 0;
      for (int32_t s = 0; s < steps; ++s) {
        so_far += added[s];
        rows[s] += so_far;
      }
    }
    for (int32_t s = 0; s < steps; ++s) {
      int64_t lines = rows[s] * side.lines_per_pass + side.skipped_before +
                      (s + 1 == steps ? side.skipped_after : 0);
      if (feed) {
        lines = CeilDivide(rows[s] * side.row_bytes, side.feed_line_bytes);
      }
      if (side.sends) {
        plan_steps[s].lines_sent = lines;
      } else {
        plan_steps[s].lines_taken = lines;
      }
    }
  }

  const Instruction& instruction_;
  const PlanGeometry& geometry_;
  std::vector<Side> sides_;
  InstructionPlan plan_;
  // The buffer `Normalized` fills.
  AddressRanges normalized_;
  // CutStartsOf's, by side.
  std::vector<std::optional<std::vector<int64_t>>> cut_starts_;
};

}  // namespace

ReceivedLineWidths ReceivedLineWidthsOf(
    const std::vector<InstructionPlan>& plans) {
  ReceivedLineWidths widest;
  for (const InstructionPlan& plan : plans) {
    if (!plan.sends || plan.send_channel < kVirtualChannelMailbox) continue;
    for (const int32_t receiver : plan.receivers) {
      const int64_t words = plan.line_words > 0 ? plan.line_words : -1;
      const auto [it, fresh] =
          widest.try_emplace({plan.send_channel, receiver}, words);
      if (!fresh) {
        it->second =
            it->second < 0 || words < 0 ? -1 : std::max(it->second, words);
      }
    }
  }
  return widest;
}

void WidenReceivedLines(InstructionPlan& plan, const ReceivedLineWidths& widths,
                        const PlanGeometry& geometry) {
  if (!plan.takes || plan.take_channel < kVirtualChannelMailbox) return;
  const AddressRange narrow = geometry.Whole(MemoryKind::kNarrow);
  for (AccessSpec& access : plan.accesses) {
    if (access.line_cap <= 0) continue;
    int64_t sent = 0;
    for (const int32_t tile : plan.tiles) {
      const auto it = widths.find({plan.take_channel, tile});
      if (it == widths.end() || it->second < 0) {
        sent = access.line_cap;
        break;
      }
      sent = std::max(sent, it->second);
    }
    const int64_t width = std::clamp<int64_t>(sent, 1, access.line_cap);
    AddressRanges widened;
    for (const AddressRange& range : access.ranges) {
      AddRange({range.begin, std::min(range.end + width - 1, narrow.end)},
               widened);
    }
    access.ranges.assign(widened.begin(), widened.end());
  }
}

const char* MemoryKindName(MemoryKind kind) {
  switch (kind) {
    case MemoryKind::kNarrow:
      return "narrow memory";
    case MemoryKind::kWide:
      return "wide memory";
    case MemoryKind::kNonlinearUnit:
      return "non-linear unit";
    case MemoryKind::kSplineTable:
      return "spline table";
    case MemoryKind::kTileRegisters:
      return "tile registers";
    case MemoryKind::kScalarMemory:
      return "scalar memory";
    case MemoryKind::kActivationMemory:
      return "activation memory";
    case MemoryKind::kParameterMemory:
      return "parameter memory";
  }
  return "memory";
}

bool IsBankedFlag(int32_t flag) { return IsBanked(flag); }

PlanGeometry::PlanGeometry(const isa::IsaConfig& config) : config(config) {
  tiles = std::max(config.tile_rows, 0) * std::max(config.tile_columns, 0);
  narrow_words =
      config.narrow_memory_bytes / std::max(config.narrow_memory_row_bytes, 1);
  const int64_t row = int64_t{std::max(config.cells_per_tile, 1)} *
                      std::max(config.wide_memory_bytes_per_cell, 1);
  wide_rows =
      (int64_t{config.wide_memory_bytes} + config.extra_wide_memory_bytes) /
      row;
  line_bytes = config.ring_data_width_bits / 8;
  line_unit = std::max(config.wide_memory_bytes_per_cell, 1);
  scalar_row_bytes = std::max(config.scalar_memory_row_bits / 8, 1);
  activation_row_bytes = std::max(config.activation_memory_row_bits / 8, 1);
  parameter_row_bytes = std::max(config.parameter_memory_row_bits / 8, 1);
}

AddressRange PlanGeometry::Whole(MemoryKind kind) const {
  switch (kind) {
    case MemoryKind::kNarrow:
      return {0, std::max<int64_t>(narrow_words, 1)};
    case MemoryKind::kWide:
      return {0, std::max<int64_t>(wide_rows, 1)};
    case MemoryKind::kScalarMemory:
      return {0, std::max(config.scalar_memory_rows, 1)};
    case MemoryKind::kActivationMemory:
      return {0, std::max(config.activation_memory_rows, 1)};
    case MemoryKind::kParameterMemory:
      return {0, std::max(config.parameter_memory_rows, 1)};
    case MemoryKind::kTileRegisters:
      return {0, std::max(config.tile_register_count, 1) * 8 + 64};
    default:
      return {0, int64_t{1} << 40};
  }
}

namespace {

std::string CounterText(const CounterSpec& counter) {
  if (counter.global) return absl::StrCat("c", counter.index);
  std::string text = absl::StrCat("f", counter.index);
  if (counter.bank != 0) {
    absl::StrAppend(&text, counter.bank == CounterSpec::kOwnBank
                               ? std::string("/own")
                               : absl::StrCat("/b", counter.bank));
  }
  if (counter.every_tile) text += "@all";
  if (counter.listed_tiles) text += "@listed";
  return text;
}

void AppendSteps(const std::vector<StepSpec>& steps, const char* side,
                 std::string& text) {
  for (size_t s = 0; s < steps.size(); ++s) {
    const StepSpec& step = steps[s];
    absl::StrAppend(&text, "  ", side, " step ", s, ":");
    for (const WaitSpec& wait : step.waits) {
      absl::StrAppend(&text, " wait ", CounterText(wait.counter),
                      ">=", wait.value);
    }
    for (const SignalSpec& signal : step.signals) {
      absl::StrAppend(&text, " signal ", CounterText(signal.counter), "+",
                      signal.amount);
    }
    if (step.lines_sent > 0) absl::StrAppend(&text, " sent ", step.lines_sent);
    if (step.lines_taken > 0) {
      absl::StrAppend(&text, " taken ", step.lines_taken);
    }
    text += "\n";
  }
}

}  // namespace

std::string PlanText(const InstructionPlan& plan) {
  static constexpr const char* kUnits[] = {"scalar core", "sequencer",
                                           "pipeline",    "infeeds",
                                           "outfeeds",    "host queue"};
  std::string text = kUnits[static_cast<int>(plan.unit)];
  if (plan.unit == UnitKind::kTilePipeline) {
    absl::StrAppend(&text, " ", plan.pipeline);
  }
  absl::StrAppend(&text, " tiles ", plan.tiles.size(), " [",
                  absl::StrJoin(plan.tiles, " "), "]",
                  plan.coupled ? " coupled" : "", "\n");
  AppendSteps(plan.steps, "read", text);
  AppendSteps(plan.write_steps, "write", text);
  for (const AccessSpec& access : plan.accesses) {
    absl::StrAppend(&text, "  ", access.write ? "writes " : "reads ",
                    MemoryKindName(access.memory), " ", access.stream, " side ",
                    access.side, " steps ", access.first_step, "-",
                    access.last_step, ":");
    for (const AddressRange& r : access.ranges) {
      absl::StrAppend(&text, " [", r.begin, ", ", r.end, ")");
    }
    text += "\n";
  }
  if (plan.drains) {
    text += "  drains";
    for (int32_t p : plan.drain.pipelines) absl::StrAppend(&text, " ", p);
    text += "\n";
  }
  for (const ResetSpec& reset : plan.resets) {
    absl::StrAppend(&text, "  sets ", CounterText(reset.counter), "=",
                    reset.value, "\n");
  }
  if (!plan.barrier_tiles.empty()) {
    absl::StrAppend(&text, "  waits for tiles ",
                    absl::StrJoin(plan.barrier_tiles, " "), "\n");
  }
  return text;
}

InstructionPlan PlanInstruction(const isa::InstructionProto& instruction,
                                const PlanGeometry& geometry) {
  return Planner(instruction, geometry).Plan();
}

}  // namespace korvex::program
