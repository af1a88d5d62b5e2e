#ifndef KORVEX_FRONTEND_DELEGATED_COMPILE_H_
#define KORVEX_FRONTEND_DELEGATED_COMPILE_H_

// The whole compile as it runs in the forked compile child: one
// TensorFlow Lite graph per input model with the compile delegate applied
// twice. The first pass translates the partitions the Korvex takes into
// layer graphs; the back end compiles all of them together; the second
// pass puts each compiled partition into its model as a
// "korvex-custom-op" node and writes the output models.

#include <cstdint>
#include <functional>
#include <memory>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "config/chip_config_loader.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "frontend/compile_delegate.h"
#include "frontend/graph_converter.h"
#include "frontend/mlir_compile_kernel.h"
#include "frontend/partition_backend.h"

namespace korvex::frontend {

// The chip configuration of a chip kind (a fatal check when there is none).
using ChipConfigLoader = std::function<ChipConfig(int chip_kind)>;

struct DelegatedCompileSettings {
  // Chip type 3 takes the two-pass layer path instead of the MLIR path.
  bool force_layer_path = false;
  // Every model's partitions translate directly, whatever its resolved
  // settings say (field 4 set): the road the tests and benchmarks compare
  // the MLIR conversion with.
  bool convert_directly = false;
  // The joint back-end compile between the passes.
  PartitionBackendFactory backend = CompileWithBackendSession;
  // The process ends soon after the compile: its state (the passes'
  // graphs, the back end's programs) is left for the operating system to
  // reclaim, rather than freed object by object; and the MLIR road's
  // conversion context, which a later compile of the process would use
  // again, is freed before the back end's work, for a lower peak.
  bool leave_state_to_process_end = false;
  // Where the request's chip configuration comes from: the program's own
  // table, which carries only the first-generation chip. Tests give chip
  // kinds the table lacks.
  ChipConfigLoader load_chip_config = LoadChipConfig;
  // The MLIR path's compile of one partition.
  MlirPartitionCompiler mlir_compile = MlirCompileKernel;
};

// Compiles every model of `request` together and fills `response` (all but
// the validation results the driver's check has set): the status (code 1
// on success, 3 with the failing step's message on failure), one output
// model per input model and the statistics.
void RunDelegatedCompile(const CompileRequest& request,
                         CompileResponse* response);
void RunDelegatedCompileWithSettings(const CompileRequest& request,
                                     CompileResponse* response,
                                     const DelegatedCompileSettings& settings);
// RunDelegatedCompile for a process that ends after writing the outputs
// (the driver's compile child): `leave_state_to_process_end` set.
void RunDelegatedCompileInEndingProcess(const CompileRequest& request,
                                        CompileResponse* response);

// The settings of model `model_index`: a copy of its entry of
// `model_specs` (default settings when the request has none) with the
// chip configuration of the request's chip type. Field 4 stays as the
// request gives it: the command line leaves it clear, so its partitions
// convert through MLIR. An unknown chip type, or a request whose specs do
// not cover the model, is an error.
absl::StatusOr<ModelCompileSpec> ResolveModelCompileSpec(
    const CompileRequest& request, int model_index,
    const ChipConfigLoader& load_chip_config = LoadChipConfig);

// The converter the model's settings ask for: the direct translation with
// field 4, the MLIR-based one otherwise. `operation_log` may be null. Its
// selection keeps the nodes `kept_on_cpu` names on the CPU.
std::unique_ptr<GraphConverter> MakeGraphConverter(
    const ModelCompileSpec& model_spec, int32_t min_runtime_version,
    OperationLog* operation_log,
    const absl::flat_hash_set<int>& kept_on_cpu = {});

// Adds one operation with `support_code` to `log`: the count per operator
// and the code at the node's index.
void RecordOperationStatus(int32_t support_code, int32_t builtin_code,
                           OperationLog* log, int node_index);

// Moves a recorded operation from code `from` to code `to`.
void ReplaceOperationStatus(int32_t from, int32_t to, int32_t builtin_code,
                            OperationLog* log, int node_index);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_DELEGATED_COMPILE_H_
