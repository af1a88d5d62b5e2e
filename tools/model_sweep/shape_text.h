#ifndef KORVEX_TOOLS_MODEL_SWEEP_SHAPE_TEXT_H_
#define KORVEX_TOOLS_MODEL_SWEEP_SHAPE_TEXT_H_

// What the random generators say of a tensor shape: its element count and
// its text in an operator's line.

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::model_sweep {

int64_t Elements(const std::vector<int32_t>& shape);
// "[1,8,8,3]".
std::string ShapeText(const std::vector<int32_t>& shape);

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_SHAPE_TEXT_H_
