/*
 * Decides by arithmetic alone whether an identity convolution that adds or drops z padding stays
 * within a weight byte limit. Each check first returns true for shapes that need no convolution,
 * then compares input elements times output elements times element size with
 * IdentityConvolutionByteLimit. The fold check can also fall back to a smaller convolution between
 * reshapes, and the join check hands equal depths to it. Nothing is kept between calls.
 */
#include "transform/padding/identity_convolution_bounds.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

namespace korvex {
namespace {

int64_t RoundUp(int64_t value, int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// At least 1, even for an element wider than a memory row, so RoundUp and the modulo tests never
// divide by zero.
int64_t ElementsPerWord(const TileArrayConfig& tiles, int32_t element_size) {
  return std::max<int64_t>(1, tiles.narrow_memory_row_bytes() / element_size);
}

}  // namespace

int64_t IdentityConvolutionByteLimit(const TileArrayConfig& tiles) {
  const int64_t chip_bytes =
      int64_t{tiles.tile_rows()} * tiles.tile_columns() *
      (int64_t{tiles.wide_memory_bytes()} + tiles.extra_wide_memory_bytes());
  return std::min<int64_t>(chip_bytes, std::numeric_limits<int32_t>::max());
}

bool ZeroPaddedChannelsFit(const TileArrayConfig& tiles, int64_t channels,
                           int64_t padded, int32_t element_size) {
  // Empty shapes need no weights; returning here also keeps the divisor below positive. Flooring
  // the quotient loses nothing for whole counts: with a limit of 65536, 257 one-byte outputs allow
  // 255 channels, so 256 are refused.
  if (channels <= 0 || padded <= 0 || element_size <= 0) return true;
  // Divided rather than multiplied: the product may pass int64.
  return channels <=
         IdentityConvolutionByteLimit(tiles) / (padded * int64_t{element_size});
}

int32_t ReshapedIdentityDivisor(int64_t group, int64_t valid, int64_t repeats) {
  // The fewest periods that end on a group boundary: group 16 and valid 3 give 48 / 3 = 16, so 96
  // repeats spread over 6 positions and 100 give 0.
  const int64_t periods = std::lcm(group, valid) / valid;
  if (repeats % periods != 0) return 0;
  return static_cast<int32_t>(repeats / periods);
}

bool FoldedChannelsUnpadFits(const TileArrayConfig& tiles, int64_t channels,
                             int64_t repeats, int32_t element_size) {
  const int64_t alignment = ElementsPerWord(tiles, element_size);
  if (channels <= 0 || repeats <= 0 || channels % alignment == 0) return true;
  const int64_t limit = IdentityConvolutionByteLimit(tiles);
  const int64_t padded = RoundUp(channels, alignment);
  const int64_t valid = channels * repeats;
  const int64_t bytes =
      padded * repeats * RoundUp(valid, alignment) * element_size;
  if (bytes <= limit) return true;
  // The reshaped road needs a dense output z and a repeated pattern.
  if (bytes < kReshapedIdentityThreshold || repeats == 1 ||
      valid % alignment != 0) {
    return false;
  }
  const int32_t k = ReshapedIdentityDivisor(alignment * tiles.cells_per_group(),
                                            channels, repeats);
  if (k == 0) return false;
  const int64_t periods = repeats / k;
  // The x positions share one set of weights, so only one position's periods count: 3 channels by
  // 96 repeats in 4-byte words need 64 x 48 bytes instead of 384 x 288.
  return padded * periods * channels * periods * element_size <= limit;
}

bool UnfoldedChannelsPadFits(const TileArrayConfig& tiles, int64_t channels,
                             int64_t repeats, int32_t element_size) {
  const int64_t alignment = ElementsPerWord(tiles, element_size);
  if (channels <= 0 || repeats <= 0 || channels % alignment == 0 ||
      channels * repeats % alignment == 0) {
    return true;
  }
  return RoundUp(channels * repeats, alignment) * RoundUp(channels, alignment) *
             repeats * element_size <=
         IdentityConvolutionByteLimit(tiles);
}

bool JoinedChannelsUnpadFits(const TileArrayConfig& tiles,
                             absl::Span<const int64_t> channels,
                             int32_t element_size) {
  const int64_t alignment = ElementsPerWord(tiles, element_size);
  bool inner_padding = false;
  bool equal = true;
  int64_t padded = 0;
  int64_t valid = 0;
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channels[i] <= 0) return true;
    // Padding after the last part ends the joined range, so it leaves no gap to close.
    if (i + 1 < channels.size() && channels[i] % alignment != 0) {
      inner_padding = true;
    }
    if (channels[i] != channels[0]) equal = false;
    padded += RoundUp(channels[i], alignment);
    valid += channels[i];
  }
  if (!inner_padding) return true;
  if (equal) {
    return FoldedChannelsUnpadFits(tiles, channels[0],
                                   static_cast<int64_t>(channels.size()),
                                   element_size);
  }
  return padded * RoundUp(valid, alignment) * element_size <=
         IdentityConvolutionByteLimit(tiles);
}

}  // namespace korvex
