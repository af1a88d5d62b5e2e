// Which functions the filtered passes lower: marked ones, or every one
// with "lower-all-functions"; plain function passes take every body.
// RUN: vtl-opt %s -split-input-file -vtl-add-input-output-ops | FileCheck %s
// RUN: vtl-opt %s -split-input-file -vtl-add-input-output-ops=lower-all-functions | FileCheck %s --check-prefix=ALL

// CHECK-LABEL: func.func @marked
// CHECK-NEXT: "vtl.input"
// ALL-LABEL: func.func @marked
// ALL-NEXT: "vtl.input"
func.func @marked(%a: tensor<4xi8>) attributes {vtl.codegen = "model_compiler"} {
  return
}

// CHECK-LABEL: func.func @unmarked
// CHECK-NEXT: return
// ALL-LABEL: func.func @unmarked
// ALL-NEXT: "vtl.input"
func.func @unmarked(%a: tensor<4xi8>) {
  return
}

// CHECK-LABEL: func.func @trailing_blank
// CHECK-NEXT: return
// ALL-LABEL: func.func @trailing_blank
// ALL-NEXT: "vtl.input"
func.func @trailing_blank(%a: tensor<4xi8>) attributes {vtl.codegen = "model_compiler "} {
  return
}

// CHECK-LABEL: func.func @wrong_case
// CHECK-NEXT: return
func.func @wrong_case(%a: tensor<4xi8>) attributes {vtl.codegen = "Model_compiler"} {
  return
}

// CHECK-LABEL: func.func @not_a_string
// CHECK-NEXT: return
func.func @not_a_string(%a: tensor<4xi8>) attributes {vtl.codegen = 1 : i32} {
  return
}

// A marked declaration has nothing to lower.
// CHECK-LABEL: func.func private @declaration
// ALL-LABEL: func.func private @declaration
func.func private @declaration(%a: tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
