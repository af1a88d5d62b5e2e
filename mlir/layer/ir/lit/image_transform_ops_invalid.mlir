// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%in: tensor<16x24x3xi8>, %l: tensor<1x468x3xf32>, %m: tensor<1x3x3xf32>, %img: tensor<1x64x64x3xf32>) {
  // Input and output ranks may differ.
  %0 = "vtl.image_interpolation"(%in) {algorithm = "LINEAR", stride_method = "CUSTOM", y = dense<[0, 1, 2]> : tensor<3xi32>, x = dense<[0, 1, 2]> : tensor<3xi64>} : (tensor<16x24x3xi8>) -> tensor<1x32x48x3xi8>
  %1 = "vtl.transform_landmarks"(%l, %m) : (tensor<1x468x3xf32>, tensor<1x3x3xf32>) -> tensor<1x468x3xf32>
  %2 = "vtl.transform_tensor_bilinear"(%img, %m) {output_height = 32 : i32, output_width = 16 : i32} : (tensor<1x64x64x3xf32>, tensor<1x3x3xf32>) -> tensor<1x32x16x3xf32>
  return
}

// -----

func.func @f(%in: tensor<16x24x3xi8>) {
  // expected-error@+1 {{'vtl.image_interpolation' op attribute 'algorithm' failed to satisfy constraint: image interpolation algorithm}}
  %0 = "vtl.image_interpolation"(%in) {algorithm = "bilinear", stride_method = "CUSTOM"} : (tensor<16x24x3xi8>) -> tensor<32x48x3xi8>
  return
}

// -----

func.func @f(%in: tensor<16x24x3xi8>) {
  // expected-error@+1 {{'vtl.image_interpolation' op requires attribute 'stride_method'}}
  %0 = "vtl.image_interpolation"(%in) {algorithm = "NEAREST_NEIGHBOR"} : (tensor<16x24x3xi8>) -> tensor<32x48x3xi8>
  return
}

// -----

func.func @f(%in: tensor<16x24x3xi8>) {
  // expected-error@+1 {{'vtl.image_interpolation' op attribute 'stride_method' failed to satisfy constraint: image interpolation stride method}}
  %0 = "vtl.image_interpolation"(%in) {algorithm = "NEAREST_NEIGHBOR", stride_method = "DEFAULT"} : (tensor<16x24x3xi8>) -> tensor<32x48x3xi8>
  return
}

// -----

func.func @f(%in: tensor<16x24x3xi8>) {
  // expected-error@+1 {{'vtl.image_interpolation' op attribute 'y' failed to satisfy constraint: start offset and stride}}
  %0 = "vtl.image_interpolation"(%in) {algorithm = "BILINEAR", stride_method = "CUSTOM", y = dense<[0, 1, 2, 3]> : tensor<4xi32>} : (tensor<16x24x3xi8>) -> tensor<32x48x3xi8>
  return
}

// -----

func.func @f(%in: tensor<16x24x3xi8>) {
  // expected-error@+1 {{'vtl.image_interpolation' op attribute 'x' failed to satisfy constraint: start offset and stride}}
  %0 = "vtl.image_interpolation"(%in) {algorithm = "BILINEAR", stride_method = "CUSTOM", y = dense<[0, 1, 2]> : tensor<3xi32>, x = dense<[0.0, 1.0, 2.0]> : tensor<3xf32>} : (tensor<16x24x3xi8>) -> tensor<32x48x3xi8>
  return
}

// -----

func.func @f(%in: tensor<*xi8>) {
  // expected-error@+1 {{'vtl.image_interpolation' op operand #0 must be 3D/4D tensor of any type values, but got 'tensor<*xi8>'}}
  %0 = "vtl.image_interpolation"(%in) {algorithm = "BILINEAR", stride_method = "CUSTOM"} : (tensor<*xi8>) -> tensor<32x48x3xi8>
  return
}

// -----

func.func @f(%in: tensor<16x24x3xi8>) {
  // expected-error@+1 {{'vtl.image_interpolation' op result #0 must be statically shaped 3D/4D tensor of any type values, but got 'tensor<1x1x32x48x3xi8>'}}
  %0 = "vtl.image_interpolation"(%in) {algorithm = "BILINEAR", stride_method = "CUSTOM"} : (tensor<16x24x3xi8>) -> tensor<1x1x32x48x3xi8>
  return
}

// -----

func.func @f(%l: tensor<1x468x4xf32>, %m: tensor<1x3x3xf32>) {
  // expected-error@+1 {{'vtl.transform_landmarks' op doesn't have a proper tensor shapes.}}
  %0 = "vtl.transform_landmarks"(%l, %m) : (tensor<1x468x4xf32>, tensor<1x3x3xf32>) -> tensor<1x468x4xf32>
  return
}

// -----

func.func @f(%l: tensor<1x468x3xf32>, %m: tensor<1x4x4xf32>) {
  // expected-error@+1 {{'vtl.transform_landmarks' op doesn't have a proper tensor shapes.}}
  %0 = "vtl.transform_landmarks"(%l, %m) : (tensor<1x468x3xf32>, tensor<1x4x4xf32>) -> tensor<1x468x3xf32>
  return
}

// -----

func.func @f(%l: tensor<1x468x3xf32>, %m: tensor<1x3x3xf32>) {
  // expected-error@+1 {{'vtl.transform_landmarks' op failed to verify that input and output have compatible shapes}}
  %0 = "vtl.transform_landmarks"(%l, %m) : (tensor<1x468x3xf32>, tensor<1x3x3xf32>) -> tensor<1x468x2xf32>
  return
}

// -----

func.func @f(%l: tensor<1x468x3xf16>, %m: tensor<1x3x3xf32>) {
  // expected-error@+1 {{'vtl.transform_landmarks' op operand #0 must be statically shaped tensor of 32-bit float values, but got 'tensor<1x468x3xf16>'}}
  %0 = "vtl.transform_landmarks"(%l, %m) : (tensor<1x468x3xf16>, tensor<1x3x3xf32>) -> tensor<1x468x3xf32>
  return
}

// -----

func.func @f(%img: tensor<1x64x64x3xf32>, %m: tensor<1x3x3xf32>) {
  // expected-error@+1 {{'vtl.transform_tensor_bilinear' op doesn't have a proper tensor shapes.}}
  %0 = "vtl.transform_tensor_bilinear"(%img, %m) {output_height = 32 : i32, output_width = 16 : i32} : (tensor<1x64x64x3xf32>, tensor<1x3x3xf32>) -> tensor<1x16x32x3xf32>
  return
}

// -----

func.func @f(%img: tensor<1x64x64x3xf32>, %m: tensor<1x3x3xf32>) {
  // expected-error@+1 {{'vtl.transform_tensor_bilinear' op attribute 'output_width' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  %0 = "vtl.transform_tensor_bilinear"(%img, %m) {output_height = 32 : i32, output_width = 0 : i32} : (tensor<1x64x64x3xf32>, tensor<1x3x3xf32>) -> tensor<1x32x16x3xf32>
  return
}

// -----

func.func @f(%img: tensor<1x64x64x3xf32>, %m: tensor<1x3x3xf32>) {
  // expected-error@+1 {{'vtl.transform_tensor_bilinear' op requires attribute 'output_height'}}
  %0 = "vtl.transform_tensor_bilinear"(%img, %m) {output_width = 16 : i32} : (tensor<1x64x64x3xf32>, tensor<1x3x3xf32>) -> tensor<1x32x16x3xf32>
  return
}

// -----

func.func @f(%l: tensor<1x468x3xf32>, %m: tensor<1x3xf32>) {
  // expected-error@+1 {{'vtl.transform_landmarks' op doesn't have a proper tensor shapes.}}
  %0 = "vtl.transform_landmarks"(%l, %m) : (tensor<1x468x3xf32>, tensor<1x3xf32>) -> tensor<1x468x3xf32>
  return
}
