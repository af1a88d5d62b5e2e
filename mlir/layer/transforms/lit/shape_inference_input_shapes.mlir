// User-given input shapes: the grammar, and how they replace the entry
// function's input types.
// RUN: vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes=1,224,224,3" | FileCheck %s --check-prefix=IMAGE
// RUN: vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes=' 1 , +224,224,3 '" | FileCheck %s --check-prefix=IMAGE
// RUN: vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes='	1,	224 ,224,3	'" | FileCheck %s --check-prefix=IMAGE
// RUN: vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=passthrough input-shapes=-1,2,2,3" | FileCheck %s --check-prefix=DYNAMIC
// RUN: vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference=entry-function=main | FileCheck %s --check-prefix=KEPT
// RUN: vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=missing input-shapes=x" | FileCheck %s --check-prefix=KEPT
// RUN: vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=table input-shapes=x" | FileCheck %s --check-prefix=KEPT
// RUN: not vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes=2,5:" 2>&1 | FileCheck %s --check-prefix=MALFORMED
// RUN: not vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes=" 2>&1 | FileCheck %s --check-prefix=MALFORMED
// RUN: not vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes=2,,5" 2>&1 | FileCheck %s --check-prefix=MALFORMED
// RUN: not vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes=2,x" 2>&1 | FileCheck %s --check-prefix=MALFORMED
// RUN: not vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes=+" 2>&1 | FileCheck %s --check-prefix=MALFORMED
// RUN: not vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes=9223372036854775808" 2>&1 | FileCheck %s --check-prefix=MALFORMED
// RUN: not vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=main input-shapes=1,2,2,3:4" 2>&1 | FileCheck %s --check-prefix=TOO-MANY

// The element type never comes from the text; the results follow.
// IMAGE: func.func @main(%arg0: tensor<1x224x224x3xf32>) -> tensor<1x224x224x3xf32>
// IMAGE: "vtl.identity"(%arg0) : (tensor<1x224x224x3xf32>) -> tensor<1x224x224x3xf32>
// -1 is a dynamic extent; the results follow the terminator with no
// operation between.
// DYNAMIC: func.func @passthrough(%arg0: tensor<?x2x2x3xf32>) -> tensor<?x2x2x3xf32>
// Without shapes the function keeps its inputs; a missing entry function
// or a symbol of that name that is no function leaves everything alone,
// the malformed text unread.
// KEPT: func.func @main(%arg0: tensor<?x?x?x3xf32>) -> tensor<?x?x?x3xf32>
// MALFORMED: error: error while parsing input shapes flag
// TOO-MANY: error: too many input shapes
func.func @main(%a: tensor<?x?x?x3xf32>) -> tensor<?x?x?x3xf32> {
  %0 = "vtl.identity"(%a) : (tensor<?x?x?x3xf32>) -> tensor<?x?x?x3xf32>
  return %0 : tensor<?x?x?x3xf32>
}

func.func @passthrough(%a: tensor<?x?x?x3xf32>) -> tensor<?x?x?x3xf32> {
  return %a : tensor<?x?x?x3xf32>
}

"test.symbol"() {sym_name = "table"} : () -> ()
