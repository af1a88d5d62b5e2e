#ifndef KORVEX_MODEL_NUMERIC_ROUND_TO_UINT16_H_
#define KORVEX_MODEL_NUMERIC_ROUND_TO_UINT16_H_

#include <cstdint>

namespace korvex::model {

// Rounds to the nearest integer, ties to even. Mode 0 saturates (NaN, zero
// and below give 0; 65535 and above give 65535); mode 2 requires
// 0 <= value <= 65535 (fatal check) and gives 0 for NaN. Other modes are a
// fatal check.
uint16_t RoundToUint16(int mode, double value);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_NUMERIC_ROUND_TO_UINT16_H_
