// RUN: vtl-opt %s -split-input-file | vtl-opt -split-input-file | FileCheck %s

// CHECK-LABEL: func @none
// CHECK-SAME: #vtl.activation_function<{name = "NONE"}>
func.func @none() attributes {vtl.f = #vtl.activation_function<{name = "NONE"}>} {
  return
}

// -----

// CHECK-LABEL: func @clamp
// CHECK-SAME: #vtl.activation_function<{clamp_max = 6.000000e+00 : f32, function_name = "relu6", name = "CLAMP"}>
func.func @clamp() attributes {vtl.f = #vtl.activation_function<{name = "CLAMP", clamp_max = 6.0 : f32, function_name = "relu6"}>} {
  return
}

// -----

// CHECK-LABEL: func @piecewise
// CHECK-SAME: intervals = {{\[}}["-INF", 0.000000e+00], [0.000000e+00, "INF"]]
// CHECK-SAME: name = "PIECEWISE_POLYNOMIAL", polynomials = {{\[}}[], [1.000000e+00, "NaN"]]
func.func @piecewise() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [["-INF", 0.0], [0.0, "INF"]], polynomials = [[], [1.0, "NaN"]], function_name = "f", absolute_error = 0.0}>} {
  return
}

// -----

// CHECK-LABEL: func @predicated
// CHECK-SAME: per_z_out_scales = [5.000000e-01, "-INF"], scale_pred = "GT_ZERO"
// CHECK-LABEL: func @no_predication
// CHECK-SAME: name = "RELU", per_z_out_scales = [], scale_pred = "NO_PREDICATION"
// CHECK-SAME: name = "RELU", scale_pred = "NO_PREDICATION"
func.func @predicated() attributes {vtl.f = #vtl.activation_function<{name = "NONE", scale_pred = "GT_ZERO", per_z_out_scales = [0.5, "-INF"]}>} {
  return
}
func.func @no_predication() attributes {vtl.f = #vtl.activation_function<{name = "RELU", scale_pred = "NO_PREDICATION", per_z_out_scales = []}>, vtl.g = #vtl.activation_function<{name = "RELU", scale_pred = "NO_PREDICATION"}>} {
  return
}

// -----

// Every function name without further entries, and every predicate that
// takes scales.
// CHECK-LABEL: func @every_name
// CHECK-SAME: name = "TWO_TO_FRACTIONAL_X"
// CHECK-SAME: scale_pred = "NEQ_ZERO"
func.func @every_name() attributes {vtl.n0 = #vtl.activation_function<{name = "CLAMP_POSITIVE_TO_ZERO"}>,
    vtl.n1 = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>,
    vtl.n2 = #vtl.activation_function<{name = "CLASSIFY_NEGATIVE_ZERO_POSITIVE"}>,
    vtl.n3 = #vtl.activation_function<{name = "CLIPPED_LINEAR"}>,
    vtl.n4 = #vtl.activation_function<{name = "EXP"}>,
    vtl.n5 = #vtl.activation_function<{name = "LINEAR"}>,
    vtl.n6 = #vtl.activation_function<{name = "LOGISTIC"}>,
    vtl.n7 = #vtl.activation_function<{name = "NONE"}>,
    vtl.n8 = #vtl.activation_function<{name = "RECIPROCAL"}>,
    vtl.n9 = #vtl.activation_function<{name = "RECIPROCAL_SQRT"}>,
    vtl.n10 = #vtl.activation_function<{name = "RELU"}>,
    vtl.n11 = #vtl.activation_function<{name = "RELU6"}>,
    vtl.n12 = #vtl.activation_function<{name = "SOFTPLUS"}>,
    vtl.n13 = #vtl.activation_function<{name = "SQRT"}>,
    vtl.n14 = #vtl.activation_function<{name = "TANH"}>,
    vtl.n15 = #vtl.activation_function<{name = "ATAN"}>,
    vtl.n16 = #vtl.activation_function<{name = "ATAN_RECIP"}>,
    vtl.n17 = #vtl.activation_function<{name = "IS_NEGATIVE"}>,
    vtl.n18 = #vtl.activation_function<{name = "LOG2_EXPONENT"}>,
    vtl.n19 = #vtl.activation_function<{name = "LOG2_SIGNIFICAND"}>,
    vtl.n20 = #vtl.activation_function<{name = "ONE_TAILED_LOGISTIC_SIGMOID"}>,
    vtl.n21 = #vtl.activation_function<{name = "PI_WITH_SIGN_OF"}>,
    vtl.n22 = #vtl.activation_function<{name = "SIN"}>,
    vtl.n23 = #vtl.activation_function<{name = "TWO_TO_FRACTIONAL_X"}>,
    vtl.p0 = #vtl.activation_function<{name = "RELU", scale_pred = "EQ_ZERO", per_z_out_scales = [1.0]}>,
    vtl.p1 = #vtl.activation_function<{name = "RELU", scale_pred = "GE_ZERO", per_z_out_scales = [1.0]}>,
    vtl.p2 = #vtl.activation_function<{name = "RELU", scale_pred = "GT_ZERO", per_z_out_scales = [1.0]}>,
    vtl.p3 = #vtl.activation_function<{name = "RELU", scale_pred = "LE_ZERO", per_z_out_scales = [1.0]}>,
    vtl.p4 = #vtl.activation_function<{name = "RELU", scale_pred = "LT_ZERO", per_z_out_scales = [1.0]}>,
    vtl.p5 = #vtl.activation_function<{name = "RELU", scale_pred = "NEQ_ZERO", per_z_out_scales = [1.0]}>} {
  return
}
