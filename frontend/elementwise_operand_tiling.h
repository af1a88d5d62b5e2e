#ifndef KORVEX_FRONTEND_ELEMENTWISE_OPERAND_TILING_H_
#define KORVEX_FRONTEND_ELEMENTWISE_OPERAND_TILING_H_

// How the direct translation brings the two operands of an element-wise
// node to one shape: the translation tiles by it.

#include <cstdint>
#include <optional>
#include <vector>

namespace korvex::frontend {

// The extents padded with leading 1s to rank 4.
std::vector<int32_t> PaddedToRank4(const std::vector<int32_t>& dims);

// One operand (0 or 1) copied along one axis (1 y, 2 x, 3 z of the padded
// shapes) to the other operand's extent.
struct OperandTiling {
  int operand = 0;
  int axis = 0;
};

// The tilings of operands `a` and `b` (each padded with leading 1s to the
// other's rank), innermost axis first: none when the shapes are equal or
// one operand is a single pixel (of one channel or of the other's
// channels), which the transformer broadcasts itself; otherwise, along
// every axis but the outermost where the extents differ, the operand whose
// extent is 1. Nothing when an axis differs with neither extent 1.
std::optional<std::vector<OperandTiling>> OperandTilings(
    std::vector<int32_t> a, std::vector<int32_t> b);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_ELEMENTWISE_OPERAND_TILING_H_
