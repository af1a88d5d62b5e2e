/*
 * Tracks which endpoints subscribe to each virtual channel and appends the instructions that make
 * the tiles follow that table. Requests first look for a channel that already carries their
 * endpoint set; if there is none, one is assigned, taken from the highest index down. An entry
 * without a value is unassigned, while one holding an empty set is assigned with no subscribers
 * and serves single-endpoint requests. Subscriptions are derived from the table, so the table must
 * change before instructions are emitted, and a token barrier follows them. Owner tags, kept
 * beside the table, decide when a transfer must wait for a token before reusing a channel.
 */
#include "emit/virtual_channel_manager.h"

#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

int32_t SetCount(const BitSet& set) {
  return static_cast<int32_t>(set.SetBits().size());
}

}  // namespace

VirtualChannelManager::VirtualChannelManager(
    const ChipConfig* config, const CompilerOptions* options,
    const Parallelism* parallelism,
    const InstructionEmitter* instruction_emitter, tiles::SyncFlags* sync_flags,
    const isa::IdManager* id_manager)
    : CodeGenerator(config, options, parallelism, instruction_emitter,
                    sync_flags, id_manager) {
  // A chip may declare fewer channels than the standard layout needs (or
  // none): only a program that installs the layout (ResetChannels) needs
  // them, and it refuses such a chip.
  const int32_t count =
      std::max(this->config().interconnect().num_virtual_channels(), 0);
  // The clamp above keeps a negative declared count from becoming a huge size here. Every entry
  // starts without a value, which differs from holding an empty set.
  channels_.resize(count);
  owner_tags_.assign(count, 0);
}

void VirtualChannelManager::Reset() {
  for (std::optional<EndpointSet>& channel : channels_) channel.reset();
}

// One bit per tile plus one more at index tile_count(), an endpoint that is not a tile. Sets
// compared with or stored in the table need this size.
EndpointSet VirtualChannelManager::EmptyEndpointSet() const {
  return EndpointSet(tile_count() + 1, false);
}

// Without preemption support the result is no value rather than false, so "not requested" and "not
// supported" stay distinct for the emitter.
std::optional<bool> VirtualChannelManager::PreemptionRequest(bool flag) const {
  if (!config().scalar_core().preemption_supported()) return std::nullopt;
  return flag;
}

absl::Status VirtualChannelManager::CheckChannelCount() const {
  const int32_t rows = id_manager().rows();
  const int32_t columns = id_manager().columns();
  // Channel 0, one channel per row when a row has at least two tiles, and one for all tiles when
  // there is more than one. A 4 x 2 grid needs 5 + 1 = 6, a 4 x 1 grid 1 + 1 = 2, a single tile 1.
  const int32_t needed =
      (columns < 2 ? 1 : rows + 1) + (tile_count() > 1 ? 1 : 0);
  const int32_t declared = config().interconnect().num_virtual_channels();
  if (declared >= needed) return absl::OkStatus();
  return absl::FailedPreconditionError(absl::StrFormat(
      "The chip has %d virtual channels; the standard channel layout of its "
      "%d x %d tile grid needs %d.",
      declared, rows, columns, needed));
}

absl::Status VirtualChannelManager::ResetChannels(
    std::vector<InstructionProto>& out) {
  KORVEX_RETURN_IF_ERROR(CheckChannelCount());
  const int32_t rows = id_manager().rows();
  const int32_t columns = id_manager().columns();
  channels_[0] = EmptyEndpointSet();
  int32_t last = 0;
  if (columns >= 2) {
    for (int32_t k = 1; k <= rows; ++k) {
      EndpointSet row = EmptyEndpointSet();
      // Tiles are numbered row by row: with 2 columns, channel 3 covers tiles 4 and 5.
      for (int32_t t = (k - 1) * columns; t < k * columns; ++t) row.Set(t);
      channels_[k] = row;
      last = k;
    }
  }
  if (tile_count() > 1) {
    EndpointSet all = EmptyEndpointSet();
    for (int32_t t = 0; t < tile_count(); ++t) all.Set(t);
    channels_[++last] = all;
  }
  // Programming the last channel is enough for the whole layout: with several tiles it holds all
  // of them, and each tile is sent its full channel list, row channel included. A single tile
  // leaves only the empty channel 0, so nothing is emitted.
  return ProgramSubscriptions(*channels_[last], out);
}

// Returns matches in ascending order; callers that keep only some of them rely on this to keep the
// lowest.
std::vector<int32_t> VirtualChannelManager::FindChannels(
    const EndpointSet& endpoints, std::optional<int32_t> owner_tag) const {
  std::vector<int32_t> found;
  const bool single = SetCount(endpoints) == 1;
  for (int32_t c = 0; c < channel_count(); ++c) {
    if (!channels_[c].has_value()) continue;
    const bool same = *channels_[c] == endpoints &&
                      (!owner_tag.has_value() || owner_tags_[c] == *owner_tag);
    // A single endpoint is never stored as a subscription, so any assigned but empty channel suits
    // it, whatever its owner tag.
    if (same || (single && IsEmptyChannel(c))) found.push_back(c);
  }
  return found;
}

bool VirtualChannelManager::IsEmptyChannel(int32_t channel) const {
  const std::optional<EndpointSet>& set = channels_.at(channel);
  return set.has_value() && set->size() == tile_count() + 1 && !set->Any();
}

std::vector<int32_t> VirtualChannelManager::ChannelsOf(int32_t position) const {
  std::vector<int32_t> channels;
  for (int32_t c = 0; c < channel_count(); ++c) {
    if (channels_[c].has_value() && position < channels_[c]->size() &&
        channels_[c]->Test(position)) {
      channels.push_back(c);
    }
  }
  return channels;
}

// Each position receives its complete channel list rather than a change to it, so channels_ must
// already be in its final state when this runs.
absl::Status VirtualChannelManager::SubscribeEach(
    absl::Span<const int32_t> positions, std::vector<InstructionProto>& out) {
  const int32_t bank = 0;
  for (int32_t position : positions) {
    InstructionProto subscribe;
    KORVEX_RETURN_IF_ERROR(
        instruction_emitter().SubscribeVc(ChannelsOf(position), subscribe));
    instruction_list().Add(0, id_manager().SplitId(position), {&bank, 1},
                           subscribe);
  }
  instruction_list().Finalize(out);
  return absl::OkStatus();
}

absl::Status VirtualChannelManager::AssignChannel(
    int32_t channel, const EndpointSet& endpoints,
    std::vector<InstructionProto>& out) {
  if (channels_.at(channel).has_value()) {
    KORVEX_RETURN_IF_ERROR(ReleaseChannel(channel, out));
  }
  // A lone endpoint is stored as an empty set, which makes the channel reusable by any other
  // single-endpoint request and emits no subscriptions below.
  channels_[channel] =
      SetCount(endpoints) == 1 ? EmptyEndpointSet() : endpoints;
  return ProgramSubscriptions(*channels_[channel], out);
}

absl::Status VirtualChannelManager::ReleaseChannel(
    int32_t channel, std::vector<InstructionProto>& out) {
  KORVEX_CHECK(channels_.at(channel).has_value());
  const std::vector<int32_t> subscribers = channels_[channel]->SetBits();
  // Cleared before resubscribing, so that the lists sent to the old subscribers omit this channel
  // but keep their others. The subscribers were copied first because the set is gone after this.
  channels_[channel].reset();
  if (subscribers.empty()) return absl::OkStatus();
  KORVEX_RETURN_IF_ERROR(SubscribeEach(subscribers, out));
  BitSet tiles(tile_count(), false);
  for (int32_t e : subscribers) tiles.Set(e);
  return TokenBarrier(tiles, out);
}

absl::Status VirtualChannelManager::ProgramSubscriptions(
    const EndpointSet& endpoints, std::vector<InstructionProto>& out) {
  const std::vector<int32_t> positions = endpoints.SetBits();
  if (positions.empty()) return absl::OkStatus();
  KORVEX_RETURN_IF_ERROR(SubscribeEach(positions, out));
  BitSet tiles(tile_count(), false);
  for (int32_t e : positions) {
    // The barrier's set has bits for tiles only; the endpoint at index tile_count() does not fit
    // in it.
    if (e < tile_count()) tiles.Set(e);
  }
  return TokenBarrier(tiles, out);
}

absl::Status VirtualChannelManager::TokenBarrier(
    const BitSet& tiles, std::vector<InstructionProto>& out) {
  if (!AssertionStatus(tiles.size() == tile_count(), "tile set of T bits")
           .ok()) {
    return CompilerInternalError();
  }
  TileSet set(tile_count(), false);
  for (int32_t t : tiles.SetBits()) set[t] = true;
  InstructionProto token;
  KORVEX_RETURN_IF_ERROR(instruction_emitter().GlobalSyncToken(
      "", /*mask=*/0, /*value=*/0, /*conditions=*/0, {}, set, set,
      /*auxiliary_value=*/0, PreemptionRequest(true), token));
  out.push_back(std::move(token));
  return absl::OkStatus();
}

absl::Status VirtualChannelManager::WaitTokens(
    absl::Span<const int32_t> channels, int32_t owner_tag,
    std::vector<InstructionProto>& out) {
  const ScalarCoreConfig& core = config().scalar_core();
  // With one pipeline of each kind no token is needed, and the owner tags are left untouched as
  // well.
  if ((core.infeed_pipeline_count() == 1 &&
       core.second_pipeline_count() == 1) ||
      channels.empty()) {
    return absl::OkStatus();
  }
  for (int32_t channel : channels) {
    // Tag 0 means no owner, so neither an untagged channel nor an untagged request waits.
    if (owner_tags_.at(channel) == 0 || owner_tag == 0) continue;
    InstructionProto& token = out.emplace_back();
    KORVEX_RETURN_IF_ERROR(instruction_emitter().GlobalSyncToken(
        "", 0, 0, owner_tag == 6 ? 8 : 4, {}, TileSet(), TileSet(), 0,
        PreemptionRequest(false), token));
    // One token settles every channel, hence all tags are cleared and the loop ends. With tags {0,
    // 4, 2}, channels {1, 2} and owner 6, one token is emitted and the tags become {0, 6, 6}.
    std::fill(owner_tags_.begin(), owner_tags_.end(), 0);
    break;
  }
  for (int32_t channel : channels) owner_tags_.at(channel) = owner_tag;
  return absl::OkStatus();
}

absl::StatusOr<std::vector<int32_t>> VirtualChannelManager::RouteTransfer(
    const EndpointSet& endpoints, int32_t owner_tag, bool match_owner,
    std::vector<InstructionProto>& out) {
  std::vector<int32_t> found =
      FindChannels(endpoints, match_owner ? std::optional<int32_t>(owner_tag)
                                          : std::nullopt);
  if (!found.empty()) {
    KORVEX_RETURN_IF_ERROR(WaitTokens(found, owner_tag, out));
    return found;
  }
  int32_t channel = channel_count() - 1;
  if (match_owner) {
    // Skips channels tagged by another owner. With tags {0, 2, 3} and owner 2, channel 2 is passed
    // over and channel 1 is taken. If all belong to others, the check below fails.
    while (channel >= 0 && owner_tags_[channel] != 0 &&
           owner_tags_[channel] != owner_tag) {
      --channel;
    }
    KORVEX_CHECK(channel >= 0);
  }
  owner_tags_[channel] = owner_tag;
  KORVEX_RETURN_IF_ERROR(AssignChannel(channel, endpoints, out));
  return std::vector<int32_t>{channel};
}

absl::StatusOr<std::vector<int32_t>> VirtualChannelManager::AllocateForTransfer(
    const EndpointSet& endpoints, int32_t wanted, int32_t owner_tag,
    std::vector<InstructionProto>& out) {
  std::vector<int32_t> found = FindChannels(endpoints, owner_tag);
  if (!found.empty()) {
    if (static_cast<int32_t>(found.size()) > wanted) {
      // Surplus matches are dropped before waiting, so only the channels handed out are tagged. A
      // negative request yields an empty result.
      found.resize(std::max(wanted, 0));
    }
    KORVEX_RETURN_IF_ERROR(WaitTokens(found, owner_tag, out));
  }
  // Tops up from the highest index, replacing whatever those channels held. With 6 channels, 3
  // wanted and channel 2 found, the result is {2, 5, 4}.
  for (int32_t candidate = channel_count() - 1;
       static_cast<int32_t>(found.size()) < wanted; --candidate) {
    if (candidate < 0) return absl::InternalError("Ran out of VCs");
    if (std::find(found.begin(), found.end(), candidate) != found.end()) {
      continue;
    }
    KORVEX_RETURN_IF_ERROR(AssignChannel(candidate, endpoints, out));
    found.push_back(candidate);
  }
  return found;
}

absl::Status VirtualChannelManager::Allocate(
    absl::Span<const EndpointSet> endpoint_sets,
    std::vector<InstructionProto>& out, std::optional<int32_t> owner_tag) {
  // All sets are looked up before any channel is assigned, so an assignment cannot overwrite a
  // channel that serves another set in the same call.
  std::vector<const EndpointSet*> unserved;
  absl::flat_hash_set<int32_t> served;
  for (const EndpointSet& endpoints : endpoint_sets) {
    const std::vector<int32_t> found = FindChannels(endpoints, owner_tag);
    if (found.empty()) {
      unserved.push_back(&endpoints);
    } else {
      // Sets that match the same channel share it and count once against the channel total.
      served.insert(found.front());
    }
  }
  if (channel_count() < static_cast<int32_t>(served.size() + unserved.size())) {
    return absl::FailedPreconditionError(
        absl::StrFormat("Not enough virtual channels to allocate %d VCs",
                        static_cast<int32_t>(endpoint_sets.size())));
  }
  std::vector<int32_t> chosen;
  // The check above guarantees enough unserved channels, so chosen ends up as long as unserved.
  // With 6 channels, channel 5 serving and two sets left, it is {4, 3}.
  for (int32_t c = channel_count() - 1;
       c >= 0 && chosen.size() < unserved.size(); --c) {
    if (!served.contains(c)) chosen.push_back(c);
  }
  for (size_t k = 0; k < unserved.size(); ++k) {
    KORVEX_RETURN_IF_ERROR(AssignChannel(chosen[k], *unserved[k], out));
  }
  return absl::OkStatus();
}

// Leaves one matching channel: for matches {1, 4, 5}, channel 1 stays and 4 and 5 are released.
// Their subscribers remain on channel 1, since it is still in the lists they are resent.
absl::Status VirtualChannelManager::AllocateAll(
    const EndpointSet& endpoints, std::vector<InstructionProto>& out,
    std::optional<int32_t> owner_tag) {
  const std::vector<int32_t> found = FindChannels(endpoints, owner_tag);
  if (found.empty()) return Allocate({endpoints}, out, owner_tag);
  for (size_t i = 1; i < found.size(); ++i) {
    KORVEX_RETURN_IF_ERROR(ReleaseChannel(found[i], out));
  }
  return absl::OkStatus();
}

// Resends the current subscriptions of every tile that has any, without changing the table, then
// emits the barrier even if no tile is subscribed.
absl::Status VirtualChannelManager::EmitPreemptionPoint(
    std::vector<InstructionProto>& out) {
  std::vector<int32_t> subscribed;
  for (int32_t t = 0; t < tile_count(); ++t) {
    if (!ChannelsOf(t).empty()) subscribed.push_back(t);
  }
  KORVEX_RETURN_IF_ERROR(SubscribeEach(subscribed, out));
  BitSet tiles(tile_count(), false);
  for (int32_t t : subscribed) tiles.Set(t);
  return TokenBarrier(tiles, out);
}

}  // namespace korvex::emit
