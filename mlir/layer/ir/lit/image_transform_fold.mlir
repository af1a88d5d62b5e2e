// RUN: vtl-opt %s -canonicalize | FileCheck %s

// An interpolation to its input's own type folds away; another stays.
// CHECK-LABEL: func.func @f
// CHECK-NEXT: %[[R:.*]] = "vtl.image_interpolation"(%arg0) {{.*}} -> tensor<1x32x48x3xi8>
// CHECK-NEXT: return %arg0, %[[R]]
func.func @f(%in: tensor<1x16x24x3xi8>) -> (tensor<1x16x24x3xi8>, tensor<1x32x48x3xi8>) {
  %0 = "vtl.image_interpolation"(%in) {algorithm = "BILINEAR", stride_method = "TENSORFLOW_DEFAULT"} : (tensor<1x16x24x3xi8>) -> tensor<1x16x24x3xi8>
  %1 = "vtl.image_interpolation"(%in) {algorithm = "BILINEAR", stride_method = "TENSORFLOW_DEFAULT"} : (tensor<1x16x24x3xi8>) -> tensor<1x32x48x3xi8>
  return %0, %1 : tensor<1x16x24x3xi8>, tensor<1x32x48x3xi8>
}
