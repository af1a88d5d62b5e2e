#ifndef KORVEX_FRONTEND_GRAPH_CONVERTER_H_
#define KORVEX_FRONTEND_GRAPH_CONVERTER_H_

// The front end's judge and translator of one model's graph, held by the
// compile delegate: it says which nodes the Korvex takes and turns each
// partition of them into a layer graph.

#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "model/graph/layer_graph.h"
#include "tflite/delegate.h"
#include "tflite/subgraph.h"

namespace korvex::frontend {

class GraphConverter {
 public:
  virtual ~GraphConverter() = default;

  // The execution-plan positions of the nodes the Korvex takes, in plan
  // order.
  virtual absl::Status SelectNodes(tflite::Context* context,
                                   std::vector<int>* selected) = 0;

  // The layer graph of one partition: `params` names its nodes and output
  // tensors, `input_tensors` the partition inputs that hold run-time data.
  // A failure leaves the partition on the CPU.
  virtual absl::StatusOr<std::unique_ptr<LayerGraph>> Translate(
      tflite::Context* context, const tflite::DelegateParams& params,
      const std::vector<int>& input_tensors) = 0;
};

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_GRAPH_CONVERTER_H_
