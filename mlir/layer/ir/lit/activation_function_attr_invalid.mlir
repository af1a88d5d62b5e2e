// RUN: vtl-opt %s -split-input-file -verify-diagnostics

// expected-error@+1 {{expected veltran dialect attribute name}}
func.func @f() attributes {vtl.f = #vtl.activation<{name = "NONE"}>} { return }

// -----

// expected-error@+1 {{cannot specify a type on !vtl.activation_function}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "NONE"}> : i32} { return }

// -----

// expected-error@+1 {{invalid kind of attribute specified}}
func.func @f() attributes {vtl.f = #vtl.activation_function<["NONE"]>} { return }

// -----

// expected-error@+1 {{expected name attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{clamp_max = 1.0}>} { return }

// -----

// expected-error@+1 {{name must be a string attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = 1}>} { return }

// -----

// Names are case-sensitive.
// expected-error@+1 {{unknown flexible activation function name: Relu}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "Relu"}>} { return }

// -----

// expected-error@+1 {{unexpected attributes for activation function}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "RELU", clamp_min = 0.0}>} { return }

// -----

// Special strings are allowed only inside the arrays.
// expected-error@+1 {{clamp_max must be a float attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "CLAMP", clamp_max = "INF"}>} { return }

// -----

// expected-error@+1 {{clamp_min must be a float attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "CLAMP", clamp_min = 0}>} { return }

// -----

// expected-error@+1 {{function_name must be a string attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "CLAMP", clamp_min = 0.0, function_name = 3}>} { return }

// -----

// expected-error@+1 {{expected clamp_min or clamp_max attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "CLAMP"}>} { return }

// -----

// expected-error@+1 {{expected intervals attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL"}>} { return }

// -----

// expected-error@+1 {{intervals must be an array attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = 1.0}>} { return }

// -----

// expected-error@+1 {{intervals must be an array attribute of 2-element array attributes}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [[0.0, 1.0, 2.0]]}>} { return }

// -----

// expected-error@+1 {{intervals must be an array attribute of 2-element array attributes of float or string attributes (INF, -INF, NaN)}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [["inf", 1.0]]}>} { return }

// -----

// expected-error@+1 {{expected polynomials attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [[0.0, 1.0]]}>} { return }

// -----

// expected-error@+1 {{polynomials must be an array attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [[0.0, 1.0]], polynomials = 1.0}>} { return }

// -----

// expected-error@+1 {{intervals and polynomials must have the same size}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [["-INF", 0.0], [0.0, 1.0]], polynomials = [[]]}>} { return }

// -----

// expected-error@+1 {{polynomials must be an array attribute of array attributes}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [[0.0, 1.0]], polynomials = [1.0]}>} { return }

// -----

// expected-error@+1 {{polynomials must be an array attribute of array attributes of float or string attributes (INF, -INF, NaN)}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [[0.0, 1.0]], polynomials = [[1]]}>} { return }

// -----

// expected-error@+1 {{expected function_name attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [[0.0, 1.0]], polynomials = [[1.0]]}>} { return }

// -----

// expected-error@+1 {{function_name must be a string attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [[0.0, 1.0]], polynomials = [[1.0]], function_name = 1}>} { return }

// -----

// expected-error@+1 {{expected absolute_error attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [[0.0, 1.0]], polynomials = [[1.0]], function_name = "f"}>} { return }

// -----

// expected-error@+1 {{absolute_error must be a float attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "PIECEWISE_POLYNOMIAL", intervals = [[0.0, 1.0]], polynomials = [[1.0]], function_name = "f", absolute_error = "0"}>} { return }

// -----

// expected-error@+1 {{scale_pred must be a string attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "NONE", scale_pred = 1}>} { return }

// -----

// expected-error@+1 {{invalid scale_pred value}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "NONE", scale_pred = "GT"}>} { return }

// -----

// expected-error@+1 {{per_z_out_scales must be an array attribute}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "NONE", scale_pred = "GT_ZERO", per_z_out_scales = 1.0}>} { return }

// -----

// expected-error@+1 {{per_z_out_scales must be an empty array when scale_pred is NO_PREDICATION}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "NONE", scale_pred = "NO_PREDICATION", per_z_out_scales = [1.0]}>} { return }

// -----

// expected-error@+1 {{per_z_out_scales must be a non-empty array}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "NONE", scale_pred = "GT_ZERO", per_z_out_scales = []}>} { return }

// -----

// expected-error@+1 {{per_z_out_scales must be an array attribute of float or string attributes (INF, -INF, NaN)}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "NONE", scale_pred = "GT_ZERO", per_z_out_scales = [1]}>} { return }

// -----

// expected-error@+1 {{per_z_out_scales must be specified}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "NONE", scale_pred = "GT_ZERO"}>} { return }

// -----

// Scales without a predicate are not counted.
// expected-error@+1 {{unexpected attributes for activation function}}
func.func @f() attributes {vtl.f = #vtl.activation_function<{name = "NONE", per_z_out_scales = [1.0]}>} { return }
