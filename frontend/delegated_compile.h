#ifndef KORVEX_FRONTEND_DELEGATED_COMPILE_H_
#define KORVEX_FRONTEND_DELEGATED_COMPILE_H_

#include <cstdint>

#include "absl/status/statusor.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "frontend/model_interpreter.h"

namespace korvex::frontend {

// The support code of an operation the Korvex could run but that is not
// mapped.
inline constexpr int32_t kNotMappedSupportCode = 10;

// Compiles every model of `request` together and fills `response` (all but
// the validation results the driver's check has set): the status (code 1 on
// success, 3 on any failure), one output model per input model and the
// statistics.
//
// No operation is mapped to the Korvex yet: each output model is its input
// model written back, and every operation is logged as supported but not
// mapped.
void RunDelegatedCompile(const CompileRequest& request,
                         CompileResponse* response);

// The settings of model `model_index`: a copy of its entry of
// `model_specs` (default settings when the request has none) with the
// chip configuration of the request's chip type. An unknown chip type, or a
// request whose specs do not cover the model, is an error.
absl::StatusOr<ModelCompileSpec> ResolveModelCompileSpec(
    const CompileRequest& request, int model_index);

// Adds one operation with `support_code` to `log`: the count per operator
// and the code at the node's index.
void RecordOperationStatus(int32_t support_code, int32_t builtin_code,
                           OperationLog* log, int node_index);

// The bytes of the output model: the interpreter's primary subgraph as its
// delegates left it.
absl::StatusOr<std::string> SerializeInterpreterModel(
    tflite::Interpreter& interpreter);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_DELEGATED_COMPILE_H_
