// Constants, absent operands, custom operators, loops and statistics.

#ifndef KORVEX_MLIR_TFL_STRUCTURE_OPS_TD_
#define KORVEX_MLIR_TFL_STRUCTURE_OPS_TD_

include "mlir/tfl/tfl_base.td"

def Tfl_PseudoConstOp : Tfl_Op<"pseudo_const", [ConstantLike, Pure]> {
  let summary = "A constant tensor.";
  let arguments = (ins Tfl_Attr:$value);
  let results = (outs Tfl_TensorOrNone:$output);
  let hasFolder = 1;
}

def Tfl_PseudoQConstOp : Tfl_Op<"pseudo_qconst", [ConstantLike, Pure]> {
  let summary = "A quantized constant: `value` holds the storage integers.";
  let arguments = (ins Tfl_Attr:$qtype, Tfl_Attr:$value);
  let results = (outs Tfl_TensorOrNone:$output);
  let hasFolder = 1;
}

// Stands for an absent optional operand.
def Tfl_NoValueOp : Tfl_Op<"no_value", [Pure]> {
  let arguments = (ins Tfl_Attr:$value);
  let results = (outs NoneType:$none_val);
}

def Tfl_CustomOp : Tfl_Op<"custom"> {
  let summary = "A custom operator; `custom_option` holds its raw bytes.";
  let arguments = (ins Variadic<Tfl_TensorOrNone>:$input,
                       Tfl_Attr:$custom_code, Tfl_Attr:$custom_option);
  let results = (outs Variadic<Tfl_TensorOrNone>:$output);
}

def Tfl_WhileOp : Tfl_Op<"while"> {
  let arguments = (ins Variadic<AnyType>:$input);
  let results = (outs Variadic<AnyType>:$output);
  let regions = (region AnyRegion:$cond, AnyRegion:$body);
}

def Tfl_YieldOp : Tfl_Op<"yield", [Pure, Terminator]> {
  let arguments = (ins Variadic<AnyType>:$operands);
}

// Recorded value statistics; the importer never makes it.
def Tfl_QuantStatsOp : Tfl_Op<"quant_stats", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$arg, Tfl_Attr:$layerStats,
                       Tfl_Attr:$axisStats, Tfl_Attr:$axis);
  let results = (outs Tfl_TensorOrNone:$output);
}

#endif  // KORVEX_MLIR_TFL_STRUCTURE_OPS_TD_
