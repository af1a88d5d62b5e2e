#ifndef KORVEX_MLIR_LAYER_IR_WINDOWED_SHAPE_H_
#define KORVEX_MLIR_LAYER_IR_WINDOWED_SHAPE_H_

#include <cstdint>
#include <optional>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/Location.h"

namespace mlir::veltran_layer {

// The padding kind of a "pad" spelling: VALID 1, SAME 2, CUSTOM 255, any
// other 0 (the layer model's numbering).
int PaddingKind(llvm::StringRef pad);

// The output shape of a window (convolution or pooling) over a static input
// of rank 3 or 4: y and x from the window's padding, kernel (`kernel_y` x
// `kernel_x`, dilated), strides and dilations read from `attributes` (absent
// ones 1, an absent "pad" VALID), z set to `z`. Fails, reporting at
// `location` when given, on another rank, an attribute of the wrong kind,
// or an extent the padding cannot give (stride below 1, VALID input too
// small, CUSTOM).
FailureOr<llvm::SmallVector<int64_t>> InferWindowedOpShape(
    std::optional<Location> location, llvm::ArrayRef<int64_t> input, int64_t z,
    int64_t kernel_x, int64_t kernel_y, DictionaryAttr attributes);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_WINDOWED_SHAPE_H_
