// Operations that move, cut, join, gather, resize or reduce tensors.

#ifndef KORVEX_MLIR_TFL_SHAPE_OPS_TD_
#define KORVEX_MLIR_TFL_SHAPE_OPS_TD_

include "mlir/tfl/tfl_base.td"

def Tfl_ReshapeOp : Tfl_Op<"reshape", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$shape);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_ExpandDimsOp : Tfl_Op<"expand_dims", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$dim);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_SqueezeOp : Tfl_Op<"squeeze", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input,
                       Tfl_EmptyI64ArrayByDefault:$squeeze_dims);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_PadOp : Tfl_Op<"pad", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$padding);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_TransposeOp : Tfl_Op<"transpose", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$perm);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_ConcatenationOp : Tfl_Op<"concatenation", [Pure]> {
  let arguments = (ins Variadic<Tfl_TensorOrNone>:$values, Tfl_Attr:$axis,
                       Tfl_Attr:$fused_activation_function);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_PackOp : Tfl_Op<"pack", [Pure]> {
  let arguments = (ins Variadic<Tfl_TensorOrNone>:$values,
                       Tfl_Attr:$values_count, Tfl_Attr:$axis);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_UnpackOp : Tfl_Op<"unpack", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_Attr:$num,
                       Tfl_Attr:$axis);
  let results = (outs Variadic<Tfl_TensorOrNone>:$outputs);
}

def Tfl_SplitOp : Tfl_Op<"split", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$split_dim, Tfl_TensorOrNone:$value,
                       Tfl_Attr:$num_splits);
  let results = (outs Variadic<Tfl_TensorOrNone>:$outputs);
}

def Tfl_SplitVOp : Tfl_Op<"split_v", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$value,
                       Tfl_TensorOrNone:$size_splits,
                       Tfl_TensorOrNone:$split_dim, Tfl_Attr:$num_splits);
  let results = (outs Variadic<Tfl_TensorOrNone>:$outputs);
}

def Tfl_SliceOp : Tfl_Op<"slice", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$begin,
                       Tfl_TensorOrNone:$size);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_StridedSliceOp : Tfl_Op<"strided_slice", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$begin,
                       Tfl_TensorOrNone:$end, Tfl_TensorOrNone:$strides,
                       Tfl_Attr:$begin_mask, Tfl_Attr:$end_mask,
                       Tfl_Attr:$ellipsis_mask, Tfl_Attr:$new_axis_mask,
                       Tfl_Attr:$shrink_axis_mask, Tfl_Attr:$offset);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_TileOp : Tfl_Op<"tile", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$multiples);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_FillOp : Tfl_Op<"fill", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$dims, Tfl_TensorOrNone:$input);
  let results = (outs Tfl_TensorOrNone:$result);
}

def Tfl_ReverseV2Op : Tfl_Op<"reverse_v2", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$axis);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_GatherOp : Tfl_Op<"gather", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$params, Tfl_TensorOrNone:$indices,
                       Tfl_Attr:$axis, Tfl_Attr:$batch_dims);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_OneHotOp : Tfl_Op<"one_hot", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$indices, Tfl_TensorOrNone:$depth,
                       Tfl_TensorOrNone:$on_value,
                       Tfl_TensorOrNone:$off_value, Tfl_Attr:$axis);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_SelectOp : Tfl_Op<"select", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$condition, Tfl_TensorOrNone:$x,
                       Tfl_TensorOrNone:$y);
  let results = (outs Tfl_TensorOrNone:$output);
}

class Tfl_ResizeOp<string mnemonic> : Tfl_Op<mnemonic, [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$size,
                       Tfl_Attr:$align_corners,
                       Tfl_FalseByDefault:$half_pixel_centers);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_ResizeBilinearOp : Tfl_ResizeOp<"resize_bilinear">;
def Tfl_ResizeNearestNeighborOp : Tfl_ResizeOp<"resize_nearest_neighbor">;

def Tfl_SpaceToBatchNdOp : Tfl_Op<"space_to_batch_nd", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input,
                       Tfl_TensorOrNone:$block_shape,
                       Tfl_TensorOrNone:$paddings);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_BatchToSpaceNdOp : Tfl_Op<"batch_to_space_nd", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input,
                       Tfl_TensorOrNone:$block_shape,
                       Tfl_TensorOrNone:$indices);
  let results = (outs Tfl_TensorOrNone:$output);
}

class Tfl_BlockOp<string mnemonic> : Tfl_Op<mnemonic, [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_Attr:$block_size);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_SpaceToDepthOp : Tfl_BlockOp<"space_to_depth">;
def Tfl_DepthToSpaceOp : Tfl_BlockOp<"depth_to_space">;

class Tfl_ReductionOp<string mnemonic> : Tfl_Op<mnemonic, [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$axes,
                       Tfl_FalseByDefault:$keep_dims);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_MeanOp : Tfl_ReductionOp<"mean">;
def Tfl_SumOp : Tfl_ReductionOp<"sum">;
def Tfl_ReduceMaxOp : Tfl_ReductionOp<"reduce_max">;
def Tfl_ReduceMinOp : Tfl_ReductionOp<"reduce_min">;
def Tfl_ReduceAnyOp : Tfl_ReductionOp<"reduce_any">;
def Tfl_ReduceProdOp : Tfl_ReductionOp<"reduce_prod">;

#endif  // KORVEX_MLIR_TFL_SHAPE_OPS_TD_
