#ifndef KORVEX_MLIR_TRANSLATE_TEST_PASSES_H_
#define KORVEX_MLIR_TRANSLATE_TEST_PASSES_H_

// Test-only passes for vtl-opt's FileCheck suites.

namespace mlir::veltran_graph {

// "vtl-test-legalize-vtl-conversion": fills the executable info map from
// each accelerator launch's "test.executables" records (executables made
// by the VtsExecutable writer), then runs the host conversion alone.
// "vtl-test-legalize-vtl": legalize-vtl whose testing set-up compiles for
// the first-generation chip.
void RegisterLegalizeVtlTestPasses();

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_TRANSLATE_TEST_PASSES_H_
