#ifndef KORVEX_MEMORY_BUFFER_KINDS_H_
#define KORVEX_MEMORY_BUFFER_KINDS_H_

// The purposes of the buffers memory planning places on a tile. A purpose
// is part of a buffer's name (a layer's name, "_" and the purpose's name)
// and the key under which a tile record keeps the buffer. Seven names occur
// in both buffer lists, with equal or different values: a value belongs to
// the list of the map or memory it is used with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"

namespace korvex {

enum class NarrowMemoryBufferKind : int32_t {
  kHostInputDoubleBuffer = 0,
  kHostInputSingleBuffer = 1,
  kRelayTemporary = 2,
  kOneHot = 3,
  kZBroadcast = 4,
  kZeroPadParameter = 5,
  kVectorRescaling = 6,
  kVectorMultiplyUnpacked = 7,
  kNormalizationScalingValues = 8,
  kReductionMaxZBuffer = 9,
  kReshapeTemporary = 10,
  kReshapeLinearized = 11,
  kDynamicUpdateSliceTemporary = 12,
  kFilterMultiplier = 13,
  kDramSpill = 14,
  kRingDoubleBuffered = 15,
  kPoolingScratch = 16,
  kHighBwIdentity = 17,
  kVectorBroadcastScratch = 18,
  kInternalPaddingScratch = 19,
  kTensorMovementScratchEven = 20,
  kTensorMovementScratchOdd = 21,
  kRingScatterIntermediateEven = 22,
  kRingScatterIntermediateOdd = 23,
  kRankingLocalCounterValues = 24,
  kSpillFetchIntermediate = 25,
  kMaxPoolPartialSumErrata = 26,
  kLayerOutputBuffer = 27,
  kOutputDoubleBuffer = 28,
  kMergedInputBuffer = 29,
  kMergeOutputBuffer = 30,
  kTileContextBuffer = 31,
};

enum class NarrowMemorySliceKind : int32_t {
  kIntermediateInputZConcat = 0,
  kZConcatenatedInput = 1,
  kUnionOutputSlice = 2,
  kUnionValidOutputSlice = 3,
  kOutputNoPaddingSlice = 4,
};

enum class WideMemoryBufferKind : int32_t {
  kParameter = 0,
  kPartialSum = 1,
  kScaleBiasZeroPoint = 2,
  kOneHot = 3,
  kZBroadcast = 4,
  kNmToNmRelay = 5,
  kInputStreamDoubleBuffered = 6,
  kZeroPadParameter = 7,
  kSpill = 8,
  kVector = 9,
  kScalarBias = 10,
  kReduction = 11,
  kNormalization = 12,
  kRingDoubleBuffered = 13,
  kRingDoubleBufferedConsumeA = 14,
  kRingDoubleBufferedConsumeB = 15,
  kPoolingInput = 16,
  kPoolingScratch = 17,
  kHighBwIdentity = 18,
  kFlattenedHighBandwidthSecondInput = 19,
  kVectorBroadcastScratch = 20,
  kNonzeroMap = 21,
  kMatmulTemp = 22,
  kRankingCutOff = 23,
  kRelayBuffer = 24,
};

// The names of the three lists ("host_input_double_buffer", ...). A value
// outside its list, negative ones included, is fatal.
const std::string& NarrowMemoryBufferKindName(NarrowMemoryBufferKind kind);
const std::string& NarrowMemorySliceKindName(NarrowMemorySliceKind kind);
const std::string& WideMemoryBufferKindName(WideMemoryBufferKind kind);

// Every value of a list in increasing order; one shared list per process.
const std::vector<NarrowMemoryBufferKind>& AllNarrowMemoryBufferKinds();
const std::vector<NarrowMemorySliceKind>& AllNarrowMemorySliceKinds();
const std::vector<WideMemoryBufferKind>& AllWideMemoryBufferKinds();

// Between a layer's name and a purpose's name in a pool id.
inline constexpr absl::string_view kLayerBufferIdSeparator = "_";

// The pool ids of one layer's buffers and slices, each written over the last
// after the "<layer>_" they share: naming every purpose of a layer takes no
// new string per purpose. A returned id lasts until the next call.
class LayerBufferIds {
 public:
  explicit LayerBufferIds(const std::string& layer);

  const std::string& Of(NarrowMemoryBufferKind kind);
  const std::string& Of(NarrowMemorySliceKind kind);
  const std::string& Of(WideMemoryBufferKind kind);

 private:
  const std::string& WithPurpose(const std::string& purpose);

  std::string id_;
  size_t stem_;
};

// The pool id of a layer's buffer or slice: `layer`, "_" and the name.
std::string LayerBufferId(const std::string& layer,
                          NarrowMemoryBufferKind kind);
std::string LayerSliceName(const std::string& layer,
                           NarrowMemorySliceKind kind);

}  // namespace korvex

#endif  // KORVEX_MEMORY_BUFFER_KINDS_H_
