#ifndef KORVEX_FRONTEND_OP_SUPPORT_CODE_H_
#define KORVEX_FRONTEND_OP_SUPPORT_CODE_H_

// The support code of every decision on a node: 1 takes it, every other
// value names why it stays on the CPU. The operation log records it and
// the driver reports it through its code-to-status table.

#include <cstdint>

namespace korvex::frontend::support_code {

inline constexpr int32_t kInternalError = 0;
inline constexpr int32_t kSupported = 1;
inline constexpr int32_t kMoreThanOneSubgraph = 2;
inline constexpr int32_t kOperationNotSupported = 3;
inline constexpr int32_t kUnsupportedDataType = 4;
inline constexpr int32_t kUnsupportedRank = 5;
inline constexpr int32_t kUnsupportedActivation = 6;
inline constexpr int32_t kParameterNotConstant = 7;
inline constexpr int32_t kOuterDimension = 8;
inline constexpr int32_t kAlongZ = 9;
// Supported, but not mapped: wrong input count, or (until the partition
// has a compiled package) a node that selection took.
inline constexpr int32_t kNotMapped = 10;
inline constexpr int32_t kUnsupportedShape = 12;
inline constexpr int32_t kResizeTooLarge = 14;
// Past what the compile plans for, or a form code generation does not
// build for the node's shapes ("not mapped").
inline constexpr int32_t kTooLarge = 15;
inline constexpr int32_t kVersionNotSupported = 16;
inline constexpr int32_t kMalformed = 18;
inline constexpr int32_t kWeightsFormat = 100;
inline constexpr int32_t kAxesRank = 200;
inline constexpr int32_t kNegativeAxis = 201;
inline constexpr int32_t kSoftmaxTooLarge = 300;
inline constexpr int32_t kNegativeSplitAxis = 400;
inline constexpr int32_t kNonUnitStride = 500;
inline constexpr int32_t kStridedSliceMask = 501;
inline constexpr int32_t kBothInputsConstant = 600;
inline constexpr int32_t kShapesDoNotBroadcast = 601;
inline constexpr int32_t kImpreciseInterpolation = 701;
inline constexpr int32_t kPreluAlphaShape = 800;
inline constexpr int32_t kQuantizeTypes = 900;
// An LSTM the translation does not decompose: another kernel type, or a
// variant of the full kernel it does not handle.
inline constexpr int32_t kOnlyBasicLstm = 1000;
inline constexpr int32_t kPoolingWindowRatio = 1100;

}  // namespace korvex::frontend::support_code

#endif  // KORVEX_FRONTEND_OP_SUPPORT_CODE_H_
