#ifndef KORVEX_FRONTEND_TEST_GRAPHS_H_
#define KORVEX_FRONTEND_TEST_GRAPHS_H_

// Small graphs for the front end's tests, and the selection and
// translation of them as the compile delegate runs them.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/chip_config_loader.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "frontend/compile_delegate.h"
#include "frontend/tflite_graph_converter.h"
#include "frontend/translate/partition_translator.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "tflite/model_builder.h"
#include "tflite/test_util.h"

namespace korvex::frontend::test_graphs {

namespace schema = tflite::schema;
using schema::BuiltinOperator;
using schema::TensorType;
using tflite::Quantization;

inline Quantization Q(float scale = 0.5f, int64_t zero_point = 0) {
  return Quantization::PerTensor(scale, zero_point);
}

template <typename T>
schema::BuiltinOptionsUnion Options(T options) {
  schema::BuiltinOptionsUnion u;
  u.Set(std::move(options));
  return u;
}

// A graph built tensor by tensor; activations are int8 of scale 0.5 unless
// told otherwise.
class Graph {
 public:
  int In(std::vector<int32_t> shape, const std::string& name = "in",
         TensorType type = TensorType::INT8, Quantization q = Q()) {
    return b.AddInput(type, std::move(shape), name, std::move(q));
  }
  int Act(std::vector<int32_t> shape, const std::string& name,
          TensorType type = TensorType::INT8, Quantization q = Q()) {
    return b.AddTensor(type, std::move(shape), name, std::move(q));
  }
  int Const(std::vector<int32_t> shape, std::vector<uint8_t> bytes,
            const std::string& name, TensorType type = TensorType::INT8,
            Quantization q = Q()) {
    return b.AddConstant(type, std::move(shape), bytes, name, std::move(q));
  }
  // A constant of `shape` whose every byte is `value`.
  int Filled(std::vector<int32_t> shape, uint8_t value, const std::string& name,
             TensorType type = TensorType::INT8, Quantization q = Q()) {
    int64_t count = 1;
    for (int32_t d : shape) count *= d;
    return Const(std::move(shape),
                 std::vector<uint8_t>(static_cast<size_t>(count), value), name,
                 type, std::move(q));
  }
  int I32(std::vector<int32_t> shape, std::vector<int32_t> values,
          const std::string& name) {
    return b.AddInt32Constant(std::move(shape), values, name);
  }
  int Op(BuiltinOperator op, std::vector<int32_t> inputs,
         std::vector<int32_t> outputs, schema::BuiltinOptionsUnion options = {},
         int32_t version = 1) {
    return b.AddOperator(op, std::move(inputs), std::move(outputs),
                         std::move(options), version);
  }
  std::string Build(std::vector<int> outputs) {
    for (int output : outputs) b.AddOutput(output);
    return b.Build();
  }

  tflite::ModelBuilder b;
};

// The settings the command line gives a model: the direct translation on
// the embedded chip's geometry (the message defaults).
inline ModelCompileSpec DirectSettings() {
  ModelCompileSpec model_spec;
  model_spec.set_use_direct_converter(true);
  return model_spec;
}

// The settings the command line gives every model.
inline ModelCompileSpec CommandLineSettings() {
  ModelCompileSpec model_spec = DirectSettings();
  *model_spec.mutable_chip_config() = LoadChipConfig(kFirstGenerationChipKind);
  return model_spec;
}

// What selection made of a graph.
struct Selection {
  std::vector<int> selected;
  OperationLog log;
};

inline Selection Select(const std::string& bytes,
                        const ModelCompileSpec& model_spec = DirectSettings(),
                        int32_t min_runtime_version = 13) {
  auto loaded = tflite::testing::Load(bytes);
  Selection selection;
  TfLiteGraphConverter converter(model_spec, min_runtime_version,
                                 &selection.log);
  const absl::Status status = converter.SelectNodes(
      loaded->interpreter->primary_subgraph().context(), &selection.selected);
  if (!status.ok()) selection.log.set_node_trace(std::string(status.message()));
  return selection;
}

// The code selection gives node `node`.
inline int32_t CodeOf(const Selection& selection, int node) {
  return selection.log.node_codes(node);
}

// A graph and the support code its first node must get with the direct
// translation's settings, for tables of cases.
struct FirstNodeCase {
  std::string name;
  std::function<std::string()> model;
  int32_t code;
};

inline int32_t FirstNodeCode(const std::string& bytes) {
  return CodeOf(Select(bytes), 0);
}

// A partition of selected nodes and its inputs that hold run-time data
// (graph inputs and computed tensors, not constants), as delegation exports
// it.
struct PartitionToExport {
  tflite::DelegateParams params;
  std::vector<int> runtime_inputs;
};

inline std::vector<PartitionToExport> PartitionsToExport(
    const tflite::Subgraph& subgraph, const std::vector<int>& selected) {
  std::vector<bool> runtime(subgraph.tensors_size(), false);
  for (int t : subgraph.inputs()) runtime[t] = true;
  for (int n : subgraph.execution_plan()) {
    for (int t : subgraph.node_and_registration(n)->first.outputs) {
      runtime[t] = true;
    }
  }
  std::vector<tflite::DelegateParams> all =
      PartitionsOfNodes(subgraph, selected).value();
  std::vector<PartitionToExport> partitions;
  for (tflite::DelegateParams& params : all) {
    PartitionToExport& partition = partitions.emplace_back();
    for (int t : params.input_tensors) {
      if (runtime[t]) partition.runtime_inputs.push_back(t);
    }
    partition.params = std::move(params);
  }
  return partitions;
}

// Every partition of the graph's selection translated, in the order the
// delegation makes them. The loaded model outlives the graphs.
struct Translation {
  std::unique_ptr<tflite::testing::LoadedModel> loaded;
  std::vector<std::unique_ptr<LayerGraph>> graphs;
};

// With `converter_pipeline`, each graph is the converter's, after the
// converter pipeline; otherwise the translators' own. With `forced_nodes`,
// those nodes are translated in place of what selection took: for back-end
// tests of forms that selection keeps on the CPU.
inline Translation TranslateAll(
    const std::string& bytes,
    const ModelCompileSpec& model_spec = DirectSettings(),
    bool converter_pipeline = false,
    const std::vector<int>* forced_nodes = nullptr) {
  Translation result;
  result.loaded = tflite::testing::Load(bytes);
  tflite::Subgraph& subgraph = result.loaded->interpreter->primary_subgraph();
  TfLiteGraphConverter converter(model_spec, 13);
  std::vector<int> selected;
  if (!converter.SelectNodes(subgraph.context(), &selected).ok()) {
    return result;
  }
  if (forced_nodes != nullptr) selected = *forced_nodes;
  for (const PartitionToExport& partition :
       PartitionsToExport(subgraph, selected)) {
    const tflite::DelegateParams& params = partition.params;
    const std::vector<int>& inputs = partition.runtime_inputs;
    if (converter_pipeline) {
      result.graphs.push_back(
          converter.Translate(subgraph.context(), params, inputs).value());
      continue;
    }
    converter.state().set_context(subgraph.context());
    result.graphs.push_back(
        PartitionTranslator(converter.state())
            .Translate(params.nodes_to_replace, inputs, params.output_tensors));
  }
  return result;
}

// The layer model of a graph that selection takes as one partition.
inline model::ModelProto TranslateOne(
    const std::string& bytes,
    const ModelCompileSpec& model_spec = DirectSettings()) {
  Translation translation = TranslateAll(bytes, model_spec);
  if (translation.graphs.size() != 1) return model::ModelProto();
  return translation.graphs.front()->model();
}

// Readers of a translated model.

// The layer names in order.
inline std::vector<std::string> LayerNamesOf(const model::ModelProto& model) {
  std::vector<std::string> names;
  for (const model::LayerProto& layer : model.layers()) {
    names.push_back(layer.name());
  }
  return names;
}

// The layer of that name; a missing one fails the test and reads as an
// empty layer.
inline const model::LayerProto& LayerOf(const model::ModelProto& model,
                                        const std::string& name) {
  for (const model::LayerProto& layer : model.layers()) {
    if (layer.name() == name) return layer;
  }
  static const model::LayerProto* const kMissing = new model::LayerProto;
  ADD_FAILURE() << "no layer " << name;
  return *kMissing;
}

// The values of a constant stored as int32.
inline std::vector<int32_t> Int32Data(
    const model::ConstantTensorProto& constant) {
  std::vector<int32_t> values(constant.data().size() / 4);
  std::memcpy(values.data(), constant.data().data(), values.size() * 4);
  return values;
}

}  // namespace korvex::frontend::test_graphs

#endif  // KORVEX_FRONTEND_TEST_GRAPHS_H_
