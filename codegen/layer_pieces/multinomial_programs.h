#ifndef KORVEX_CODEGEN_LAYER_PIECES_MULTINOMIAL_PROGRAMS_H_
#define KORVEX_CODEGEN_LAYER_PIECES_MULTINOMIAL_PROGRAMS_H_

// The scalar-core programs of a MULTINOMIAL layer: for each position of
// its logits (input 0), the running sums of exp(x - max) in the layer's
// scratch buffer, then the draws of that position from its random values
// (input 1). Three programs share the work by case: one for a single row
// of 16-bit logits, one for single-precision logits four positions at a
// time, and a general one for the rest.
//
// The buffers are in scalar memory under their layers' names: both
// inputs', the layer's own (the draws) and its scratch buffer ("::scratch",
// one float per logit; the four-row program needs four rows of logits'
// worth). A missing buffer is fatal.

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "emit/scalar_memory_allocator.h"
#include "model/layers/layer.h"
#include "model/numeric/scaling_factors.h"

namespace korvex::codegen {

// One position of 16-bit logits (data type 1), z a multiple of 4 (fatal
// otherwise): software-pipelined loops over four logits at a time, which
// read two words past the logits and three rows past the scratch values,
// so both buffers need four spare rows.
absl::Status EmitMultinomialScalarProgram(const ScalarProgramContext& context,
                                          ScalarProgram& program);

// Single-precision logits (data type 5) whose positions are a multiple of
// 4. Row offsets are products of the position, which must stay below 2^16
// with the row sizes: UNIMPLEMENTED "Unimplemented 32-bit integer
// multiplication: <layer>" otherwise. Multiplies through the context's
// integer multiply (required).
absl::Status EmitBatchLoop(const ScalarProgramContext& context,
                           ScalarProgram& program);

// Every other case, one position at a time, elements of any width read
// through byte addresses. Floating-point logits must be single precision,
// with single-precision random values of the output's shape: INTERNAL
// "Random input and output must have same shape.", "Multinomial expected
// kSingle type for input activations", "... for random input values".
absl::Status EmitMultinomial(const ScalarProgramContext& context,
                             ScalarProgram& program);

// The first rows of a multinomial layer's four buffers.
struct MultinomialBufferRows {
  int32_t logits = 0;
  int32_t random = 0;
  int32_t scratch = 0;
  int32_t draws = 0;
};
MultinomialBufferRows FindMultinomialBuffers(
    const emit::ScalarMemoryAllocator& memory, const Layer& layer);

// A loop over `count` elements of input 0's type from the byte address in
// `address`, `step` elements apart; returns a new register (the caller's
// to free) holding their maximum in single precision, the elements
// converted with `entry`.
absl::StatusOr<int32_t> EmitRowMaximum(const ScalarProgramContext& context,
                                       ScalarProgram& program,
                                       const Layer& layer,
                                       const QuantizationParams& entry,
                                       int32_t address, int32_t count,
                                       int32_t step);

// A loop over the z logits at the byte address `input` that writes the
// running sums of exp(x - max) to the rows from the byte address
// `scratch`; returns a new register holding their total.
absl::StatusOr<int32_t> EmitExpCumulativeSum(
    const ScalarProgramContext& context, ScalarProgram& program,
    const Layer& layer, int32_t scratch, int32_t input, int32_t maximum);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_MULTINOMIAL_PROGRAMS_H_
