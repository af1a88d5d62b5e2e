// log_softmax is the log of a softmax of beta 1; the softmax and the log
// are rewritten by later visits.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_LOG_SOFTMAX_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_LOG_SOFTMAX_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

// The softmax is built natively: the rule declares only the log.
def Rule130LogSoftmaxToLogOfSoftmax
    : Pat<(Tfl_LogSoftmaxOp:$root F32Tensor:$x),
          (Tfl_LogOp (NativeCodeCall<
              "::mlir::veltran_layer::CreateUnitSoftmax($_builder, $0, $1)">
              $root, $x)),
          [(Lt_TensorsOnly $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_LOG_SOFTMAX_TD_
