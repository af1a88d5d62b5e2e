// Strided slices and slices. A slice becomes a unit-stride strided slice;
// negative strides become positive ones followed by a vtl.reverse; a
// unit-stride strided slice becomes one vtl.slice per axis closed by a
// vtl.reshape. All three need their vectors as vtl constants.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SLICING_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SLICING_TD_

include "mlir/layer/legalize_tfl/rules_vectors.td"
include "mlir/layer/ir/slice_ops.td"

def Lt_StridedSliceToSlicesFits : Constraint<CPred<
    "::mlir::veltran_layer::StridedSliceToSlicesFits($0, $1, $2, $3)">, "slices that keep an element on each axis">;
def Lt_ConvertStridedSliceToSlices : NativeCodeCall<
    "::mlir::veltran_layer::ConvertStridedSliceToSlices($_builder, $0, $1, "
    "$2, $3, $4, $5, $6)">;

def Rule089StridedSlice
    : Pat<(Tfl_StridedSliceOp:$root $input,
              (Vtl_GenericConstantOp Lt_SignlessIntVector:$begin),
              (Vtl_GenericConstantOp Lt_SignlessIntVector:$end),
              (Vtl_GenericConstantOp Lt_I32Vector:$strides),
              Lt_AnyIntAttr:$begin_mask, Lt_AnyIntAttr:$end_mask,
              ConstantAttr<I32Attr, "0">:$ellipsis_mask,
              ConstantAttr<I32Attr, "0">:$new_axis_mask,
              Lt_AnyIntAttr:$shrink_axis_mask, $offset),
          (Lt_ConvertStridedSliceToSlices $root, $input, $begin, $end,
              $begin_mask, $end_mask, $shrink_axis_mask),
          [(Lt_StaticRankAtMost4 $input),
           (Constraint<CPred<"::mlir::veltran_layer::IsAllOnes($0)">> $strides),
           (Lt_StridedSliceToSlicesFits $root, $begin, $end, $strides)]>;

def Lt_NegativeStridesReversible : Constraint<CPred<
    "::mlir::veltran_layer::NegativeStridesReversible($0, $1, $2, $3)">,
    "negative strides that a reversal can carry">;
def Lt_ReverseNegativeStrides : NativeCodeCall<
    "::mlir::veltran_layer::ReverseNegativeStrides($_builder, $0, $1, $2, $3)">;

def Rule090StridedSliceNegativeStrides
    : Pat<(Tfl_StridedSliceOp:$root $input,
              (Vtl_GenericConstantOp Lt_SignlessIntVector:$begin),
              (Vtl_GenericConstantOp Lt_SignlessIntVector:$end),
              (Vtl_GenericConstantOp Lt_SignlessIntVector:$strides),
              Lt_AnyIntAttr:$begin_mask, Lt_AnyIntAttr:$end_mask,
              Lt_AnyIntAttr:$ellipsis_mask, Lt_AnyIntAttr:$new_axis_mask,
              Lt_AnyIntAttr:$shrink_axis_mask, $offset),
          (Lt_ReverseNegativeStrides $root, $begin, $end, $strides),
          [(Lt_StaticRankAtMost4 $input),
           (Constraint<CPred<"::mlir::veltran_layer::HasNegativeElement($0)">>
              $strides),
           (Lt_NegativeStridesReversible $root, $begin, $end, $strides)]>;

def Lt_SliceFitsInput : Constraint<CPred<
    "::mlir::veltran_layer::SliceFitsInput($0, $1, $2)">,
    "begin and size inside the input">;
def Lt_CreateSliceEnds : NativeCodeCall<
    "::mlir::veltran_layer::CreateSliceEnds($_builder, $0, $1, $2, $3)">;
def Lt_CreateUnitStrides : NativeCodeCall<
    "::mlir::veltran_layer::CreateUnitStrides($_builder, $0, $1)">;
def Lt_Zero32 : NativeCodeCall<"$_builder.getI32IntegerAttr(0)">;

def Rule091SliceToStridedSlice
    : Pat<(Tfl_SliceOp:$root $input,
              (Vtl_GenericConstantOp:$begin_value Lt_SignlessIntVector:$begin),
              (Vtl_GenericConstantOp Lt_SignlessIntVector:$size)),
          (Tfl_StridedSliceOp $input, $begin_value,
              (Lt_CreateSliceEnds $root, $input, $begin, $size),
              (Lt_CreateUnitStrides $root, $input),
              (Lt_Zero32), (Lt_Zero32), (Lt_Zero32), (Lt_Zero32), (Lt_Zero32),
              (Lt_Absent)),
          [(Lt_StaticRankAtMost4 $input),
           (Lt_SliceFitsInput $input, $begin, $size)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SLICING_TD_
