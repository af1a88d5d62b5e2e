// RUN: vtl-opt %s -split-input-file -verify-diagnostics

// The own verifiers of vtg operations.

func.func @then(%c: memref<4xf32>, %d: memref<4xi32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @else(%c: memref<4xf32>, %d: memref<4xi32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @f(%p: memref<i1>, %a: memref<4xf32>, %b: memref<4xi32>) {
  "vtg.if"(%p, %a, %b, %a) {then_branch = @then, else_branch = @else, operandSegmentSizes = array<i32: 1, 2, 1>} : (memref<i1>, memref<4xf32>, memref<4xi32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @then(%c: memref<4xf32>, %d: memref<4xi32>, %o: memref<4xf32>) { return }
func.func @else(%c: memref<4xf32>, %d: memref<4xi32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @f(%p: memref<i1>, %a: memref<4xf32>, %b: memref<4xi32>) {
  // expected-error@+1 {{'vtg.if' op then branch input/output doesn't match with op at index 2}}
  "vtg.if"(%p, %a, %b, %a) {then_branch = @then, else_branch = @else, operandSegmentSizes = array<i32: 1, 2, 1>} : (memref<i1>, memref<4xf32>, memref<4xi32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @then(%c: memref<4xf32>, %d: memref<4xi32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @else(%c: memref<4xf32> {vtg.is_output}, %d: memref<4xi32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @f(%p: memref<i1>, %a: memref<4xf32>, %b: memref<4xi32>) {
  // expected-error@+1 {{'vtg.if' op else branch input/output doesn't match with op at index 0}}
  "vtg.if"(%p, %a, %b, %a) {then_branch = @then, else_branch = @else, operandSegmentSizes = array<i32: 1, 2, 1>} : (memref<i1>, memref<4xf32>, memref<4xi32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @then(%c: memref<4xf32>, %d: memref<4xf32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @f(%p: memref<i1>, %a: memref<4xf32>, %b: memref<4xi32>) {
  // expected-error@+1 {{'vtg.if' op then branch input type memref<4xf32> is incompatible with operand type memref<4xi32> at index 1}}
  "vtg.if"(%p, %a, %b, %a) {then_branch = @then, else_branch = @then, operandSegmentSizes = array<i32: 1, 2, 1>} : (memref<i1>, memref<4xf32>, memref<4xi32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @then(%c: memref<4xf32>, %d: memref<4xi32>) { return }
func.func @f(%p: memref<i1>, %a: memref<4xf32>, %b: memref<4xi32>) {
  // expected-error@+1 {{'vtg.if' op branches should have 3 inputs}}
  "vtg.if"(%p, %a, %b, %a) {then_branch = @then, else_branch = @then, operandSegmentSizes = array<i32: 1, 2, 1>} : (memref<i1>, memref<4xf32>, memref<4xi32>, memref<4xf32>) -> ()
  return
}

// -----

// The else branch counts as much as the then branch.
func.func @then(%c: memref<4xf32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @else(%c: memref<4xf32>) { return }
func.func @f(%p: memref<i1>, %a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.if' op branches should have 2 inputs}}
  "vtg.if"(%p, %a, %a) {then_branch = @then, else_branch = @else, operandSegmentSizes = array<i32: 1, 1, 1>} : (memref<i1>, memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%p: memref<i1>) {
  // Both branches are missing: only the then message.
  // expected-error@+1 {{'vtg.if' op then_branch refers to an undefined function : missing}}
  "vtg.if"(%p) {then_branch = @missing, else_branch = @gone, operandSegmentSizes = array<i32: 1, 0, 0>} : (memref<i1>) -> ()
  return
}

// -----

"vtg.const_bytes"() {sym_name = "bytes", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @then() { return }
func.func @f(%p: memref<i1>) {
  // expected-error@+1 {{'vtg.if' op else_branch refers to an undefined function : bytes}}
  "vtg.if"(%p) {then_branch = @then, else_branch = @bytes, operandSegmentSizes = array<i32: 1, 0, 0>} : (memref<i1>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

func.func @cond(%a: memref<4xf32>, %c: memref<i1> {vtg.is_output}, %d: memref<i1> {vtg.is_output}) { return }
func.func @body(%a: memref<4xf32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.while' op requires cond function to have exactly one result}}
  "vtg.while"(%a, %a) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @cond(%a: memref<4xf32>, %c: memref<?xi1> {vtg.is_output}) { return }
func.func @body(%a: memref<4xf32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.while' op condition function output is not a static tensor.}}
  "vtg.while"(%a, %a) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @cond(%a: memref<4xf32>, %c: memref<i32> {vtg.is_output}) { return }
func.func @body(%a: memref<4xf32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.while' op condition function output is not boolean.}}
  "vtg.while"(%a, %a) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @cond(%a: memref<4xf32>, %b: memref<4xf32>, %c: memref<ui1> {vtg.is_output}) { return }
func.func @body(%a: memref<4xf32>, %b: memref<4xf32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.while' op requires the number of operands to be equal to the number of results. Found 2 and 1 respectively}}
  "vtg.while"(%a, %a, %a) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 2, 1>} : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @cond(%a: memref<4xf32>, %c: memref<ui1> {vtg.is_output}) { return }
func.func @body(%a: memref<4xf32>) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.while' op requires the number of operands to be equal to the number of body function results. Found 1 and 0 respectively}}
  "vtg.while"(%a, %a) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @cond(%a: memref<4xi32>, %c: memref<ui1> {vtg.is_output}) { return }
func.func @body(%a: memref<4xf32>, %o: memref<4xf32> {vtg.is_output}) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.while' op operand type memref<4xf32> is incompatible with cond function input type memref<4xi32> at index 0}}
  "vtg.while"(%a, %a) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.while' op cond refers to an undefined function : c}}
  "vtg.while"(%a, %a) {cond = @c, body = @b, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @callee(%a: memref<4xf32>, %b: memref<4xf32> {vtg.is_output}, %c: memref<4xf32>) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.call' op func should have 2 operands}}
  "vtg.call"(%a, %a) {func = @callee, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @callee(%a: memref<4xf32>, %b: memref<4xi32> {vtg.is_output}) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.call' op function input buffer type memref<4xi32> is incompatible with operand type memref<4xf32> at index 1}}
  "vtg.call"(%a, %a) {func = @callee, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @callee(%a: memref<4xf32>, %b: memref<4xf32>) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.call' op function input/output doesn't match with op at index 1}}
  "vtg.call"(%a, %a) {func = @callee, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.call' op call op refers to an undefined function : nowhere}}
  "vtg.call"(%a) {func = @nowhere, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @device(%a: memref<4xf32>, %b: memref<4xi32> {vtg.is_output}) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.single_chip_offload' op requires result types matches the result types of launch function ((memref<4xf32>, memref<4xi32>) -> ())}}
  "vtg.single_chip_offload"(%a, %a) {die_id = 0 : i32, func = @device, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @device(%a: memref<4xi32>) { return }
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.single_chip_offload' op requires operand types matches the input types of launch function ((memref<4xi32>) -> ())}}
  "vtg.single_chip_offload"(%a) {die_id = 0 : i32, func = @device, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.single_chip_offload' op func refers to an undefined function : device}}
  "vtg.single_chip_offload"(%a) {die_id = 0 : i32, func = @device, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // The executable combinations of an offload.
  // expected-error@+1 {{'vtg.xelo_offload' op requires that if stand_alone attribute is set, then execute_only and parameter_caching attributes are not set}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i]}, execute_only = {instructions = [@i]}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op requires that if execute_only attribute is set, then parameter_caching attribute is also set}}
  "vtg.xelo_offload"(%a) {execute_only = {instructions = [@i]}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op requires that if parameter_caching attribute is set, then execute_only attribute is also set}}
  "vtg.xelo_offload"(%a) {parameter_caching = {instructions = [@i]}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op requires that executable attributes are set}}
  "vtg.xelo_offload"(%a) {operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // A fourteenth key fails the kind test: the executable counts as not set.
  // expected-error@+1 {{'vtg.xelo_offload' op requires that executable attributes are set}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i], extra = 1 : i32}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // So does a 64-bit scratch size.
  // expected-error@+1 {{'vtg.xelo_offload' op requires that executable attributes are set}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i], scratch_size_bytes = 4 : i64, scratch_link_address = 0 : i32}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // So does a signless token.
  // expected-error@+1 {{'vtg.xelo_offload' op requires that executable attributes are set}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i], parameter_caching_token = 7 : i64}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>, %t: !vtg.virtual_traffic<0>) {
  // A virtual traffic input takes no link address; the count printed has it.
  // expected-error@+1 {{'vtg.xelo_offload' op number of inputs 2 is not compatible with number of input link addresses 2}}
  "vtg.xelo_offload"(%a, %t) {stand_alone = {instructions = [@i], input_link_address_array = [0 : i32, 64 : i32], parameter_caching_token = 7 : ui64}, operandSegmentSizes = array<i32: 2, 0>} : (memref<4xf32>, !vtg.virtual_traffic<0>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>, %t: !vtg.virtual_traffic<0>) {
  // One memref input and one virtual traffic input need one address.
  "vtg.xelo_offload"(%a, %t) {stand_alone = {instructions = [@i], input_link_address_array = [0 : i32]}, operandSegmentSizes = array<i32: 2, 0>} : (memref<4xf32>, !vtg.virtual_traffic<0>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op requires that output_link_address_array be set}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i]}, operandSegmentSizes = array<i32: 0, 1>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op number of outputs 1 is not compatible with number of output link addresses 0}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i], output_link_address_array = []}, operandSegmentSizes = array<i32: 0, 1>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op requires that input_link_address_array be set}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i]}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // The parameter-caching executable is checked first.
  // expected-error@+1 {{'vtg.xelo_offload' op requires that executable 'parameter_caching' with instruction reference 'lost' points to valid reference to valid ConstBytesOp}}
  "vtg.xelo_offload"(%a) {execute_only = {instructions = [@gone]}, parameter_caching = {instructions = [@lost]}, operandSegmentSizes = array<i32: 0, 1>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op requires that executable 'execute_only' with instruction reference 'gone' points to valid reference to valid ConstBytesOp}}
  "vtg.xelo_offload"(%a) {execute_only = {instructions = [@gone]}, parameter_caching = {instructions = [@i]}, operandSegmentSizes = array<i32: 0, 1>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "i", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op requires that executable 'stand_alone' with parameter reference 'f' points to valid reference to valid ConstBytesOp}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i], parameters = @f, parameter_link_address = 0 : i32}, operandSegmentSizes = array<i32: 0, 1>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

func.func @f(%a: memref<2x3xf32>, %c: memref<6xi32>) {
  "vtg.memory_copy"(%a, %c) {size_bytes = 24 : i32} : (memref<2x3xf32>, memref<6xi32>) -> ()
  return
}

// -----

func.func @f(%d: memref<10xi1>, %e: memref<10xi8>, %f: memref<10xi4>) {
  // An element narrower than a byte takes one byte.
  "vtg.memory_copy"(%d, %e) {size_bytes = 10 : i32} : (memref<10xi1>, memref<10xi8>) -> ()
  "vtg.memory_copy"(%f, %e) {size_bytes = 10 : i32} : (memref<10xi4>, memref<10xi8>) -> ()
  return
}

// -----

func.func @f(%f: memref<10xi4>, %e: memref<10xi8>) {
  // expected-error@+1 {{'vtg.memory_copy' op input type and size_bytes attribute don't match.}}
  "vtg.memory_copy"(%f, %e) {size_bytes = 5 : i32} : (memref<10xi4>, memref<10xi8>) -> ()
  return
}

// -----

func.func @f(%d: memref<10xi1>, %e: memref<10xi8>) {
  // expected-error@+1 {{'vtg.memory_copy' op input type and size_bytes attribute don't match.}}
  "vtg.memory_copy"(%d, %e) {size_bytes = 1 : i32} : (memref<10xi1>, memref<10xi8>) -> ()
  return
}

// -----

func.func @f(%a: memref<2x3xf32>, %b: memref<24xi8>) {
  // expected-error@+1 {{'vtg.memory_copy' op element numbers of input and output don't match.}}
  "vtg.memory_copy"(%a, %b) {size_bytes = 24 : i32} : (memref<2x3xf32>, memref<24xi8>) -> ()
  return
}

// -----

func.func @f(%a: memref<2x3xf32>, %c: memref<6xi32>) {
  // expected-error@+1 {{'vtg.memory_copy' op input type and size_bytes attribute don't match.}}
  "vtg.memory_copy"(%a, %c) {size_bytes = 6 : i32} : (memref<2x3xf32>, memref<6xi32>) -> ()
  return
}

// -----

func.func @f(%a: memref<?xf32>, %b: memref<?xf32>) {
  // expected-error@+1 {{'vtg.memory_copy' op requires statically shaped input and output}}
  "vtg.memory_copy"(%a, %b) {size_bytes = 4 : i32} : (memref<?xf32>, memref<?xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<5x4xf32>, %b: memref<5x3x3xf32>) {
  "vtg.roi_to_transform_matrix"(%a, %b) {output_width = 1 : i32, output_height = 1 : i32} : (memref<5x4xf32>, memref<5x3x3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<5x4xf32>, %c: memref<6x3x3xf32>) {
  // expected-error@+1 {{'vtg.roi_to_transform_matrix' op input and output batches don't match.}}
  "vtg.roi_to_transform_matrix"(%a, %c) {output_width = 1 : i32, output_height = 1 : i32} : (memref<5x4xf32>, memref<6x3x3xf32>) -> ()
  return
}

// -----

func.func @f(%d: memref<4xf32>, %b: memref<5x3x3xf32>) {
  // expected-error@+1 {{'vtg.roi_to_transform_matrix' op input shape is not [batch, 4].}}
  "vtg.roi_to_transform_matrix"(%d, %b) {output_width = 1 : i32, output_height = 1 : i32} : (memref<4xf32>, memref<5x3x3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<5x4xf32>, %e: memref<5x3x4xf32>) {
  // expected-error@+1 {{'vtg.roi_to_transform_matrix' op output shape is not [batch, 3, 3].}}
  "vtg.roi_to_transform_matrix"(%a, %e) {output_width = 1 : i32, output_height = 1 : i32} : (memref<5x4xf32>, memref<5x3x4xf32>) -> ()
  return
}

// -----

// expected-error@+1 {{'vtg.const_bytes' op requires length of opaque string to match length of the tensor type}}
"vtg.const_bytes"() {sym_name = "short", value = dense_resource<blob> : tensor<4xi8>} : () -> ()
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "exact", value = dense_resource<blob> : tensor<3xui8>} : () -> ()
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// A blob that is not there holds no bytes.
// expected-error@+1 {{'vtg.const_bytes' op requires length of opaque string to match length of the tensor type}}
"vtg.const_bytes"() {sym_name = "none", value = dense_resource<nothing> : tensor<4xi8>} : () -> ()

// -----

func.func @f(%a: memref<4xf32>, %s: memref<i32>) {
  %0 = "vtg.cast_outer_slice"(%a, %s, %s) {buffer_meta = #vtg.buffer_meta<{}>} : (memref<4xf32>, memref<i32>, memref<i32>) -> memref<4xf32>
  %1 = "vtg.cast_outer_slice"(%a, %s, %s) {buffer_meta = #vtg.buffer_meta<{type = "TRANSIENT"}>} : (memref<4xf32>, memref<i32>, memref<i32>) -> memref<4xf32>
  return
}

// -----

func.func @f(%a: memref<4xf32>, %s: memref<i32>) {
  // expected-error@+1 {{'vtg.cast_outer_slice' op has BufferType other than TRANSIENT}}
  %2 = "vtg.cast_outer_slice"(%a, %s, %s) {buffer_meta = #vtg.buffer_meta<{type = "DEVICE_DRAM", die_index = 0 : i32}>} : (memref<4xf32>, memref<i32>, memref<i32>) -> memref<4xf32>
  return
}
