#include "mlir/layer/legalize_tfl/native_helpers.h"

namespace mlir::veltran_layer {}  // namespace mlir::veltran_layer
