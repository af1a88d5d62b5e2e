#ifndef KORVEX_CODEGEN_LAYER_PIECES_CLASSIFIER_PROGRAMS_H_
#define KORVEX_CODEGEN_LAYER_PIECES_CLASSIFIER_PROGRAMS_H_

// The scalar-core softmax of a CLASSIFIER layer, y_i = exp(b (x_i - max))
// / sum_j exp(b (x_j - max)) with b its beta, computed in single precision
// in place: the results overwrite the values in input 0's scalar-memory
// buffer, which is also the classifier's own buffer.

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Inputs of 32-bit accumulators (data type 2) or single precision (5), one
// value a row, output single precision: accumulators get the bias of the
// "<layer>::bias" buffer; the values are scaled by the classifier's one
// input scale, or factor by factor from the "<layer>::sf" buffer when it
// has several. One position only: UNIMPLEMENTED naming the layer for a
// batch above 1, before any instruction.
absl::Status EmitClassifierFloatProgram(const ScalarProgramContext& context,
                                        ScalarProgram& program);

// Inputs of 8- or 16-bit quantized values or 16-bit floats, packed in
// words, over every position (batch x y x x); results in the layer's own
// type. With a batch above 1 each position must fill whole rows:
// UNIMPLEMENTED naming the layer otherwise, before any instruction.
absl::Status EmitClassifierScalarProgram(const ScalarProgramContext& context,
                                         ScalarProgram& program);

// sum_i exp(b (x_i - max)) over `count` elements of input 0's type from
// the byte address in `input`, `step` elements apart; a new register
// holds the sum.
absl::StatusOr<int32_t> EmitExpSumQuantized(const ScalarProgramContext& context,
                                            ScalarProgram& program,
                                            const Layer& layer, int32_t input,
                                            int32_t maximum, int32_t count,
                                            int32_t step);

// Rewrites each of the `count` elements as exp(b (x - max)) / sum in the
// layer's own type, reading at `input` and writing at `output` (byte
// addresses, `step` elements apart); the other bytes of each word keep
// their values. `sum` becomes its reciprocal.
absl::Status EmitNormalizeQuantized(const ScalarProgramContext& context,
                                    ScalarProgram& program, const Layer& layer,
                                    int32_t output, int32_t input, int32_t sum,
                                    int32_t maximum, int32_t count,
                                    int32_t step);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_CLASSIFIER_PROGRAMS_H_
