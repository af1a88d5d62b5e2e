#ifndef KORVEX_MLIR_LAYER_IR_VTL_OPS_H_
#define KORVEX_MLIR_LAYER_IR_VTL_OPS_H_

// Every operation of the layer dialect.

#include "mlir/layer/ir/branch_ops.h"
#include "mlir/layer/ir/classification_ops.h"
#include "mlir/layer/ir/concatenation_ops.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/convolution_ops.h"
#include "mlir/layer/ir/cwise_ops.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/ir/die_boundary_ops.h"
#include "mlir/layer/ir/fully_connected_ops.h"
#include "mlir/layer/ir/functional_control_flow_ops.h"
#include "mlir/layer/ir/graph_io_ops.h"
#include "mlir/layer/ir/image_transform_ops.h"
#include "mlir/layer/ir/one_hot_ops.h"
#include "mlir/layer/ir/padding_ops.h"
#include "mlir/layer/ir/pooling_ops.h"
#include "mlir/layer/ir/rearrangement_ops.h"
#include "mlir/layer/ir/reduction_ops.h"
#include "mlir/layer/ir/region_control_flow_ops.h"
#include "mlir/layer/ir/rescaling_ops.h"
#include "mlir/layer/ir/reshape_ops.h"
#include "mlir/layer/ir/scalar_select_cast_ops.h"
#include "mlir/layer/ir/slice_ops.h"
#include "mlir/layer/ir/transpose_ops.h"

#endif  // KORVEX_MLIR_LAYER_IR_VTL_OPS_H_
