#ifndef KORVEX_CODEGEN_LAYER_PIECES_SAMPLE_SEARCH_H_
#define KORVEX_CODEGEN_LAYER_PIECES_SAMPLE_SEARCH_H_

// The draws of one position of a MULTINOMIAL layer. The multinomial
// programs first leave the running sums c[0] <= ... <= c[z - 1] of the
// position's unnormalised probabilities in scalar memory; for each output
// element the search reads one random value r, scales it to u = r x c[z -
// 1], and writes the first category whose running sum exceeds u (z when
// none does), or that index normalised to [-1, 1) and quantized.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// UNIMPLEMENTED naming the layer when the draws are indices (not
// normalised) and z, the index of "no category", does not fit the output
// element: it would spill into the next elements.
absl::Status CheckIndicesFitOutput(const Layer& layer);

// Emits the loop over the layer's output elements of one position. The
// registers are the caller's: `sums` the byte address of c[0] (one float
// per row), `random` the byte address of the position's first random value
// and `output` of its first output element (both advanced by the code),
// `total` c[z - 1]. `linear` searches the sums in order (the four-row
// program), otherwise by bisection. CheckIndicesFitOutput's status comes
// before any instruction.
absl::Status EmitSampleSearch(const ScalarProgramContext& context,
                              ScalarProgram& program, const Layer& layer,
                              int32_t sums, int32_t random, int32_t output,
                              int32_t total, bool linear);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_SAMPLE_SEARCH_H_
