// What the convolution, depthwise and transposed convolution rules share:
// the native tests on filter and bias, and the bias builder.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONVOLUTION_COMMON_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONVOLUTION_COMMON_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

def Lt_IsGenericConstant : Constraint<CPred<
    "static_cast<bool>(::mlir::veltran_layer::GetGenericConstant($0))">,
    "result of a vtl.generic_constant">;
def Lt_IsNoneOrDenseGenericConstant : Constraint<CPred<
    "::mlir::veltran_layer::IsNoneOrDenseGenericConstant($0)">,
    "none, or a dense vtl.generic_constant">;
class Lt_QuantizedDimensionIs<int dimension> : Constraint<CPred<
    "::mlir::veltran_layer::QuantizedDimensionMatches($0, " # dimension #
    ")">, "not quantized per axis, or along dimension " # dimension>;

def Lt_MaterializeGenericConstant : NativeCodeCall<
    "::mlir::veltran_layer::MaterializeGenericConstant($_builder, $0)">;

// The shapes the vtl convolutions accept, tested after the rules' own
// tests: a model's other ranks stay tfl.
class Lt_TypeIs<Pred typePred, string description>
    : Constraint<SubstLeaves<"$_self", "$0.getType()", typePred>,
                 description>;
def Lt_IsStatic4D : Lt_TypeIs<And<[IsTensorTypePred, HasStaticShapePred,
                                   HasAnyRankOfPred<[4]>]>,
                              "static 4-D tensor">;
def Lt_IsStatic3DOr4D : Lt_TypeIs<And<[IsTensorTypePred, HasStaticShapePred,
                                       HasAnyRankOfPred<[3, 4]>]>,
                                  "static 3-D or 4-D tensor">;
def Lt_Is3DOr4D : Lt_TypeIs<And<[IsTensorTypePred, HasRankPred,
                                 HasAnyRankOfPred<[3, 4]>]>,
                            "3-D or 4-D tensor">;
def Lt_IsTensor : Lt_TypeIs<IsTensorTypePred, "tensor">;
def Lt_IsUnrankedOr3DOr4D : Lt_TypeIs<Vtl_Unranked3DOr4DTensor.predicate,
                                      "unranked, 3-D or 4-D tensor">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONVOLUTION_COMMON_TD_
