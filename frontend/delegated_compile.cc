#include "frontend/delegated_compile.h"

#include <farmhash.h>

#include <chrono>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "backend/backend_session.h"
#include "config/chip_config_loader.h"
#include "frontend/model_interpreter.h"
#include "tflite/subgraph_writer.h"

namespace korvex::frontend {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// The chip kind of request chip type 1, 2 or 3; -1 for any other.
int ChipKindOfType(int32_t chip_type) {
  switch (chip_type) {
    case 1:
      return kFirstGenerationChipKind;
    case 2:
      return 3;
    case 3:
      return 4;
    default:
      return -1;
  }
}

// Logs every operation of the execution plan as supported but not mapped.
void LogUnmappedOperations(const tflite::Interpreter& interpreter,
                           OperationLog* log) {
  for (int index : interpreter.execution_plan()) {
    const auto* node = interpreter.node_and_registration(index);
    if (node == nullptr) continue;
    RecordOperationStatus(kNotMappedSupportCode, node->second.builtin_code, log,
                          index);
  }
}

}  // namespace

absl::StatusOr<ModelCompileSpec> ResolveModelCompileSpec(
    const CompileRequest& request, int model_index) {
  ModelCompileSpec model_spec;
  if (request.model_specs_size() > 0) {
    if (model_index < 0 || model_index >= request.model_specs_size()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The request holds settings for ", request.model_specs_size(),
          " models; model ", model_index, " has none."));
    }
    model_spec = request.model_specs(model_index);
  }
  const int chip_kind = ChipKindOfType(request.chip_type());
  if (chip_kind < 0) {
    return absl::InvalidArgumentError("Unrecognized chip type.");
  }
  *model_spec.mutable_chip_config() = LoadChipConfig(chip_kind);
  return model_spec;
}

void RecordOperationStatus(int32_t support_code, int32_t builtin_code,
                           OperationLog* log, int node_index) {
  auto& counts =
      *(*log->mutable_operator_counts())[builtin_code].mutable_counts();
  ++counts[support_code];
  while (log->node_codes_size() <= node_index) log->add_node_codes(0);
  log->set_node_codes(node_index, support_code);
}

absl::StatusOr<std::string> SerializeInterpreterModel(
    tflite::Interpreter& interpreter) {
  tflite::Subgraph& subgraph = interpreter.primary_subgraph();
  tflite::SubgraphWriter writer(&subgraph);
  // Tensors that only replaced nodes used are left out.
  writer.SetUnusedTensors(
      tflite::CollectUnusedTensors(subgraph, subgraph.execution_plan()));
  return writer.GetBuffer();
}

void RunDelegatedCompile(const CompileRequest& request,
                         CompileResponse* response) {
  const Clock::time_point start = Clock::now();
  CompileStats& stats = *response->mutable_stats();
  CompileStatus& status = *response->mutable_status();
  if (ChipKindOfType(request.chip_type()) < 0) {
    status.set_code(3);
    return;
  }
  for (int i = 0; i < request.model_contents_size(); ++i) {
    const Clock::time_point model_start = Clock::now();
    const std::string& bytes = request.model_contents(i);
    absl::StatusOr<LoadedModel> loaded = BuildInterpreterForModelCheck(bytes);
    if (!loaded.ok() || !ResolveModelCompileSpec(request, i).ok()) {
      status.set_code(3);
      return;
    }
    ModelStats& model_stats = *stats.add_model_stats();
    model_stats.set_model_fingerprint(
        util::Fingerprint64(bytes.data(), bytes.size()));
    LogUnmappedOperations(*loaded->interpreter,
                          model_stats.mutable_operation_log());
    absl::StatusOr<std::string> output =
        SerializeInterpreterModel(*loaded->interpreter);
    if (!output.ok()) {
      status.set_code(3);
      return;
    }
    response->add_compiled_models(*std::move(output));
    model_stats.set_compile_time_ms(MillisecondsSince(model_start));
  }
  // The back end compiles the delegated partitions of all models together.
  // No partition becomes a layer model yet, so it is handed none.
  const backend::BackendSession session({}, ChipKindOfType(request.chip_type()),
                                        {});
  stats.set_backend_prepare_time_ms(
      absl::ToInt64Milliseconds(session.setup_duration()));
  status.set_code(1);
  stats.set_total_time_ms(MillisecondsSince(start));
}

}  // namespace korvex::frontend
