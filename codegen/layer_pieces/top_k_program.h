#ifndef KORVEX_CODEGEN_LAYER_PIECES_TOP_K_PROGRAM_H_
#define KORVEX_CODEGEN_LAYER_PIECES_TOP_K_PROGRAM_H_

// The scalar-core program of a TOP_K layer: the position and value of the
// first largest non-zero byte of input 0's row in scalar memory, as one
// result word (position in bits 16-31, value in bits 0-15; 0xFFFF0000 when
// every byte is zero). Zero words are skipped by a short loop and only a
// non-zero word's four bytes are examined, so a mostly zero row is quick.

#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The program of index `index`: its result goes to row index x stride of
// the layer's own buffer, plus the offset register's value when one is
// given. Input 0's buffer must not start at row 0, its elements must be at
// most 2 bytes and its row whole words (fatal otherwise).
absl::Status EmitTopKScalarProgram(const ScalarProgramContext& context,
                                   int32_t index, int32_t stride,
                                   std::optional<int32_t> offset,
                                   ScalarProgram& program);

// Updates `position` and `maximum` with the first byte of the row at
// `base_row` greater than the maximum's value; `position` counts bytes.
absl::Status EmitByteArgmax(const ScalarProgramContext& context,
                            ScalarProgram& program, const Layer& layer,
                            int32_t base_row, int32_t position,
                            int32_t maximum);

// Six instructions: the low byte of `word` against the maximum, then the
// word's next byte and its position (`byte`) moved into place.
absl::Status EmitByteArgmaxStep(const ScalarProgramContext& context,
                                ScalarProgram& program, int32_t word,
                                int32_t byte, int32_t position,
                                int32_t maximum);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_TOP_K_PROGRAM_H_
