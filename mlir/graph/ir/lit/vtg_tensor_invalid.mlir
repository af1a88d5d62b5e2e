// RUN: vtl-opt %s -split-input-file -verify-diagnostics

// vtg_tensor operations: declared constraints, traits and own verifiers.

func.func @f(%a: tensor<4xf32>) {
  // A rank-0 dimensions of any signedness passes.
  %0 = "vtg_tensor.reduction"(%a) {dimensions = dense<0> : tensor<si32>, op_type = "SUM"} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.reduction' op attribute 'dimensions' failed to satisfy constraint: axes must be an 1D tensor of I32 elements}}
  %0 = "vtg_tensor.reduction"(%a) {dimensions = dense<0.0> : tensor<1xf32>, op_type = "SUM"} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.reduction' op attribute 'op_type' failed to satisfy constraint: reduction type}}
  %0 = "vtg_tensor.reduction"(%a) {dimensions = dense<0> : tensor<1xi32>, op_type = "sum"} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.memory_copy' op attribute 'size_bytes' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  %0 = "vtg_tensor.memory_copy"(%a) {size_bytes = 4294967295 : i32} : (tensor<4xf32>) -> tensor<16xi8>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.slice' op attribute 'in_begin' failed to satisfy constraint: 32-bit signless integer attribute whose value is non-negative}}
  %0 = "vtg_tensor.slice"(%a) {mode = 0 : i32, in_begin = -1 : i32, in_size = 0 : i32} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %i: tensor<2xi32>) {
  // expected-error@+1 {{'vtg_tensor.gather' op attribute 'axis' failed to satisfy constraint: 32-bit signless integer attribute}}
  %0 = "vtg_tensor.gather"(%a, %i) {axis = 0 : i64} : (tensor<4xf32>, tensor<2xi32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %i: tensor<2xi64>) {
  // A missing attribute comes before a bad operand.
  // expected-error@+1 {{'vtg_tensor.gather' op requires attribute 'axis'}}
  %0 = "vtg_tensor.gather"(%a, %i) : (tensor<4xf32>, tensor<2xi64>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xsi8>) {
  // expected-error@+1 {{'vtg_tensor.cast' op operand #0 must be tensor of 32-bit float or 1-bit signless integer or 8-bit signless integer or 8-bit unsigned integer or 32-bit signless integer values, but got 'tensor<4xsi8>'}}
  %0 = "vtg_tensor.cast"(%a) : (tensor<4xsi8>) -> tensor<4xui8>
  return
}

// -----

func.func @f(%a: tensor<4xui8>) {
  %0 = "vtg_tensor.cast"(%a) : (tensor<4xui8>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // expected-error@+1 {{'vtg_tensor.if' op operand #0 must be 0D tensor of 1-bit signless integer values, but got 'tensor<1xi1>'}}
  "vtg_tensor.if"(%c) {then_branch = @t, else_branch = @t} : (tensor<1xi1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<*xi1>) {
  // expected-error@+1 {{'vtg_tensor.if' op operand #0 must be 0D tensor of 1-bit signless integer values, but got 'tensor<*xi1>'}}
  "vtg_tensor.if"(%c) {then_branch = @t, else_branch = @t} : (tensor<*xi1>) -> ()
  return
}

// -----

func.func @f(%a: tensor<i32>) {
  // expected-error@+1 {{'vtg_tensor.uniform_random_number_generation' op operand #0 must be 1D tensor of 32-bit signless integer values, but got 'tensor<i32>'}}
  %0 = "vtg_tensor.uniform_random_number_generation"(%a) : (tensor<i32>) -> tensor<4xui8>
  return
}

// -----

func.func @f(%a: tensor<2xi32>) {
  // expected-error@+1 {{'vtg_tensor.uniform_random_number_generation' op result #0 must be tensor of 8-bit unsigned integer values, but got 'tensor<4xi8>'}}
  %0 = "vtg_tensor.uniform_random_number_generation"(%a) : (tensor<2xi32>) -> tensor<4xi8>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg_tensor.const' op result #0 must be statically shaped tensor of any type values, but got 'tensor<?xf32>'}}
  %0 = "vtg_tensor.const"() {value = dense<1.0> : tensor<2xf32>} : () -> tensor<?xf32>
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.xelo_offload' op operand #0 must be tensor or virtual traffic value, but got 'memref<4xf32>'}}
  "vtg_tensor.xelo_offload"(%a) {stand_alone = {instructions = [@i]}} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.xelo_offload' op attribute 'stand_alone' failed to satisfy constraint: Describes a XELO executable.}}
  %0 = "vtg_tensor.xelo_offload"(%a) {stand_alone = {instructions = [@i], parameters = @p}} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // An empty array of layouts passes.
  %0 = "vtg_tensor.relayout"(%a) {sub_tensor_layouts = []} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%x: tensor<4xf32>, %y: tensor<4xi32>, %c: tensor<4xi1>) {
  // expected-error@+1 {{'vtg_tensor.select' op failed to verify that all of {x, y, output} have same element type}}
  %0 = "vtg_tensor.select"(%c, %x, %y) : (tensor<4xi1>, tensor<4xf32>, tensor<4xi32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%x: tensor<?xf32>, %m: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.transform_landmarks' op operand #0 must be statically shaped tensor of 32-bit float values, but got 'tensor<?xf32>'}}
  %0 = "vtg_tensor.transform_landmarks"(%x, %m) : (tensor<?xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xi32>, %b: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.eq' op requires the same element type for all operands}}
  %0 = "vtg_tensor.eq"(%a, %b) : (tensor<4xi32>, tensor<4xf32>) -> tensor<4xi1>
  return
}

// -----

func.func @f(%a: tensor<2x3xf32>, %b: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.add' op operands don't have broadcast-compatible shapes}}
  %0 = "vtg_tensor.add"(%a, %b) : (tensor<2x3xf32>, tensor<4xf32>) -> tensor<2x3xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %b: tensor<4xi32>) {
  // expected-error@+1 {{'vtg_tensor.add' op requires the same element type for all operands and results}}
  %0 = "vtg_tensor.add"(%a, %b) : (tensor<4xf32>, tensor<4xi32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %b: tensor<4xi32>) {
  // No element-type rule on pow.
  %0 = "vtg_tensor.pow"(%a, %b) : (tensor<4xf32>, tensor<4xi32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.assign' op requires the same type for all operands and results}}
  %0 = "vtg_tensor.assign"(%a) : (tensor<4xf32>) -> tensor<4xi32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.cast' op requires the same shape for all operands and results}}
  %0 = "vtg_tensor.cast"(%a) : (tensor<4xf32>) -> tensor<5xi32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg_tensor.if' op expected 1 or more operands, but found 0}}
  "vtg_tensor.if"() {then_branch = @t, else_branch = @t} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg_tensor.const' op requires that max_shape attribute is not present for statically shaped result}}
  %0 = "vtg_tensor.const"() {value = dense<1.0> : tensor<2x2xf32>, buffer_meta = #vtg.buffer_meta<{max_shape = [2, 2]}>} : () -> tensor<2x2xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg_tensor.const_bytes' op expects parent op 'builtin.module'}}
  "vtg_tensor.const_bytes"() {sym_name = "b", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

func.func @t(%a: tensor<4xf32>) -> tensor<4xi32> { %0 = "vtg_tensor.cast"(%a) : (tensor<4xf32>) -> tensor<4xi32>
  return %0 : tensor<4xi32> }
func.func @f(%p: tensor<i1>, %a: tensor<4xf32>) {
  %0 = "vtg_tensor.if"(%p, %a) {then_branch = @t, else_branch = @t} : (tensor<i1>, tensor<4xf32>) -> tensor<4xi32>
  return
}

// -----

// The else branch is checked as fully as the then branch: its inputs, its
// result count and its result types.
func.func @t(%a: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @e(%a: tensor<4xi32>) -> tensor<4xf32> { %0 = "vtg_tensor.cast"(%a) : (tensor<4xi32>) -> tensor<4xf32>
  return %0 : tensor<4xf32> }
func.func @f(%p: tensor<i1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.if' op else branch input type tensor<4xi32> is incompatible with operand type tensor<4xf32> at index 0}}
  %0 = "vtg_tensor.if"(%p, %a) {then_branch = @t, else_branch = @e} : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @t(%a: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @e(%a: tensor<4xf32>, %b: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @f(%p: tensor<i1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.if' op branches should have 1 inputs}}
  %0 = "vtg_tensor.if"(%p, %a) {then_branch = @t, else_branch = @e} : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @t(%a: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @e(%a: tensor<4xf32>, %b: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @f(%p: tensor<i1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.if' op branches should have 1 inputs}}
  %0 = "vtg_tensor.if"(%p, %a) {then_branch = @e, else_branch = @t} : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @t(%a: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @e(%a: tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>) { return %a, %a : tensor<4xf32>, tensor<4xf32> }
func.func @f(%p: tensor<i1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.if' op branches should have 1 results}}
  %0 = "vtg_tensor.if"(%p, %a) {then_branch = @t, else_branch = @e} : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @t(%a: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @e(%a: tensor<4xf32>) -> tensor<4xi32> { %0 = "vtg_tensor.cast"(%a) : (tensor<4xf32>) -> tensor<4xi32>
  return %0 : tensor<4xi32> }
func.func @f(%p: tensor<i1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.if' op else branch result type tensor<4xi32> is incompatible with op result type tensor<4xf32> at index 0}}
  %0 = "vtg_tensor.if"(%p, %a) {then_branch = @t, else_branch = @e} : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @t(%a: tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>) { return %a, %a : tensor<4xf32>, tensor<4xf32> }
func.func @f(%p: tensor<i1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.if' op branches should have 1 results}}
  %0 = "vtg_tensor.if"(%p, %a) {then_branch = @t, else_branch = @t} : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @t(%a: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @f(%p: tensor<i1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.if' op then branch result type tensor<4xf32> is incompatible with op result type tensor<4xi32> at index 0}}
  %0 = "vtg_tensor.if"(%p, %a) {then_branch = @t, else_branch = @t} : (tensor<i1>, tensor<4xf32>) -> tensor<4xi32>
  return
}

// -----

func.func @t(%a: tensor<4xi32>) -> tensor<4xf32> { %0 = "vtg_tensor.cast"(%a) : (tensor<4xi32>) -> tensor<4xf32>
  return %0 : tensor<4xf32> }
func.func @f(%p: tensor<i1>, %a: tensor<4xf32>) {
  // A mismatch in both branches reports the then branch.
  // expected-error@+1 {{'vtg_tensor.if' op then branch input type tensor<4xi32> is incompatible with operand type tensor<4xf32> at index 0}}
  %0 = "vtg_tensor.if"(%p, %a) {then_branch = @t, else_branch = @t} : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @c(%a: tensor<4xf32>) -> tensor<?xi1> { %0 = "vtg_tensor.eq"(%a, %a) : (tensor<4xf32>, tensor<4xf32>) -> tensor<?xi1>
  return %0 : tensor<?xi1> }
func.func @b(%a: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.while' op condition function output is not a static tensor.}}
  %0 = "vtg_tensor.while"(%a) {cond = @c, body = @b} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @c(%a: tensor<4xf32>) { return }
func.func @b(%a: tensor<4xf32>) -> tensor<4xf32> { return %a : tensor<4xf32> }
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.while' op requires cond function to have exactly one result}}
  %0 = "vtg_tensor.while"(%a) {cond = @c, body = @b} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func private @c(%a: tensor<4xf32>, %b: tensor<4xf32>) -> tensor<i1>
func.func private @b(%a: tensor<4xf32>, %b: tensor<4xf32>) -> tensor<4xf32>
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.while' op requires the number of operands to be equal to the number of body function results. Found 2 and 1 respectively}}
  %0:2 = "vtg_tensor.while"(%a, %a) {cond = @c, body = @b} : (tensor<4xf32>, tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>)
  return
}

// -----

func.func private @c(%a: tensor<4xf32>) -> tensor<i1>
func.func private @b(%a: tensor<4xf32>) -> tensor<4xf32>
func.func @f(%a: tensor<4xf32>) {
  %0 = "vtg_tensor.while"(%a) {cond = @c, body = @b} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func private @c(%a: tensor<4xi32>) -> tensor<i1>
func.func private @b(%a: tensor<4xf32>) -> tensor<4xf32>
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.while' op operand type tensor<4xf32> is incompatible with cond function input type tensor<4xi32> at index 0}}
  %0 = "vtg_tensor.while"(%a) {cond = @c, body = @b} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func private @c(%a: tensor<4xf32>) -> tensor<i1>
func.func private @b(%a: tensor<4xi32>) -> tensor<4xf32>
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.while' op operand type tensor<4xf32> is incompatible with body function input type tensor<4xi32> at index 0}}
  %0 = "vtg_tensor.while"(%a) {cond = @c, body = @b} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func private @d(%a: tensor<4xf32>) -> tensor<4xf32>
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.single_chip_offload' op requires result types matches the result types of launch function ((tensor<4xf32>) -> tensor<4xf32>)}}
  %0 = "vtg_tensor.single_chip_offload"(%a) {die_id = 0 : i32, func = @d} : (tensor<4xf32>) -> tensor<4xi32>
  return
}

// -----

func.func private @d(%a: tensor<4xf32>) -> tensor<4xf32>
func.func @f(%a: tensor<4xi32>) {
  // expected-error@+1 {{'vtg_tensor.single_chip_offload' op requires operand types matches the input types of launch function ((tensor<4xf32>) -> tensor<4xf32>)}}
  %0 = "vtg_tensor.single_chip_offload"(%a) {die_id = 0 : i32, func = @d} : (tensor<4xi32>) -> tensor<4xf32>
  return
}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: tensor<4xf32>) {
  // A buffer-dialect blob is no tensor const_bytes.
  // expected-error@+1 {{'vtg_tensor.xelo_offload' op requires that executable 'stand_alone' with instruction reference 'i' points to valid reference to valid ConstBytesOp}}
  "vtg_tensor.xelo_offload"(%a) {stand_alone = {instructions = [@i], input_link_address_array = [0 : i32]}} : (tensor<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg_tensor.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: tensor<4xf32>) {
  // One tensor result and one virtual traffic result need one address.
  %0:2 = "vtg_tensor.xelo_offload"(%a) {stand_alone = {instructions = [@i], input_link_address_array = [0 : i32], output_link_address_array = [0 : i32]}} : (tensor<4xf32>) -> (tensor<4xf32>, !vtg.virtual_traffic<1>)
  "vtg_tensor.xelo_offload"(%a) {stand_alone = {instructions = [@i], input_link_address_array = [0 : i32]}} : (tensor<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg_tensor.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.xelo_offload' op number of outputs 2 is not compatible with number of output link addresses 2}}
  %0:2 = "vtg_tensor.xelo_offload"(%a) {stand_alone = {instructions = [@i], input_link_address_array = [0 : i32], output_link_address_array = [0 : i32, 4 : i32]}} : (tensor<4xf32>) -> (tensor<4xf32>, !vtg.virtual_traffic<1>)
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg_tensor.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.xelo_offload' op requires that if parameter_caching attribute is set, then execute_only attribute is also set}}
  "vtg_tensor.xelo_offload"(%a) {parameter_caching = {instructions = [@i]}} : (tensor<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.memory_copy' op element numbers of input and output don't match.}}
  %0 = "vtg_tensor.memory_copy"(%a) {size_bytes = 16 : i32} : (tensor<4xf32>) -> tensor<16xi8>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  %0 = "vtg_tensor.memory_copy"(%a) {size_bytes = 16 : i32} : (tensor<4xf32>) -> tensor<2x2xi32>
  return
}

// -----

func.func @f(%a: tensor<10xi1>) {
  // A 1-bit element takes one byte.
  // expected-error@+1 {{'vtg_tensor.memory_copy' op input type and size_bytes attribute don't match.}}
  %0 = "vtg_tensor.memory_copy"(%a) {size_bytes = 1 : i32} : (tensor<10xi1>) -> tensor<10xi8>
  return
}

// -----

func.func @f(%a: tensor<5x4xf32>) {
  // expected-error@+1 {{'vtg_tensor.roi_to_transform_matrix' op input and output batches don't match.}}
  %0 = "vtg_tensor.roi_to_transform_matrix"(%a) {output_width = 1 : i32, output_height = 1 : i32} : (tensor<5x4xf32>) -> tensor<6x3x3xf32>
  return
}

// -----

// expected-error@+1 {{'vtg_tensor.const_bytes' op requires length of opaque string to match length of the tensor type}}
"vtg_tensor.const_bytes"() {sym_name = "b", value = dense_resource<blob> : tensor<4xi8>} : () -> ()
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// expected-error@+1 {{'vtg_tensor.const_bytes' op requires string attribute 'sym_name'}}
"vtg_tensor.const_bytes"() {value = dense_resource<blob> : tensor<3xi8>} : () -> ()
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// The narrower element types the operations admit.
func.func @accepted(%i1: tensor<4xi1>, %u16: tensor<4xui16>, %d: tensor<i32>, %l: tensor<4xi64>, %f: tensor<4xf32>) {
  %0 = "vtg_tensor.arithmetic_right_shift"(%i1, %i1) : (tensor<4xi1>, tensor<4xi1>) -> tensor<4xi1>
  %1 = "vtg_tensor.logical_and"(%i1, %i1) : (tensor<4xi1>, tensor<4xi1>) -> tensor<4xi1>
  %2 = "vtg_tensor.one_hot"(%u16, %d, %l, %l) {axis = 0 : i32} : (tensor<4xui16>, tensor<i32>, tensor<4xi64>, tensor<4xi64>) -> tensor<4x4xi64>
  %3 = "vtg_tensor.select"(%i1, %f, %f) : (tensor<4xi1>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%c: tensor<4xi8>, %a: tensor<4xf32>) {
  // expected-error@+1 {{'vtg_tensor.select' op operand #0 must be tensor of 1-bit signless integer values, but got 'tensor<4xi8>'}}
  %0 = "vtg_tensor.select"(%c, %a, %a) : (tensor<4xi8>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}
