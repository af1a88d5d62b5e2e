#ifndef KORVEX_TRANSFORM_PADDING_IDENTITY_CONVOLUTION_BOUNDS_H_
#define KORVEX_TRANSFORM_PADDING_IDENTITY_CONVOLUTION_BOUNDS_H_

// When dropping z padding costs an identity convolution, and how large it
// may grow. The padding postpass builds such convolutions; the front end
// asks the same questions of a flattening before it delegates one, so that
// a flattening the postpass would refuse stays on the CPU instead.

#include <cstdint>

#include "absl/types/span.h"
#include "config/tile_array_config.pb.h"

namespace korvex {

// The most weight bytes an identity convolution may have: the wide memory
// of the whole tile array, at most the int32 range. Its weights pair every
// input channel with every output channel, so a flattened feature map
// makes them quadratic in its size; past this bound no layer could keep
// them on the chip, and every inference would stream more weight bytes
// than all tiles hold, almost all zeros, to move a few thousand values.
int64_t IdentityConvolutionByteLimit(const TileArrayConfig& tiles);

// Whether zero padding along z that makes `channels` channels `padded`
// ones fits: layer emulation builds it as one identity convolution of
// `channels` x `padded` weights of `element_size` bytes, which must fit
// IdentityConvolutionByteLimit. A long vector padded along its only axis
// would otherwise cost a compile and an output quadratic in its length.
bool ZeroPaddedChannelsFit(const TileArrayConfig& tiles, int64_t channels,
                           int64_t padded, int32_t element_size);

// The reshaped identity convolution pays from this many input-by-output
// bytes on.
inline constexpr int64_t kReshapedIdentityThreshold = 65536;

// The reshape/conv/reshape road for `repeats` periods of `valid` elements
// each: the number of x positions k that the periods are spread over, so
// that each position holds whole groups of `group` output elements; 0 when
// `repeats` is not a multiple of the periods one position needs.
int32_t ReshapedIdentityDivisor(int64_t group, int64_t valid, int64_t repeats);

// Whether the padding postpass can drop the z padding of `repeats` pixels
// of `channels` elements of `element_size` bytes, padded each to the tile
// array's z alignment, which a reshape folds into one z range: true when
// there is no padding, when one identity convolution over the whole range
// fits IdentityConvolutionByteLimit, or when the reshape/conv/reshape road
// applies and its convolution fits.
bool FoldedChannelsUnpadFits(const TileArrayConfig& tiles, int64_t channels,
                             int64_t repeats, int32_t element_size);

// The other way: whether the padding postpass can give back the padding of
// `repeats` pixels of `channels` elements that a reshape unfolds from one
// dense z range. A range of whole words the reshape pads itself; one that
// ends inside a word takes one identity convolution over the whole range.
bool UnfoldedChannelsPadFits(const TileArrayConfig& tiles, int64_t channels,
                             int64_t repeats, int32_t element_size);

// Whether the padding postpass can drop the padding between the depths
// `channels` (elements of `element_size` bytes, each padded to the z
// alignment) that a concatenation joins along z: true when only the last
// depth leaves a partial word, when equal depths fold as
// FoldedChannelsUnpadFits allows, or when one identity convolution over
// the joined depth fits IdentityConvolutionByteLimit.
bool JoinedChannelsUnpadFits(const TileArrayConfig& tiles,
                             absl::Span<const int64_t> channels,
                             int32_t element_size);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_PADDING_IDENTITY_CONVOLUTION_BOUNDS_H_
