/*
 * Counts the lines sent to and taken by every receiver over a set of programs and reports the
 * receivers where the two differ. FindRingMismatches picks the counter by chip: ChannelBalance for
 * virtual channels when the mesh is enabled, Balance for the ring otherwise. AddAll feeds it all
 * instructions, which add to one Tally per channel and position, and Mismatches compares the
 * totals only after that, since a send and its receive may stand in different programs. The result
 * is sorted by where each mismatch is reported.
 */
#include "program/ring_balance.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "absl/strings/str_cat.h"
#include "isa/isa_config_from_chip.h"
#include "program/instruction_plan.h"
#include "program/traversal_rows.h"

namespace korvex::program {
namespace {

using Instruction = isa::InstructionProto;

// Channel -1 at the scalar core, which takes lines off either channel.
constexpr int32_t kEitherChannel = -1;

// Key of the tallies. The order, channel first and then position, is also the order in which
// mismatches are found.
struct Receiver {
  int32_t channel = 0;
  int32_t position = 0;  // row-major tile position; the scalar core last
  bool operator<(const Receiver& other) const {
    return std::tie(channel, position) <
           std::tie(other.channel, other.position);
  }
};

// Totals for one receiver. Each name belongs to the place stored beside it, and both are
// overwritten by every later transfer of the same direction.
struct Tally {
  int64_t received = 0;
  int64_t sent = 0;
  // Where a mismatch is reported: the last receive, else the last send.
  std::optional<std::pair<int32_t, int32_t>> last_receive;
  std::optional<std::pair<int32_t, int32_t>> last_send;
  std::string receive_name;
  std::string send_name;
};

// Rounds up for a non-negative a: 10 over 4 is 13 / 4 = 3. A divisor of zero or less gives 0
// lines, so a zero line size does not divide by zero.
int64_t CeilDivide(int64_t a, int64_t b) {
  return b <= 0 ? 0 : (a + b - 1) / b;
}

class Balance {
 public:
  // The row sizes are given in bits and kept in bytes. The tile count doubles as the position of
  // the scalar core, one past the last tile.
  Balance(const isa::IdManager& ids, const ChipConfig& chip)
      : tiles_(ids.rows() * ids.columns()),
        line_unit_(chip.tile_config().wide_memory_bytes_per_cell()),
        parameter_row_(chip.scalar_core().parameter_memory_row_bits() / 8),
        activation_row_(chip.scalar_core().activation_memory_row_bits() / 8),
        scalar_row_(chip.scalar_core().scalar_memory_row_bits() / 8) {}

  // An instruction that is none of the three transfers adds nothing.
  void Add(int32_t program, int32_t index, const Instruction& instruction) {
    const std::pair<int32_t, int32_t> at{program, index};
    if (instruction.has_dma()) {
      AddDma(at, instruction);
    } else if (instruction.has_infeed()) {
      AddInfeed(at, instruction);
    } else if (instruction.has_outfeed()) {
      AddOutfeed(at, instruction);
    }
  }

  std::vector<RingMismatch> Mismatches(const isa::IdManager& ids) const {
    std::vector<RingMismatch> found;
    // An entry exists only because Send or Receive made it, and both store their place, so when
    // there is no last receive there is a last send to read.
    for (const auto& [receiver, tally] : tallies_) {
      if (tally.received == tally.sent) continue;
      RingMismatch& mismatch = found.emplace_back();
      const bool received = tally.last_receive.has_value();
      const std::pair<int32_t, int32_t> at =
          received ? *tally.last_receive : *tally.last_send;
      mismatch.program = at.first;
      mismatch.index = at.second;
      mismatch.instruction = received ? tally.receive_name : tally.send_name;
      mismatch.channel = receiver.channel;
      // The scalar core has no row or column, so those fields keep their defaults and
      // RingMismatchToString recognizes it by the negative row.
      if (receiver.position < tiles_) {
        const isa::IdManager::Tile tile = ids.SplitId(receiver.position);
        mismatch.row = tile.first;
        mismatch.column = tile.second;
      }
      mismatch.received = tally.received;
      mismatch.sent = tally.sent;
    }
    return found;
  }

 private:
  void AddDma(const std::pair<int32_t, int32_t>& at,
              const Instruction& instruction) {
    const isa::DmaInstructionProto& dma = instruction.dma();
    const int opcode = dma.dma_opcode();
    // Opcode 1 sends; 2 and 3 receive on channels 0 and 1, which is where opcode - 2 below comes
    // from.
    if (opcode == 1) {
      // A send from the tiles it runs on; virtual channels are left out.
      if (!dma.to_ring().has_infeed_part6()) return;
      // Every enabled tile sends its whole traversal and every target gets all of it: 3 senders
      // with 8 rows each make 24 lines for each target.
      int64_t senders = 0;
      for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
        senders += instruction.tile_enables(t) ? 1 : 0;
      }
      const int64_t lines = senders * TraversalRows(dma.read());
      Send(at, instruction.name(), dma.to_ring().ring_option(),
           dma.to_ring().infeed_part6().tile_enables(), lines);
    } else if (opcode == 2 || opcode == 3) {
      // One line per row written, counted for each enabled tile separately, as each takes its own
      // copy.
      const int64_t lines = TraversalRows(dma.write());
      for (int32_t t = 0; t < instruction.tile_enables_size() && t < tiles_;
           ++t) {
        if (!instruction.tile_enables(t)) continue;
        Receive(at, instruction.name(), {opcode - 2, t}, lines);
      }
    }
  }

  void AddInfeed(const std::pair<int32_t, int32_t>& at,
                 const Instruction& instruction) {
    const isa::InfeedProto& infeed = instruction.infeed();
    // Infeeds over channel targets are not ring traffic, and without a line size the number of
    // lines cannot be worked out.
    if (!infeed.has_valid_line_size() || infeed.has_channel_targets()) return;
    int32_t row_bytes = 0;
    // The width of a row depends on the memory the infeed reads; for any other type it is unknown
    // here and the infeed is not counted.
    switch (infeed.infeed_type().type_case()) {
      case isa::InfeedTypeProto::kWideMemory:
        row_bytes = parameter_row_;
        break;
      case isa::InfeedTypeProto::kNarrowMemory:
        row_bytes = activation_row_;
        break;
      case isa::InfeedTypeProto::kScalarMemory:
        row_bytes = scalar_row_;
        break;
      default:
        return;
    }
    // Rows are packed into lines, the last one perhaps partly filled. With 5 rows of 64 bytes, a
    // line size of 2 and a unit of 64 bytes, 320 bytes over 128 make 3 lines.
    const int64_t lines =
        CeilDivide(TraversalRows(infeed.traversal()) * row_bytes,
                   int64_t{infeed.valid_line_size()} * line_unit_);
    Send(at, instruction.name(), infeed.ring_flag(),
         infeed.ring_targets().tile_enables(), lines);
  }

  void AddOutfeed(const std::pair<int32_t, int32_t>& at,
                  const Instruction& instruction) {
    const isa::OutfeedProto& outfeed = instruction.outfeed();
    // Only an outfeed that gives a line size takes ring lines that can be counted.
    if (outfeed.targets_case() != isa::OutfeedProto::kValidLineSize) return;
    // Into scalar memory (a relay's receive), or into activation memory (a
    // model output on its way to the host).
    int32_t row_bytes = 0;
    switch (outfeed.outfeed_type().type_case()) {
      case isa::OutfeedField7Proto::kFirstType:
        row_bytes = scalar_row_;
        break;
      case isa::OutfeedField7Proto::kSecondType:
        row_bytes = activation_row_;
        break;
      default:
        return;
    }
    const int64_t lines =
        CeilDivide(TraversalRows(outfeed.traversal()) * row_bytes,
                   int64_t{outfeed.valid_line_size()} * line_unit_);
    // Booked at the scalar core's position under kEitherChannel, the same key Send uses for it, so
    // the two sides meet in one tally.
    Receive(at, instruction.name(), {kEitherChannel, tiles_}, lines);
  }

  void Send(const std::pair<int32_t, int32_t>& at, const std::string& name,
            int32_t channel,
            const google::protobuf::RepeatedField<bool>& targets,
            int64_t lines) {
    // The bound includes tiles_ itself, the scalar core's entry; target flags beyond that are
    // ignored.
    for (int32_t t = 0; t < targets.size() && t <= tiles_; ++t) {
      if (!targets[t]) continue;
      // For the scalar core the channel is dropped from the key, since its receives do not say
      // which channel they drain.
      Tally& tally = tallies_[{t == tiles_ ? kEitherChannel : channel, t}];
      tally.sent += lines;
      tally.last_send = at;
      tally.send_name = name;
    }
  }

  // The first transfer for a receiver creates its tally with zero counts.
  void Receive(const std::pair<int32_t, int32_t>& at, const std::string& name,
               const Receiver& receiver, int64_t lines) {
    Tally& tally = tallies_[receiver];
    tally.received += lines;
    tally.last_receive = at;
    tally.receive_name = name;
  }

  int32_t tiles_;
  // Bytes in one unit of valid_line_size.
  int64_t line_unit_;
  int32_t parameter_row_;
  int32_t activation_row_;
  int32_t scalar_row_;
  std::map<Receiver, Tally> tallies_;
};

// Over virtual channels, the lines the checker's plans send and take, per
// channel and receiving tile. The scalar core's receives over channels
// are not modelled, so lines sent to it are not counted; nor is a channel
// some transfer on it cannot be counted on (a delivery-counted infeed, a
// receive whose tiles a register picks).
class ChannelBalance {
 public:
  // Keeps a reference to ids, which must outlive this object.
  ChannelBalance(const isa::IdManager& ids, const ChipConfig& chip)
      : ids_(ids), geometry_(isa::IsaConfigFromChipConfig(chip)) {}

  void Add(int32_t program, int32_t index, const Instruction& instruction) {
    const InstructionPlan plan = PlanInstruction(instruction, geometry_);
    // Without steps there are no lines to count, and steps.back() below needs at least one.
    if (plan.steps.empty()) return;
    const std::pair<int32_t, int32_t> at{program, index};
    // Channels below kVirtualChannelMailbox are not virtual ones and are left out on both sides.
    if (plan.sends && plan.send_channel >= kVirtualChannelMailbox) {
      if (CountedInDeliveries(instruction) || plan.tiles_from_register) {
        uncounted_.push_back(plan.send_channel);
        return;
      }
      // A tile's send runs on each tile it is enabled on; an infeed once.
      const int64_t senders = plan.unit == UnitKind::kInfeeds
                                  ? 1
                                  : static_cast<int64_t>(plan.tiles.size());
      // The last step's count stands for the whole transfer. With 6 lines and 4 sending tiles,
      // each receiver is owed 24.
      const int64_t lines = plan.steps.back().lines_sent * senders;
      for (int32_t tile : plan.receivers) {
        if (tile >= geometry_.tiles) continue;
        Tally& tally = tallies_[{plan.send_channel, tile}];
        tally.sent += lines;
        tally.last_send = at;
        tally.send_name = instruction.name();
      }
    }
    if (plan.takes && plan.take_channel >= kVirtualChannelMailbox) {
      // The tiles that will take the lines are not known, so a count for this channel would come
      // out wrong.
      if (plan.tiles_from_register) {
        uncounted_.push_back(plan.take_channel);
        return;
      }
      // Each tile takes the lines for itself, so nothing is multiplied here.
      for (int32_t tile : plan.tiles) {
        Tally& tally = tallies_[{plan.take_channel, tile}];
        tally.received += plan.steps.back().lines_taken;
        tally.last_receive = at;
        tally.receive_name = instruction.name();
      }
    }
  }

  std::vector<RingMismatch> Mismatches() const {
    std::vector<RingMismatch> found;
    for (const auto& [receiver, tally] : tallies_) {
      if (tally.received == tally.sent) continue;
      // Checked here and not while adding, because the transfer that makes a channel uncountable
      // may come after others already tallied on it.
      if (std::find(uncounted_.begin(), uncounted_.end(), receiver.channel) !=
          uncounted_.end()) {
        continue;
      }
      RingMismatch& mismatch = found.emplace_back();
      const bool received = tally.last_receive.has_value();
      const std::pair<int32_t, int32_t> at =
          received ? *tally.last_receive : *tally.last_send;
      mismatch.program = at.first;
      mismatch.index = at.second;
      mismatch.instruction = received ? tally.receive_name : tally.send_name;
      // Reported relative to the first virtual channel, so kVirtualChannelMailbox itself shows as
      // 0.
      mismatch.channel = receiver.channel - kVirtualChannelMailbox;
      const isa::IdManager::Tile tile = ids_.SplitId(receiver.position);
      mismatch.row = tile.first;
      mismatch.column = tile.second;
      mismatch.received = tally.received;
      mismatch.sent = tally.sent;
    }
    return found;
  }

 private:
  // An infeed over channels whose rows the plan cannot pack into lines:
  // its steps count deliveries, not lines.
  static bool CountedInDeliveries(const Instruction& instruction) {
    // Only infeeds can count deliveries. A line size of zero is also what an infeed without
    // channel targets reads as.
    if (!instruction.has_infeed()) return false;
    const isa::InfeedProto& infeed = instruction.infeed();
    return infeed.infeed_type().type_case() ==
               isa::InfeedTypeProto::TYPE_NOT_SET ||
           infeed.channel_targets().line_size() == 0;
  }

  const isa::IdManager& ids_;
  PlanGeometry geometry_;
  std::map<Receiver, Tally> tallies_;
  // Channels left out of the result altogether. One may be listed more than once, which does no
  // harm to the lookup.
  std::vector<int32_t> uncounted_;
};

}  // namespace

// Gives text such as "x (program 0, instruction 4) receives 8 ring lines on channel 1 at (0, 2), 6
// sent". A mismatch without any receive names the last send and says it receives 0.
std::string RingMismatchToString(const RingMismatch& mismatch) {
  std::string text = absl::StrCat(
      mismatch.instruction, " (program ", mismatch.program, ", instruction ",
      mismatch.index, ") receives ", mismatch.received, " ring lines");
  if (mismatch.row < 0) {
    absl::StrAppend(&text, " at the scalar core");
  } else {
    absl::StrAppend(&text, " on channel ", mismatch.channel, " at (",
                    mismatch.row, ", ", mismatch.column, ")");
  }
  absl::StrAppend(&text, ", ", mismatch.sent, " sent");
  return text;
}

// Works for both counters through their common Add. The positions in the span and in each program
// become the program and index of the report.
template <typename Lines>
static void AddAll(
    absl::Span<const std::vector<isa::InstructionProto>> programs,
    Lines& balance) {
  for (size_t p = 0; p < programs.size(); ++p) {
    for (size_t i = 0; i < programs[p].size(); ++i) {
      balance.Add(static_cast<int32_t>(p), static_cast<int32_t>(i),
                  programs[p][i]);
    }
  }
}

std::vector<RingMismatch> FindRingMismatches(
    absl::Span<const std::vector<isa::InstructionProto>> programs,
    const isa::IdManager& ids, const ChipConfig& chip) {
  std::vector<RingMismatch> found;
  // A chip is checked for one kind of traffic only: with the mesh enabled, ring transfers are not
  // balanced.
  if (chip.interconnect().mesh_enabled()) {
    ChannelBalance balance(ids, chip);
    AddAll(programs, balance);
    found = balance.Mismatches();
  } else {
    Balance balance(ids, chip);
    AddAll(programs, balance);
    found = balance.Mismatches(ids);
  }
  // Several receivers can report the same instruction; the stable sort keeps those in channel and
  // position order, so the output does not vary between runs.
  std::stable_sort(found.begin(), found.end(),
                   [](const RingMismatch& a, const RingMismatch& b) {
                     return std::tie(a.program, a.index) <
                            std::tie(b.program, b.index);
                   });
  return found;
}

}  // namespace korvex::program
