// The enumerated settings of the layer dialect. Operations store them as
// string attributes; these give the codes and the conversions.

#ifndef KORVEX_MLIR_LAYER_IR_VTL_ENUMS_TD_
#define KORVEX_MLIR_LAYER_IR_VTL_ENUMS_TD_

include "mlir/layer/ir/vtl_base.td"

class Vtl_Enum<string name, list<I32EnumAttrCase> cases>
    : I32EnumAttr<name, name, cases> {
  let cppNamespace = "::mlir::veltran_layer";
  let genSpecializedAttr = 0;
  let underlyingType = "uint32_t";
}

def Vtl_ActivationFunction : Vtl_Enum<"ActivationFunction", [
  I32EnumAttrCase<"NONE", 0>,
  I32EnumAttrCase<"LINEAR", 1>,
  I32EnumAttrCase<"SQRT", 2>,
  I32EnumAttrCase<"RECIPROCAL_SQRT", 3>,
  I32EnumAttrCase<"RECIPROCAL", 4>,
  I32EnumAttrCase<"RELU", 5>,
  I32EnumAttrCase<"RELU6", 6>,
  I32EnumAttrCase<"TANH", 7>,
  I32EnumAttrCase<"LOGISTIC", 8>,
  I32EnumAttrCase<"EXP", 9>,
  I32EnumAttrCase<"CLAMP_TO_N1_1", 10>,
  I32EnumAttrCase<"CLIPPED_LINEAR", 11>,
  I32EnumAttrCase<"CLAMP_POSITIVE_TO_ZERO", 12>,
  I32EnumAttrCase<"CLASSIFY_NEGATIVE_ZERO_POSITIVE", 13>,
  I32EnumAttrCase<"SOFTPLUS", 14>,
]>;

def Vtl_CwiseOpType : Vtl_Enum<"CwiseOpType", [
  I32EnumAttrCase<"ADD", 0>,
  I32EnumAttrCase<"MULTIPLY", 1>,
  I32EnumAttrCase<"SUBTRACT", 2>,
  I32EnumAttrCase<"DIVIDE", 3>,
  I32EnumAttrCase<"MINIMUM", 4>,
  I32EnumAttrCase<"MAXIMUM", 5>,
  I32EnumAttrCase<"SUM_OF_SQUARED_DIFFERENCE", 6>,
  I32EnumAttrCase<"SUM_OF_ABSOLUTE_DIFFERENCE", 7>,
  I32EnumAttrCase<"EQUAL", 8>,
  I32EnumAttrCase<"NOT_EQUAL", 9>,
  I32EnumAttrCase<"GREATER", 10>,
  I32EnumAttrCase<"GREATER_EQUAL", 11>,
  I32EnumAttrCase<"LESS", 12>,
  I32EnumAttrCase<"LESS_EQUAL", 13>,
  I32EnumAttrCase<"ARITHMETIC_RIGHT_SHIFT", 14>,
  I32EnumAttrCase<"BITWISE_AND", 15>,
  I32EnumAttrCase<"LOGICAL_AND", 16>,
  I32EnumAttrCase<"LOGICAL_OR", 17>,
  I32EnumAttrCase<"POW", 18>,
]>;

def Vtl_DeviceType : Vtl_Enum<"DeviceType", [
  I32EnumAttrCase<"DIE", 0>,
  I32EnumAttrCase<"XELO", 1>,
]>;

def Vtl_PreprocessingFunction : Vtl_Enum<"PreprocessingFunction", [
  I32EnumAttrCase<"IDENTITY", 0>,
  I32EnumAttrCase<"EXTRACT_EXPONENT", 1>,
  I32EnumAttrCase<"COPY_SIGNIFICAND", 2>,
  I32EnumAttrCase<"LOAD_EXPONENT", 3>,
  I32EnumAttrCase<"FRACTIONAL_PART", 4>,
  I32EnumAttrCase<"INTEGRAL_PART", 5>,
]>;

def Vtl_FillValue : Vtl_Enum<"FillValue", [
  I32EnumAttrCase<"NONE", 0>,
  I32EnumAttrCase<"FLOAT_MAX", 1>,
  I32EnumAttrCase<"FLOAT_MIN", 2>,
  I32EnumAttrCase<"FLOAT_ZERO", 3>,
]>;

def Vtl_ScalarOpType : Vtl_Enum<"ScalarOpType", [
  I32EnumAttrCase<"NOT_EQUAL", 0>,
  I32EnumAttrCase<"EQUAL", 1>,
  I32EnumAttrCase<"LESS", 2>,
  I32EnumAttrCase<"IDENTITY", 3>,
  I32EnumAttrCase<"ADD", 4>,
  I32EnumAttrCase<"MULTIPLY", 5>,
  I32EnumAttrCase<"DIVIDE", 6>,
  I32EnumAttrCase<"SUBTRACT", 7>,
]>;

//===----------------------------------------------------------------------===//
// The string attributes that hold them.
//===----------------------------------------------------------------------===//

def Vtl_ActivationFunctionAttr : Vtl_StringEnumAttr<"ActivationFunction",
  "allowed string cases: 'NONE', 'LINEAR', 'SQRT', 'RECIPROCAL_SQRT', "
  "'RECIPROCAL', 'RELU', 'RELU6', 'TANH', 'LOGISTIC', 'EXP', "
  "'CLAMP_TO_N1_1', 'CLIPPED_LINEAR', 'CLAMP_POSITIVE_TO_ZERO', "
  "'CLASSIFY_NEGATIVE_ZERO_POSITIVE', 'SOFTPLUS'">;
def Vtl_CwiseOpTypeAttr
    : Vtl_StringEnumAttr<"CwiseOpType", "element-wise op type">;
def Vtl_DeviceTypeAttr
    : Vtl_StringEnumAttr<"DeviceType", "device type for launch op">;
def Vtl_PreprocessingFunctionAttr
    : Vtl_StringEnumAttr<"PreprocessingFunction", "NLU preprocessing function">;
def Vtl_FillValueAttr
    : Vtl_StringEnumAttr<"FillValue", "padding method for scaling factors">;
def Vtl_ScalarOpTypeAttr
    : Vtl_StringEnumAttr<"ScalarOpType", "scalar element-wise op type">;

#endif  // KORVEX_MLIR_LAYER_IR_VTL_ENUMS_TD_
