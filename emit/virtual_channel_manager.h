#ifndef KORVEX_EMIT_VIRTUAL_CHANNEL_MANAGER_H_
#define KORVEX_EMIT_VIRTUAL_CHANNEL_MANAGER_H_

// The compiler's picture of which tiles subscribe to which virtual channel
// of the ring. It hands channels to transfers and emits what changes the
// subscriptions: one "subscribe_vc" per affected tile (its complete new
// channel list), then a global token over those tiles.

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "emit/code_generator.h"
#include "model/graph/bit_set.h"

namespace korvex::emit {

// Positions 0 .. T - 1 are the tiles by flat index; position T is reserved
// and never set here.
using EndpointSet = BitSet;

class VirtualChannelManager : public CodeGenerator {
 public:
  VirtualChannelManager(const ChipConfig* config,
                        const CompilerOptions* options,
                        const Parallelism* parallelism,
                        const InstructionEmitter* instruction_emitter,
                        tiles::SyncFlags* sync_flags,
                        const isa::IdManager* id_manager);

  // Frees every channel; owner tags stay.
  void Reset() override;

  // FAILED_PRECONDITION when the chip declares fewer channels than the
  // standard layout below needs.
  absl::Status CheckChannelCount() const;
  // The standard layout at the start of a program: channel 0 without
  // subscriber, one channel per tile row (grids of two columns or more),
  // then one channel of all tiles (grids of two tiles or more).
  // CheckChannelCount's failure, with nothing emitted.
  absl::Status ResetChannels(std::vector<isa::InstructionProto>& out);
  // The channels carrying exactly `endpoints` (with the owner tag, when
  // one is given); for a single endpoint also every empty channel.
  std::vector<int32_t> FindChannels(const EndpointSet& endpoints,
                                    std::optional<int32_t> owner_tag) const;
  bool IsEmptyChannel(int32_t channel) const;
  // Gives the channel to the endpoints (a single endpoint is stored as no
  // subscriber), releasing what it carried first.
  absl::Status AssignChannel(int32_t channel, const EndpointSet& endpoints,
                             std::vector<isa::InstructionProto>& out);
  // Frees a channel in use (fatal otherwise); its subscribers keep their
  // other channels.
  absl::Status ReleaseChannel(int32_t channel,
                              std::vector<isa::InstructionProto>& out);
  // Re-subscribes every endpoint of the set to its channels, then a token.
  absl::Status ProgramSubscriptions(const EndpointSet& endpoints,
                                    std::vector<isa::InstructionProto>& out);
  // A global token over a set of exactly T tiles (INTERNAL otherwise).
  absl::Status TokenBarrier(const BitSet& tiles,
                            std::vector<isa::InstructionProto>& out);
  // Owner bookkeeping of chips with several infeed pipelines: a token when
  // a listed channel still has another owner.
  absl::Status WaitTokens(absl::Span<const int32_t> channels, int32_t owner_tag,
                          std::vector<isa::InstructionProto>& out);
  // The channels carrying the endpoints, or one channel taken for them.
  absl::StatusOr<std::vector<int32_t>> RouteTransfer(
      const EndpointSet& endpoints, int32_t owner_tag, bool match_owner,
      std::vector<isa::InstructionProto>& out);
  // `wanted` channels for the endpoints, reassigning from the top index
  // down; INTERNAL "Ran out of VCs" when there are too few.
  absl::StatusOr<std::vector<int32_t>> AllocateForTransfer(
      const EndpointSet& endpoints, int32_t wanted, int32_t owner_tag,
      std::vector<isa::InstructionProto>& out);
  // A channel for every set; FAILED_PRECONDITION "Not enough virtual
  // channels to allocate %d VCs" before anything is emitted.
  absl::Status Allocate(absl::Span<const EndpointSet> endpoint_sets,
                        std::vector<isa::InstructionProto>& out,
                        std::optional<int32_t> owner_tag = std::nullopt);
  // Exactly one channel carrying the set.
  absl::Status AllocateAll(const EndpointSet& endpoints,
                           std::vector<isa::InstructionProto>& out,
                           std::optional<int32_t> owner_tag = std::nullopt);
  // Re-emits every tile's subscriptions.
  absl::Status EmitPreemptionPoint(std::vector<isa::InstructionProto>& out);

  EndpointSet EmptyEndpointSet() const;
  int32_t channel_count() const {
    return static_cast<int32_t>(channels_.size());
  }
  const std::optional<EndpointSet>& channel(int32_t index) const {
    return channels_.at(index);
  }
  int32_t owner_tag(int32_t channel) const { return owner_tags_.at(channel); }

 private:
  // The channels in use that contain `position`, in increasing order.
  std::vector<int32_t> ChannelsOf(int32_t position) const;
  // "subscribe_vc" with the channels of each position, merged per tile.
  absl::Status SubscribeEach(absl::Span<const int32_t> positions,
                             std::vector<isa::InstructionProto>& out);
  std::optional<bool> PreemptionRequest(bool flag) const;

  std::vector<std::optional<EndpointSet>> channels_;
  std::vector<int32_t> owner_tags_;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_VIRTUAL_CHANNEL_MANAGER_H_
