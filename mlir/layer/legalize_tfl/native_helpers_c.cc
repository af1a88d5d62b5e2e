#include "mlir/layer/legalize_tfl/native_helpers_c.h"

namespace mlir::veltran_layer {}  // namespace mlir::veltran_layer
