// A small placed module with both offload kinds, for the byte-stability
// check of the graph flatbuffer: an accelerator call with a fixed token and
// a launch on die 1.
#caller = #vtg.buffer_meta<{type = "CALLER_SPECIFIED"}>
"vtg.const_bytes"() {sym_name = "code", value = dense_resource<code_blob> : tensor<3xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "weights", value = dense_resource<weights_blob> : tensor<4xi8>} : () -> ()
func.func @main(%a: memref<1x4xi8> {vtg.buffer_meta = #caller}, %o: memref<1x4xi8> {vtg.buffer_meta = #caller, vtg.is_output}) {
  %v = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "DEVICE_DRAM", die_index = 0 : i32}>} : () -> memref<1x4xi8> loc("staging")
  "vtg.xelo_offload"(%a, %v) {stand_alone = {instructions = [@code], parameters = @weights, parameter_link_address = 32 : i32, input_link_address_array = [0 : i32], output_link_address_array = [16 : i32], parameter_caching_token = 42 : ui64}, operandSegmentSizes = array<i32: 1, 1>} : (memref<1x4xi8>, memref<1x4xi8>) -> () loc("accel")
  "vtg.single_chip_offload"(%v, %o) {die_id = 1 : i32, func = @die1, operandSegmentSizes = array<i32: 1, 1>} : (memref<1x4xi8>, memref<1x4xi8>) -> () loc("launch")
  return
}
func.func @die1(%x: memref<1x4xi8> {vtg.buffer_meta = #caller}, %y: memref<1x4xi8> {vtg.buffer_meta = #caller, vtg.is_output}) {
  "vtg.assign"(%x, %y) : (memref<1x4xi8>, memref<1x4xi8>) -> () loc("copy")
  return
}
{-#
  dialect_resources: { builtin: {
    code_blob: "0x01000000a1a2a3", weights_blob: "0x0100000001020304" } }
#-}
