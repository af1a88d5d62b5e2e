#ifndef KORVEX_FRONTEND_STREAMED_PARAMETER_CHANNELS_H_
#define KORVEX_FRONTEND_STREAMED_PARAMETER_CHANNELS_H_

// For the front end's tests of layers whose parameters stream into wide
// memory on chips with virtual channels: which tiles receive them and on
// which channels, against the channels of the scalar core's infeeds that
// send them.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "config/chip_config.pb.h"
#include "gtest/gtest.h"
#include "isa/instruction.pb.h"
#include "program/traversal_rows.h"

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

inline int FirstChannel(const google::protobuf::RepeatedField<bool>& channels) {
  for (int c = 0; c < channels.size(); ++c) {
    if (channels[c]) return c;
  }
  return -1;
}

// Per channel and tile, the lines the scalar core's parameter infeeds give
// (their parameter-memory rows packed into lines of the encoded size) and
// the lines the receives into wide memory take (their target count for
// each row), where the two differ: "channel c tile t: given g, taken n".
inline std::vector<std::string> ParameterLineMismatches(
    const ChipConfig& chip, const std::vector<isa::InstructionProto>& program) {
  const int64_t row_bytes = chip.scalar_core().parameter_memory_row_bits() / 8;
  const int64_t unit = chip.tile_config().narrow_memory_row_bytes();
  std::map<std::pair<int, int>, std::pair<int64_t, int64_t>> lines;
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.has_infeed() &&
        instruction.infeed().infeed_type().has_wide_memory()) {
      const isa::InfeedPart5Proto& part =
          instruction.infeed().channel_targets();
      const int64_t line = int64_t{part.line_size()} * unit;
      const int64_t given =
          (program::TraversalRows(instruction.infeed().traversal()) *
               row_bytes +
           line - 1) /
          line;
      for (int t = 0; t < part.tile_enables_size(); ++t) {
        if (!part.tile_enables(t)) continue;
        lines[{FirstChannel(part.virtual_channel_enables()), t}].first += given;
      }
    }
    if (instruction.has_dma() &&
        instruction.dma().from_ring().outfeed_part6().target_mode() ==
            isa::RANGE2_1) {
      const isa::OutfeedPart6Proto& sources =
          instruction.dma().from_ring().outfeed_part6();
      const int64_t taken = program::TraversalRows(instruction.dma().write()) *
                            sources.target_count();
      for (int t = 0; t < instruction.tile_enables_size(); ++t) {
        if (!instruction.tile_enables(t)) continue;
        lines[{FirstChannel(sources.virtual_channel_enables()), t}].second +=
            taken;
      }
    }
  }
  std::vector<std::string> mismatches;
  for (const auto& [at, count] : lines) {
    if (count.first == count.second) continue;
    mismatches.push_back(absl::StrCat("channel ", at.first, " tile ", at.second,
                                      ": given ", count.first, ", taken ",
                                      count.second));
  }
  return mismatches;
}

}  // namespace korvex::frontend::test_graphs

#endif  // KORVEX_FRONTEND_STREAMED_PARAMETER_CHANNELS_H_
