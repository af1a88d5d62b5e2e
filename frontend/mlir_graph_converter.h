#ifndef KORVEX_FRONTEND_MLIR_GRAPH_CONVERTER_H_
#define KORVEX_FRONTEND_MLIR_GRAPH_CONVERTER_H_

// The MLIR road's converter: node selection as the direct road's (with the
// rules of field 4 clear), each partition converted through MLIR. With the
// direct fallback, a partition the MLIR conversion cannot take translates
// directly instead of leaving the CPU all of it.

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
  // `model_spec` has field 4 clear. With `direct_fallback`, selection also
  // takes the nodes only the direct translation handles, and Translate
  // hands a partition the MLIR conversion cannot take to it when the
  // direct road's selection takes each of its nodes. Of a partition
  // neither road takes, the nodes only the MLIR road selects go into
  // `for_the_cpu` when given: kept on the CPU in the next selection, they
  // leave the rest of the partition to the direct translation.
  TfLiteMlirGraphConverter(ModelCompileSpec model_spec,
                           int32_t min_runtime_version,
                           OperationLog* operation_log,
                           const absl::flat_hash_set<int>& kept_on_cpu,
                           bool direct_fallback,
                           absl::flat_hash_set<int>* for_the_cpu = nullptr);

  absl::Status SelectNodes(tflite::Context* context,
                           std::vector<int>* selected) override;
  // The MLIR conversion's graph; with the fallback, the direct translation
  // when the partition holds a node the conversion's own rules refuse
  // (MlirConversionRefusal), an operation it would drop (a result that
  // reaches none of the partition's outputs) or when the conversion fails.
  // A failure names why the partition stays on the CPU.
  absl::StatusOr<std::unique_ptr<LayerGraph>> Translate(
      tflite::Context* context, const tflite::DelegateParams& params,
      const std::vector<int>& input_tensors) override;

 private:
  // OK when nothing known keeps the MLIR conversion from the partition.
  absl::Status MlirRefusal(const tflite::DelegateParams& params);
  // Whether the direct translation takes every node of the partition.
  bool TranslatesDirectly(const std::vector<int>& nodes);

  TfLiteGraphConverter selection_;
  // With the fallback: the direct road's converter, the codes its
  // selection gave and the nodes it passed (taken, or left out only to
  // keep one region).
  OperationLog direct_log_;
  std::unique_ptr<TfLiteGraphConverter> direct_;
  absl::flat_hash_set<int> direct_nodes_;
  absl::flat_hash_set<int>* for_the_cpu_;
};

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_MLIR_GRAPH_CONVERTER_H_
