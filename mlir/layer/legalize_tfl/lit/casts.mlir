// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// The element types vtl.cast holds convert with it, row by row of the
// table: from f32, i1 or i32 to f32, i1, i8, ui8 or i32, and from i8 or ui8
// to i1, i8, ui8 or i32.
// CHECK-LABEL: func.func @to_vtl_cast
// CHECK-NEXT: "vtl.cast"(%arg0) : (tensor<2xf32>) -> tensor<2xi32>
// CHECK-NEXT: "vtl.cast"(%arg0) : (tensor<2xf32>) -> tensor<2xf32>
// CHECK-NEXT: "vtl.cast"(%arg0) : (tensor<2xf32>) -> tensor<2xui8>
// CHECK-NEXT: "vtl.cast"(%arg1) : (tensor<2xi32>) -> tensor<2xf32>
// CHECK-NEXT: "vtl.cast"(%arg1) : (tensor<2xi32>) -> tensor<2xi8>
// CHECK-NEXT: %[[B:.*]] = "vtl.cast"(%arg2) : (tensor<*xi1>) -> tensor<2xi1>
// CHECK-NEXT: "vtl.cast"(%[[B]]) : (tensor<2xi1>) -> tensor<2xi32>
// CHECK-NEXT: "vtl.cast"(%arg2) : (tensor<*xi1>) -> tensor<*xi1>
// CHECK-NEXT: "vtl.cast"(%arg3) : (tensor<2xi8>) -> tensor<2xi32>
// CHECK-NEXT: "vtl.cast"(%arg3) : (tensor<2xi8>) -> tensor<2xi1>
// CHECK-NEXT: "vtl.cast"(%arg4) : (tensor<2xui8>) -> tensor<2xi8>
// CHECK-NEXT: "vtl.cast"(%arg3) : (tensor<2xi8>) -> tensor<2xui8>
// CHECK-NEXT: return
func.func @to_vtl_cast(%f: tensor<2xf32>, %i: tensor<2xi32>, %b: tensor<*xi1>, %c: tensor<2xi8>, %u: tensor<2xui8>) -> (tensor<2xi32>, tensor<2xf32>, tensor<2xui8>, tensor<2xf32>, tensor<2xi8>, tensor<2xi32>, tensor<*xi1>, tensor<2xi32>, tensor<2xi1>, tensor<2xi8>, tensor<2xui8>) {
  %0 = "tfl.cast"(%f) : (tensor<2xf32>) -> tensor<2xi32>
  %1 = "tfl.cast"(%f) : (tensor<2xf32>) -> tensor<2xf32>
  %2 = "tfl.cast"(%f) : (tensor<2xf32>) -> tensor<2xui8>
  %3 = "tfl.cast"(%i) : (tensor<2xi32>) -> tensor<2xf32>
  %4 = "tfl.cast"(%i) : (tensor<2xi32>) -> tensor<2xi8>
  %b2 = "tfl.cast"(%b) : (tensor<*xi1>) -> tensor<2xi1>
  %5 = "tfl.cast"(%b2) : (tensor<2xi1>) -> tensor<2xi32>
  %6 = "tfl.cast"(%b) : (tensor<*xi1>) -> tensor<*xi1>
  %7 = "tfl.cast"(%c) : (tensor<2xi8>) -> tensor<2xi32>
  %8 = "tfl.cast"(%c) : (tensor<2xi8>) -> tensor<2xi1>
  %9 = "tfl.cast"(%u) : (tensor<2xui8>) -> tensor<2xi8>
  %10 = "tfl.cast"(%c) : (tensor<2xi8>) -> tensor<2xui8>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10 : tensor<2xi32>, tensor<2xf32>, tensor<2xui8>, tensor<2xf32>, tensor<2xi8>, tensor<2xi32>, tensor<*xi1>, tensor<2xi32>, tensor<2xi1>, tensor<2xi8>, tensor<2xui8>
}

// -----

// Widening i8, ui8, i16, ui16, bf16 or f16 into f32, and narrowing f32
// into bf16 or f16, are plain rescalings.
// CHECK-LABEL: func.func @to_rescaling
// CHECK-COUNT-8: "vtl.rescaling"(%{{.*}}, %{{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
// CHECK-NOT: tfl.cast
func.func @to_rescaling(%a: tensor<2xi8>, %b: tensor<2xui8>, %c: tensor<2xi16>, %d: tensor<2xui16>, %e: tensor<2xbf16>, %g: tensor<2xf16>, %f: tensor<2xf32>) -> (tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xbf16>, tensor<2xf16>) {
  %0 = "tfl.cast"(%a) : (tensor<2xi8>) -> tensor<2xf32>
  %1 = "tfl.cast"(%b) : (tensor<2xui8>) -> tensor<2xf32>
  %2 = "tfl.cast"(%c) : (tensor<2xi16>) -> tensor<2xf32>
  %3 = "tfl.cast"(%d) : (tensor<2xui16>) -> tensor<2xf32>
  %4 = "tfl.cast"(%e) : (tensor<2xbf16>) -> tensor<2xf32>
  %5 = "tfl.cast"(%g) : (tensor<2xf16>) -> tensor<2xf32>
  %6 = "tfl.cast"(%f) : (tensor<2xf32>) -> tensor<2xbf16>
  %7 = "tfl.cast"(%f) : (tensor<2xf32>) -> tensor<2xf16>
  return %0, %1, %2, %3, %4, %5, %6, %7 : tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xbf16>, tensor<2xf16>
}

// -----

// Everything else stays: i8 to i16, i32 to i16, i16 to i32, bf16 to f16,
// i64 and i32 both ways, signed si8 in and out, and none values.
// CHECK-LABEL: func.func @kept
// CHECK-COUNT-9: "tfl.cast"
// CHECK-NOT: vtl.
func.func @kept(%c: tensor<2xi8>, %i: tensor<2xi32>, %s: tensor<2xi16>, %e: tensor<2xbf16>, %l: tensor<2xi64>, %si: tensor<2xsi8>, %f: tensor<2xf32>) -> (tensor<2xi16>, tensor<2xi16>, tensor<2xi32>, tensor<2xf16>, tensor<2xi32>, tensor<2xi64>, tensor<2xi32>, tensor<2xsi8>, none) {
  %0 = "tfl.cast"(%c) : (tensor<2xi8>) -> tensor<2xi16>
  %1 = "tfl.cast"(%i) : (tensor<2xi32>) -> tensor<2xi16>
  %2 = "tfl.cast"(%s) : (tensor<2xi16>) -> tensor<2xi32>
  %3 = "tfl.cast"(%e) : (tensor<2xbf16>) -> tensor<2xf16>
  %4 = "tfl.cast"(%l) : (tensor<2xi64>) -> tensor<2xi32>
  %5 = "tfl.cast"(%i) : (tensor<2xi32>) -> tensor<2xi64>
  %6 = "tfl.cast"(%si) : (tensor<2xsi8>) -> tensor<2xi32>
  %7 = "tfl.cast"(%f) : (tensor<2xf32>) -> tensor<2xsi8>
  %8 = "tfl.cast"(%f) : (tensor<2xf32>) -> none
  return %0, %1, %2, %3, %4, %5, %6, %7, %8 : tensor<2xi16>, tensor<2xi16>, tensor<2xi32>, tensor<2xf16>, tensor<2xi32>, tensor<2xi64>, tensor<2xi32>, tensor<2xsi8>, none
}
