#ifndef KORVEX_FRONTEND_MLIR_GRAPH_CONVERTER_H_
#define KORVEX_FRONTEND_MLIR_GRAPH_CONVERTER_H_

// The MLIR road's converter: node selection as the direct road's (with the
// rules of field 4 clear, which keep on the CPU each node the conversion
// cannot take), each partition converted through MLIR.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "frontend/graph_converter.h"
#include "frontend/tflite_graph_converter.h"

namespace korvex::frontend {

class TfLiteMlirGraphConverter : public GraphConverter {
 public:
  // `model_spec` has field 4 clear.
  TfLiteMlirGraphConverter(ModelCompileSpec model_spec,
                           int32_t min_runtime_version,
                           OperationLog* operation_log,
                           const absl::flat_hash_set<int>& kept_on_cpu);

  absl::Status SelectNodes(tflite::Context* context,
                           std::vector<int>* selected) override;
  // The MLIR conversion's graph. A partition that holds a node the
  // conversion's rules refuse (MlirConversionRefusal) or would drop (no
  // output of the partition reads its results), or that has no output, is
  // refused with its reason before it is converted: selection keeps such
  // nodes on the CPU, so this guards the partitions of other callers.
  absl::StatusOr<std::unique_ptr<LayerGraph>> Translate(
      tflite::Context* context, const tflite::DelegateParams& params,
      const std::vector<int>& input_tensors) override;

 private:
  // OK when nothing known keeps the MLIR conversion from the partition.
  absl::Status MlirRefusal(const tflite::DelegateParams& params);

  TfLiteGraphConverter selection_;
};

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_MLIR_GRAPH_CONVERTER_H_
