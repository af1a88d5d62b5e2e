#ifndef KORVEX_FRONTEND_STREAMED_PARAMETER_CHANNELS_H_
#define KORVEX_FRONTEND_STREAMED_PARAMETER_CHANNELS_H_

// For the front end's tests of layers whose parameters stream into wide
// memory on chips with virtual channels: which tiles receive them and on
// which channels, against the channels of the scalar core's infeeds that
// send them.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "isa/instruction.pb.h"

namespace korvex::frontend::test_graphs {

// The tile ids of `enables` below `tiles`.
template <typename Enables>
std::set<int32_t> EnabledTileIds(const Enables& enables, int32_t tiles) {
  std::set<int32_t> ids;
  for (int32_t t = 0; t < static_cast<int32_t>(enables.size()) && t < tiles;
       ++t) {
    if (enables.Get(t)) ids.insert(t);
  }
  return ids;
}

// Whether the tiles in `computing` are exactly those receiving parameters
// from the ring into wide memory, each once, on the channels of the one
// infeed that sends to it alone, and no infeed sends elsewhere.
inline ::testing::AssertionResult EachComputingTileTakesItsOwnInfeed(
    const std::vector<isa::InstructionProto>& code,
    const std::set<int32_t>& computing, int32_t tiles) {
  std::map<int32_t, std::vector<bool>> received;
  std::map<int32_t, std::vector<bool>> fed;
  for (const isa::InstructionProto& instruction : code) {
    if (absl::EndsWith(instruction.name(), "::RingToWide")) {
      const std::set<int32_t> on =
          EnabledTileIds(instruction.tile_enables(), tiles);
      if (on.size() != 1 || received.count(*on.begin()) > 0) {
        return ::testing::AssertionFailure()
               << "a receive on " << on.size() << " tiles or again";
      }
      const auto& channels = instruction.dma()
                                 .from_ring()
                                 .outfeed_part6()
                                 .virtual_channel_enables();
      received[*on.begin()] = {channels.begin(), channels.end()};
    } else if (instruction.has_infeed() &&
               instruction.infeed().has_channel_targets()) {
      const isa::InfeedPart5Proto& targets =
          instruction.infeed().channel_targets();
      const std::set<int32_t> to =
          EnabledTileIds(targets.tile_enables(), tiles);
      if (to.size() != 1 || fed.count(*to.begin()) > 0) {
        return ::testing::AssertionFailure()
               << "an infeed to " << to.size() << " tiles or again";
      }
      fed[*to.begin()] = {targets.virtual_channel_enables().begin(),
                          targets.virtual_channel_enables().end()};
    }
  }
  std::set<int32_t> receivers;
  for (const auto& [tile, channels] : received) {
    receivers.insert(tile);
    const auto infeed = fed.find(tile);
    if (infeed == fed.end() || infeed->second != channels) {
      return ::testing::AssertionFailure()
             << "tile " << tile << " receives on channels no infeed sends on";
    }
  }
  if (receivers != computing || fed.size() != computing.size()) {
    return ::testing::AssertionFailure()
           << receivers.size() << " tiles receive and " << fed.size()
           << " are fed, of " << computing.size() << " computing";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace korvex::frontend::test_graphs

#endif  // KORVEX_FRONTEND_STREAMED_PARAMETER_CHANNELS_H_
