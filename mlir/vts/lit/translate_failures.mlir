// RUN: not vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-translate{output-file-name=%t.vts})" -o /dev/null 2>&1 | FileCheck %s
// RUN: test ! -e %t.vts

// A module that does not translate fails the run and writes nothing.
// CHECK: error: 'builtin.module' op VTG translation failed INVALID_ARGUMENT: MLIR Module has no main function.
func.func @other() {
  return
}
