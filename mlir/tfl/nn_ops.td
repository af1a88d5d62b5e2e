// Layer operations: convolutions, pooling, fully connected, softmax,
// normalization, matrix multiplication and the LSTM cells.

#ifndef KORVEX_MLIR_TFL_NN_OPS_TD_
#define KORVEX_MLIR_TFL_NN_OPS_TD_

include "mlir/tfl/tfl_base.td"
include "mlir/tfl/tfl_interfaces.td"

def Tfl_Conv2DOp : Tfl_Op<"conv_2d", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$filter,
                       Tfl_TensorOrNone:$bias,
                       Tfl_Attr:$dilation_h_factor, Tfl_Attr:$dilation_w_factor,
                       Tfl_Attr:$fused_activation_function, Tfl_Attr:$padding,
                       Tfl_Attr:$stride_h, Tfl_Attr:$stride_w);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_DepthwiseConv2DOp : Tfl_Op<"depthwise_conv_2d", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$filter,
                       Tfl_TensorOrNone:$bias,
                       Tfl_Attr:$dilation_h_factor, Tfl_Attr:$dilation_w_factor,
                       Tfl_Attr:$fused_activation_function, Tfl_Attr:$padding,
                       Tfl_Attr:$stride_h, Tfl_Attr:$stride_w,
                       Tfl_Attr:$depth_multiplier);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_TransposeConvOp : Tfl_Op<"transpose_conv", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$output_shape,
                       Tfl_TensorOrNone:$weights, Tfl_TensorOrNone:$input,
                       Tfl_TensorOrNone:$bias, Tfl_Attr:$padding,
                       Tfl_Attr:$stride_h, Tfl_Attr:$stride_w,
                       Tfl_Attr:$fused_activation_function);
  let results = (outs Tfl_TensorOrNone:$output);
}

class Tfl_Pool2DOp<string mnemonic> : Tfl_Op<mnemonic, [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_Attr:$filter_height,
                       Tfl_Attr:$filter_width,
                       Tfl_Attr:$fused_activation_function, Tfl_Attr:$padding,
                       Tfl_Attr:$stride_h, Tfl_Attr:$stride_w);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_MaxPool2DOp : Tfl_Pool2DOp<"max_pool_2d">;
def Tfl_AveragePool2DOp : Tfl_Pool2DOp<"average_pool_2d">;

// One result, or two in the shuffled weights format.
def Tfl_FullyConnectedOp : Tfl_Op<"fully_connected", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$filter,
                       Tfl_TensorOrNone:$bias,
                       Tfl_Attr:$fused_activation_function,
                       Tfl_Attr:$weights_format, Tfl_Attr:$keep_num_dims,
                       Tfl_Attr:$asymmetric_quantize_inputs);
  let results = (outs Variadic<Tfl_TensorOrNone>:$output);
}

def Tfl_SoftmaxOp : Tfl_Op<"softmax", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_Attr:$beta);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_LogSoftmaxOp : Tfl_Op<"log_softmax", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_L2NormalizationOp : Tfl_Op<"l2_normalization", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input,
                       Tfl_Attr:$fused_activation_function);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_BatchMatMulOp : Tfl_Op<"batch_matmul", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$x, Tfl_TensorOrNone:$y,
                       Tfl_FalseByDefault:$adj_x, Tfl_FalseByDefault:$adj_y,
                       Tfl_Attr:$asymmetric_quantize_inputs);
  let results = (outs Tfl_TensorOrNone:$output);
}

// The LSTM of the basic kernel. The node may write only the first two
// results; the others are then none-typed.
def Tfl_BasicLstmOp : Tfl_Op<"basic_lstm"> {
  let arguments = (ins Tfl_TensorOrNone:$data_input,
                       Tfl_TensorOrNone:$prev_activ_input,
                       Tfl_TensorOrNone:$weights_input,
                       Tfl_TensorOrNone:$biases_input,
                       Tfl_TensorOrNone:$prev_state_input,
                       Tfl_Attr:$fused_activation_function,
                       Tfl_Attr:$cell_clip, Tfl_Attr:$proj_clip,
                       Tfl_Attr:$kernel_type);
  let results = (outs Tfl_TensorOrNone:$activ_output,
                      Tfl_TensorOrNone:$state_output,
                      Tfl_TensorOrNone:$concat_temp,
                      Tfl_TensorOrNone:$activ_temp);
}

// The LSTM of the full kernel. Operands 18 and 19 are its states; the
// "..._intermediate" attributes hold the types of the node's intermediate
// tensors.
def Tfl_LstmOp : Tfl_Op<"lstm", [
    DeclareOpInterfaceMethods<Tfl_StatefulOpInterface>]> {
  let arguments = (ins Tfl_TensorOrNone:$input,
                       Tfl_TensorOrNone:$input_to_input_weights,
                       Tfl_TensorOrNone:$input_to_forget_weights,
                       Tfl_TensorOrNone:$input_to_cell_weights,
                       Tfl_TensorOrNone:$input_to_output_weights,
                       Tfl_TensorOrNone:$recurrent_to_input_weights,
                       Tfl_TensorOrNone:$recurrent_to_forget_weights,
                       Tfl_TensorOrNone:$recurrent_to_cell_weights,
                       Tfl_TensorOrNone:$recurrent_to_output_weights,
                       Tfl_TensorOrNone:$cell_to_input_weights,
                       Tfl_TensorOrNone:$cell_to_forget_weights,
                       Tfl_TensorOrNone:$cell_to_output_weights,
                       Tfl_TensorOrNone:$input_gate_bias,
                       Tfl_TensorOrNone:$forget_gate_bias,
                       Tfl_TensorOrNone:$cell_bias,
                       Tfl_TensorOrNone:$output_gate_bias,
                       Tfl_TensorOrNone:$projection_weights,
                       Tfl_TensorOrNone:$projection_bias,
                       Tfl_TensorOrNone:$input_activation_state,
                       Tfl_TensorOrNone:$input_cell_state,
                       Tfl_TensorOrNone:$input_layer_norm_coefficients,
                       Tfl_TensorOrNone:$forget_layer_norm_coefficients,
                       Tfl_TensorOrNone:$cell_layer_norm_coefficients,
                       Tfl_TensorOrNone:$output_layer_norm_coefficients,
                       Tfl_Attr:$fused_activation_function,
                       Tfl_Attr:$cell_clip, Tfl_Attr:$proj_clip,
                       Tfl_Attr:$kernel_type,
                       Tfl_Attr:$asymmetric_quantize_inputs,
                       Tfl_Attr:$input_to_input_intermediate,
                       Tfl_Attr:$input_to_forget_intermediate,
                       Tfl_Attr:$input_to_cell_intermediate,
                       Tfl_Attr:$input_to_output_intermediate,
                       Tfl_Attr:$effective_hidden_scale_intermediate);
  let results = (outs Tfl_TensorOrNone:$output);
}

#endif  // KORVEX_MLIR_TFL_NN_OPS_TD_
