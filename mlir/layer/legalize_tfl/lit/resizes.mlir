// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// The five combinations: the kind picks the algorithm, align_corners and
// half_pixel_centers the stride method; an absent half_pixel_centers, or
// one that is not boolean, is false. The size is carried by the result.
// CHECK-LABEL: func.func @combinations
// CHECK-NEXT: %[[A:.*]] = "vtl.image_interpolation"(%arg0) {algorithm = "BILINEAR", stride_method = "TENSORFLOW_ALIGN_CORNERS"} : (tensor<1x4x4x3xf32>) -> tensor<1x8x8x3xf32>
// CHECK-NEXT: %[[B:.*]] = "vtl.image_interpolation"(%arg0) {algorithm = "NEAREST_NEIGHBOR", stride_method = "TENSORFLOW_ALIGN_CORNERS"} : (tensor<1x4x4x3xf32>) -> tensor<1x8x8x3xf32>
// CHECK-NEXT: %[[C:.*]] = "vtl.image_interpolation"(%arg0) {algorithm = "BILINEAR", stride_method = "TENSORFLOW_DEFAULT"} : (tensor<1x4x4x3xf32>) -> tensor<1x8x8x3xf32>
// CHECK-NEXT: %[[D:.*]] = "vtl.image_interpolation"(%arg0) {algorithm = "NEAREST_NEIGHBOR", stride_method = "TENSORFLOW_DEFAULT"} : (tensor<1x4x4x3xf32>) -> tensor<1x8x8x3xf32>
// CHECK-NEXT: %[[E:.*]] = "vtl.image_interpolation"(%arg0) {algorithm = "BILINEAR", stride_method = "HALF_PIXEL_CENTERS"} : (tensor<1x4x4x3xf32>) -> tensor<1x8x8x3xf32>
// CHECK-NEXT: %[[F:.*]] = "vtl.image_interpolation"(%arg1) {algorithm = "BILINEAR", stride_method = "TENSORFLOW_DEFAULT"} : (tensor<4x4x3xf32>) -> tensor<8x8x3xf32>
// CHECK-NEXT: return %[[A]], %[[B]], %[[C]], %[[D]], %[[E]], %[[F]]
func.func @combinations(%x: tensor<1x4x4x3xf32>, %y: tensor<4x4x3xf32>) -> (tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<8x8x3xf32>) {
  %s = "tfl.pseudo_const"() {value = dense<8> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "tfl.resize_bilinear"(%x, %s) {align_corners = true, half_pixel_centers = false} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %1 = "tfl.resize_nearest_neighbor"(%x, %s) {align_corners = true} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %2 = "tfl.resize_bilinear"(%x, %s) {align_corners = false} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %3 = "tfl.resize_nearest_neighbor"(%x, %s) {align_corners = false, half_pixel_centers = 1 : i32} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %4 = "tfl.resize_bilinear"(%x, %s) {align_corners = false, half_pixel_centers = true} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %5 = "tfl.resize_bilinear"(%y, %s) {align_corners = false} : (tensor<4x4x3xf32>, tensor<2xi32>) -> tensor<8x8x3xf32>
  return %0, %1, %2, %3, %4, %5 : tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<8x8x3xf32>
}

// -----

// Unmatched: both flags true, nearest neighbour with half_pixel_centers,
// align_corners absent or not boolean, a size computed at run time or of
// three elements, a rank-2 input, a dynamic input, rank 5, a dynamic
// result.
// CHECK-LABEL: func.func @unmatched
// CHECK-NOT: vtl.image_interpolation
// CHECK-COUNT-6: "tfl.resize_bilinear"
// CHECK-NEXT: "tfl.resize_nearest_neighbor"
// CHECK-COUNT-4: "tfl.resize_bilinear"
// CHECK-NOT: vtl.image_interpolation
// CHECK: return
func.func @unmatched(%x: tensor<1x4x4x3xf32>, %size: tensor<2xi32>, %r2: tensor<4x4xf32>, %dyn: tensor<1x?x4x3xf32>, %r5: tensor<1x1x4x4x3xf32>) -> (tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<8x8xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x1x8x8x3xf32>, tensor<1x?x8x3xf32>, tensor<1x8x8x3xf32>) {
  %s = "vtl.generic_constant"() {value = dense<8> : tensor<2xi32>} : () -> tensor<2xi32>
  %s3 = "vtl.generic_constant"() {value = dense<8> : tensor<3xi32>} : () -> tensor<3xi32>
  %0 = "tfl.resize_bilinear"(%x, %s) {align_corners = true, half_pixel_centers = true} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %1 = "tfl.resize_bilinear"(%x, %s) : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %2 = "tfl.resize_bilinear"(%x, %s) {align_corners = 0 : i32} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %3 = "tfl.resize_bilinear"(%x, %size) {align_corners = false} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %4 = "tfl.resize_bilinear"(%x, %s3) {align_corners = false} : (tensor<1x4x4x3xf32>, tensor<3xi32>) -> tensor<1x8x8x3xf32>
  %5 = "tfl.resize_bilinear"(%r2, %s) {align_corners = false} : (tensor<4x4xf32>, tensor<2xi32>) -> tensor<8x8xf32>
  %6 = "tfl.resize_nearest_neighbor"(%x, %s) {align_corners = false, half_pixel_centers = true} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %7 = "tfl.resize_bilinear"(%dyn, %s) {align_corners = false} : (tensor<1x?x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  %8 = "tfl.resize_bilinear"(%r5, %s) {align_corners = false} : (tensor<1x1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x1x8x8x3xf32>
  %9 = "tfl.resize_bilinear"(%x, %s) {align_corners = false} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x?x8x3xf32>
  %10 = "tfl.resize_bilinear"(%x, %s) {align_corners = true, half_pixel_centers = true} : (tensor<1x4x4x3xf32>, tensor<2xi32>) -> tensor<1x8x8x3xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10 : tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<8x8xf32>, tensor<1x8x8x3xf32>, tensor<1x8x8x3xf32>, tensor<1x1x8x8x3xf32>, tensor<1x?x8x3xf32>, tensor<1x8x8x3xf32>
}
