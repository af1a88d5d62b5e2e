// RUN: rm -rf %t && mkdir -p %t
// RUN: vtl-opt %s --pass-pipeline="builtin.module(vtg-pipeline{output-file-name=%t/hello.vts chip=korvex})" | FileCheck %s
// RUN: test -s %t/hello.vts
// RUN: grep -q korvex %t/hello.vts
// RUN: vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-import{input-file-name=%t/hello.vts})" | FileCheck %s --check-prefix=IMPORT
// Without options every step runs and no file is written.
// RUN: cd %t && vtl-opt %s --pass-pipeline="builtin.module(vtg-pipeline)" | FileCheck %s
// RUN: ls %t | count 1
// RUN: not vtl-opt %s --pass-pipeline="builtin.module(vtg-pipeline{size=1})" 2>&1 | FileCheck %s --check-prefix=OPTION

// A hello_world_int8-shaped model: one accelerator call on a 1x1 int8
// input whose instructions are constant bytes, legalized, placed and
// written; the file reads back as a graph flatbuffer.
// CHECK-LABEL: func.func @main
// CHECK: "vtg.xelo_offload"
// IMPORT: "vtg_tensor.xelo_offload"
// OPTION: size
"vtg_tensor.const_bytes"() {sym_name = "code", value = dense_resource<code_blob> : tensor<3xui8>} : () -> ()
func.func @main(%a: tensor<1x1xi8>) -> tensor<1x1xi8> attributes {tf.entry_function = {inputs = "serving_default_x:0", outputs = "StatefulPartitionedCall:0"}} {
  %x:2 = "vtg_tensor.xelo_offload"(%a) {stand_alone = {instructions = [@code], input_link_address_array = [0 : i32], output_link_address_array = [64 : i32]}} : (tensor<1x1xi8>) -> (tensor<1x1xi8>, !vtg.virtual_traffic<0>)
  return %x#0 : tensor<1x1xi8>
}

{-#
  dialect_resources: { builtin: { code_blob: "0x01000000010203" } }
#-}
