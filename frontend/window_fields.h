#ifndef KORVEX_FRONTEND_WINDOW_FIELDS_H_
#define KORVEX_FRONTEND_WINDOW_FIELDS_H_

// The strides, dilations and windows whose steps the instruction fields
// can hold. A convolution's tensor operation reads its input from narrow
// memory, stepping along x by the stride or the dilation times a pixel's
// bytes, its window's loop ending at the taps times that; a pooling reads
// wide memory, stepping along x by the stride times an element's bytes and
// along y by it times a row's bytes. Each step and limit must fit the
// address field of the memory it walks. (Along a convolution's y the tiles
// hold every row they step over, so memory bounds those steps first.)

#include <cstdint>

#include "frontend/converter_state.h"
#include "tflite/node.h"

namespace korvex::frontend {

// kTooLarge when a step or limit of `node`'s window reads passes its
// field's width, else kSupported. Window values must lie in [1, 16384].
int32_t CheckWindowFields(const ConverterState& state, const tflite::Node& node,
                          int32_t builtin_code);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_WINDOW_FIELDS_H_
