#ifndef KORVEX_FRONTEND_CONVERTER_STATE_H_
#define KORVEX_FRONTEND_CONVERTER_STATE_H_

// What node selection, the support checks and the translation of one
// model's partitions share: the graph they read, the model's compile
// settings, the partition's reference type and the graph's boundary
// tensors.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/types/span.h"
#include "config/compile_request.pb.h"
#include "tflite/node.h"
#include "tflite/subgraph.h"
#include "tflite/tensor.h"

namespace korvex::frontend {

using TfLiteType = tflite::schema::TensorType;

class ConverterState {
 public:
  ConverterState(ModelCompileSpec model_spec, int32_t min_runtime_version)
      : model_spec_(std::move(model_spec)),
        min_runtime_version_(min_runtime_version) {}
  ConverterState(const ConverterState&) = delete;
  ConverterState& operator=(const ConverterState&) = delete;

  // The graph every lookup reads; set before the first lookup.
  void set_context(tflite::Context* context) { context_ = context; }
  tflite::Context* context() const { return context_; }

  const ModelCompileSpec& model_spec() const { return model_spec_; }
  int32_t min_runtime_version() const { return min_runtime_version_; }
  // The settings ask for the direct translation (and its stricter rules).
  bool direct_mode() const { return model_spec_.use_direct_converter(); }
  // Support profile 3 without the direct translation relaxes several rules.
  bool profile_3() const {
    return !model_spec_.use_direct_converter() &&
           model_spec_.support_profile() == 3;
  }
  // int8 data needs a runtime of version 12 or later.
  bool Int8Allowed() const { return min_runtime_version_ >= 12; }

  // Tensor `index` of the graph; an index outside it is fatal.
  const tflite::Tensor& tensor(int index) const;
  // Input or output `i` of `node`, or null when the node has no such
  // tensor (an absent optional input or a short list).
  const tflite::Tensor* input(const tflite::Node& node, int i) const;
  const tflite::Tensor* output(const tflite::Node& node, int i) const;
  // Node `index` with its registration; fatal when the graph lacks it.
  std::pair<tflite::Node*, tflite::Registration*> node(int index) const;
  // The graph's variable tensors, in the order the model lists them. Both
  // delegate passes read the same list, so their partitions hash alike.
  const std::vector<int>& variable_tensors() const;

  // The type the partition's data is in: the first selected node's output
  // type while selecting, the first partition node's while translating.
  std::optional<TfLiteType> partition_reference_type;

  // Graph inputs (non-constant tensors no node of `nodes` writes) and graph
  // outputs (non-constant tensors none of them reads). Computed once; later
  // calls keep the first result.
  void CollectBoundaryTensors(absl::Span<const int> nodes);
  const absl::flat_hash_set<int>& boundary_tensors() const {
    return boundary_tensors_;
  }

 private:
  tflite::Context* context_ = nullptr;
  const ModelCompileSpec model_spec_;
  const int32_t min_runtime_version_;
  absl::flat_hash_set<int> boundary_tensors_;
};

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_CONVERTER_STATE_H_
