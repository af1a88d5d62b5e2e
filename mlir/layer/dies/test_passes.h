#ifndef KORVEX_MLIR_LAYER_DIES_TEST_PASSES_H_
#define KORVEX_MLIR_LAYER_DIES_TEST_PASSES_H_

namespace mlir::veltran_layer {

// Registers the passes through which the lit suite drives launch creation:
// "vtl-test-form-device-clusters" (on functions, with a device type and a
// budget) and "vtl-test-die-launches" (on the module, with the clusters'
// die ids; operations name their cluster by "vtl_test_cluster").
void RegisterDieTestPasses();

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_TEST_PASSES_H_
