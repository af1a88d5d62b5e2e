/*
 * Compares two operand shapes and lists the copies that make them agree; an empty list means no
 * tiling, nullopt means no tiling can match them.
 */
#include "frontend/elementwise_operand_tiling.h"

namespace korvex::frontend {
namespace {

// b is 1 everywhere but possibly in its last extent, which is 1 or a's.
bool IsChannelOperandOf(const std::vector<int32_t>& a,
                        const std::vector<int32_t>& b) {
  if (a.size() != b.size() || b.empty()) return false;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] != 1) return false;
  }
  return b.back() == 1 || b.back() == a.back();
}

}  // namespace

std::vector<int32_t> PaddedToRank4(const std::vector<int32_t>& dims) {
  // Rank 4 or more gets no padding, which also keeps the unsigned subtraction from wrapping.
  std::vector<int32_t> padded(dims.size() < 4 ? 4 - dims.size() : 0, 1);
  padded.insert(padded.end(), dims.begin(), dims.end());
  return padded;
}

std::optional<std::vector<OperandTiling>> OperandTilings(
    std::vector<int32_t> a, std::vector<int32_t> b) {
  std::vector<OperandTiling> tilings;
  if (a == b || IsChannelOperandOf(a, b) || IsChannelOperandOf(b, a)) {
    return tilings;
  }
  while (a.size() < b.size()) a.insert(a.begin(), 1);
  while (b.size() < a.size()) b.insert(b.begin(), 1);
  // {1, 8, 1, 16} against {1, 1, 4, 16} gives {0, 2}, then {1, 1}. Axes count from the longer
  // shape's front, so they mean y, x, z only at rank 4.
  for (int axis = static_cast<int>(a.size()) - 1; axis >= 1; --axis) {
    if (a[axis] == b[axis]) continue;
    if (a[axis] == 1) {
      tilings.push_back({0, axis});
    } else if (b[axis] == 1) {
      tilings.push_back({1, axis});
    } else {
      return std::nullopt;
    }
  }
  return tilings;
}

}  // namespace korvex::frontend
