// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%in: tensor<7xi32>, %d: tensor<i32>, %v: tensor<i1>, %vals: tensor<1x2x2x3xi8>, %idx: tensor<1x2x2x3xi32>) {
  // The one-hot result is not checked against its inference.
  %0 = "vtl.one_hot"(%in, %d, %v, %v) {axis = -1 : i32} : (tensor<7xi32>, tensor<i32>, tensor<i1>, tensor<i1>) -> tensor<*xi1>
  %1 = "vtl.one_hot_xelo"(%in) {depth = 2 : i32, on_value = 1.0 : f16, off_value = 0 : i8, dimension_index = -1 : si32} : (tensor<7xi32>) -> tensor<7x2xi8>
  %2 = "vtl.index_unpool"(%vals, %idx) {y_out_length = 4 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x3xi8>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xi8>
  return
}

// -----

func.func @f(%in: tensor<7xi32>, %d: tensor<i32>, %v: tensor<i1>) {
  // expected-error@+1 {{'vtl.one_hot' op requires attribute 'axis'}}
  %0 = "vtl.one_hot"(%in, %d, %v, %v) : (tensor<7xi32>, tensor<i32>, tensor<i1>, tensor<i1>) -> tensor<7x2xi1>
  return
}

// -----

func.func @f(%in: tensor<7xi8>, %d: tensor<i32>, %v: tensor<i1>) {
  // expected-error@+1 {{'vtl.one_hot' op operand #0 must be tensor of 32-bit signless integer or 64-bit signless integer or 16-bit unsigned integer values, but got 'tensor<7xi8>'}}
  %0 = "vtl.one_hot"(%in, %d, %v, %v) {axis = -1 : i32} : (tensor<7xi8>, tensor<i32>, tensor<i1>, tensor<i1>) -> tensor<7x2xi1>
  return
}

// -----

func.func @f(%in: tensor<7xi32>, %d: tensor<i32>, %v: tensor<i8>) {
  // expected-error@+1 {{'vtl.one_hot' op operand #2 must be tensor of 32-bit float or 32-bit signless integer or 64-bit signless integer or 1-bit signless integer values, but got 'tensor<i8>'}}
  %0 = "vtl.one_hot"(%in, %d, %v, %v) {axis = -1 : i32} : (tensor<7xi32>, tensor<i32>, tensor<i8>, tensor<i8>) -> tensor<7x2xi8>
  return
}

// -----

func.func @f(%in: tensor<7xi32>) {
  // expected-error@+1 {{'vtl.one_hot_xelo' op attribute 'depth' failed to satisfy constraint: 32-bit signless integer attribute whose minimum value is 1}}
  %0 = "vtl.one_hot_xelo"(%in) {depth = 0 : i32, on_value = 1 : i32, off_value = 0 : i32, dimension_index = -1 : i32} : (tensor<7xi32>) -> tensor<7x2xi32>
  return
}

// -----

func.func @f(%in: tensor<7xi32>) {
  // expected-error@+1 {{'vtl.one_hot_xelo' op attribute 'on_value' failed to satisfy constraint: one hot on off value attr}}
  %0 = "vtl.one_hot_xelo"(%in) {depth = 2 : i32, on_value = "one", off_value = 0 : i32, dimension_index = -1 : i32} : (tensor<7xi32>) -> tensor<7x2xi32>
  return
}

// -----

func.func @f(%in: tensor<7xi32>) {
  // expected-error@+1 {{'vtl.one_hot_xelo' op requires attribute 'dimension_index'}}
  %0 = "vtl.one_hot_xelo"(%in) {depth = 2 : i32, on_value = 1 : i32, off_value = 0 : i32} : (tensor<7xi32>) -> tensor<7x2xi32>
  return
}

// -----

func.func @f(%v: tensor<2x3xi8>) {
  // expected-error@+1 {{'vtl.index_unpool' op output dimension cannot be smaller than 3.}}
  %0 = "vtl.index_unpool"(%v, %v) {y_out_length = 4 : i32, x_out_length = 4 : i32} : (tensor<2x3xi8>, tensor<2x3xi8>) -> tensor<4x4xi8>
  return
}

// -----

func.func @f(%v: tensor<1x2x2x3xi8>, %i: tensor<1x2x2x1xi32>) {
  // expected-error@+1 {{'vtl.index_unpool' op failed to verify that all of {values, indices} have same shape}}
  %0 = "vtl.index_unpool"(%v, %i) {y_out_length = 4 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x3xi8>, tensor<1x2x2x1xi32>) -> tensor<1x4x4x3xi8>
  return
}

// -----

func.func @f(%v: tensor<1x2x2x3xi8>) {
  // expected-error@+1 {{'vtl.index_unpool' op output y length does not match y_out_length.}}
  %0 = "vtl.index_unpool"(%v, %v) {y_out_length = 5 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x3xi8>, tensor<1x2x2x3xi8>) -> tensor<1x4x4x3xi8>
  return
}

// -----

func.func @f(%v: tensor<1x2x2x3xi8>) {
  // expected-error@+1 {{'vtl.index_unpool' op output x length does not match x_out_length.}}
  %0 = "vtl.index_unpool"(%v, %v) {y_out_length = 4 : i32, x_out_length = 3 : i32} : (tensor<1x2x2x3xi8>, tensor<1x2x2x3xi8>) -> tensor<1x4x4x3xi8>
  return
}

// -----

func.func @f(%v: tensor<1x2x2x3xi8>) {
  // expected-error@+1 {{'vtl.index_unpool' op result #0 must be statically shaped tensor of any type values, but got 'tensor<1x?x4x3xi8>'}}
  %0 = "vtl.index_unpool"(%v, %v) {y_out_length = 4 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x3xi8>, tensor<1x2x2x3xi8>) -> tensor<1x?x4x3xi8>
  return
}

// -----

func.func @f(%v: tensor<1x2x2x3xi8>) {
  // expected-error@+1 {{'vtl.index_unpool' op requires attribute 'y_out_length'}}
  %0 = "vtl.index_unpool"(%v, %v) {x_out_length = 4 : i32} : (tensor<1x2x2x3xi8>, tensor<1x2x2x3xi8>) -> tensor<1x4x4x3xi8>
  return
}
