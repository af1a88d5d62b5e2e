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
