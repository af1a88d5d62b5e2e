// Loop analysis of a 5,000-layer list that holds one counted loop of 1,000
// layers in its middle.

#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "benchmark/benchmark.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/graph/parameter_store.h"
#include "model/layers/generic_layer.h"

namespace korvex {
namespace {

using ScalarOp = model::ScalarOpLayerParameters;

// Builds the list in two passes: first the protos in list order, then the layers and the links
// between them. The chain is "in", reshapes, J, the loop from H to B, E, and reshapes up to 5,000
// layers.
class LoopedLayerList {
 public:
  LoopedLayerList() {
    constexpr int kLayers = 5000;
    constexpr int kLoopStart = 2000;
    constexpr int kLoopBody = 1000;
    protos_.reserve(kLayers);
    Proto("in").mutable_input();
    std::string previous = "in";
    // Appends reshapes until the list holds `size` layers. Names come from the list position and
    // so stay unique: r1 to r1999 before the loop, r2002 to r2999 inside it.
    auto chain_to = [&](int size) {
      while (static_cast<int>(protos_.size()) < size) {
        const std::string name = "r" + std::to_string(protos_.size());
        Proto(name, {previous}).mutable_reshape();
        previous = name;
      }
    };
    chain_to(kLoopStart);
    Proto("J", {previous}).mutable_jump_op()->set_target_branch("H");
    // B does not exist yet; this back edge is only a name until the links are made below.
    Proto("H", {"J", "B"}).mutable_block_entrance();
    previous = "H";
    chain_to(kLoopStart + kLoopBody);
    // Counting from 0, A yields 1 to 8 and C holds for 1 to 7, so B goes back to H seven times and
    // the body runs 8 times, as the benchmark expects.
    SetScalar(Proto("A", {previous}), ScalarOp::ADD, 1);
    SetScalar(Proto("C", {"A"}), ScalarOp::LESS, 8);
    auto* branch = Proto("B", {"C"}).mutable_branch_op();
    branch->set_taken_branch("H");
    branch->set_non_taken_branch("E");
    Proto("E", {"B"}).mutable_block_entrance();
    previous = "E";
    chain_to(kLayers);

    absl::flat_hash_map<std::string, Layer*> by_name;
    for (const model::LayerProto& proto : protos_) {
      owned_.push_back(std::make_unique<GenericLayer>(proto, store_));
      layers_.push_back(owned_.back().get());
      by_name[proto.name()] = layers_.back();
    }
    // Needs by_name complete, because H names the later layer B as an input. Each input name must
    // belong to a layer of the list.
    for (Layer* layer : layers_) {
      for (const std::string& input : layer->layer_proto().input_layers()) {
        layer->AddInput(by_name[input]);
        by_name[input]->AddOutput(layer);
      }
    }
  }

  const std::vector<Layer*>& layers() const { return layers_; }

 private:
  // The returned reference points into protos_; the reserve in the constructor keeps it valid
  // while the list grows to kLayers.
  model::LayerProto& Proto(const std::string& name,
                           const std::vector<std::string>& inputs = {}) {
    protos_.emplace_back();
    protos_.back().set_name(name);
    for (const std::string& input : inputs)
      protos_.back().add_input_layers(input);
    return protos_.back();
  }
  static void SetScalar(model::LayerProto& proto, ScalarOp::ScalarOperation op,
                        int immediate) {
    proto.mutable_scalar_op()->set_op(op);
    proto.mutable_scalar_op()->set_immediate(immediate);
  }

  std::shared_ptr<ParameterStore> store_ = std::make_shared<ParameterStore>();
  std::vector<model::LayerProto> protos_;
  // Declared after the store and the protos, so the layers are destroyed before them. layers_
  // holds plain pointers into this vector.
  std::vector<std::unique_ptr<Layer>> owned_;
  std::vector<Layer*> layers_;
};

void BM_AnalyzeGraphLoops(benchmark::State& state) {
  const LoopedLayerList list;
  for (auto _ : state) {
    GraphLoopAnalysis analysis = AnalyzeGraphLoops(list.layers());
    // The count is tested first, so loops()[0] is read only when there is exactly one loop.
    if (analysis.loop_count() != 1 || analysis.loops()[0]->iterations != 8) {
      state.SkipWithError("expected one loop of 8 iterations");
      break;
    }
    benchmark::DoNotOptimize(analysis);
  }
}
BENCHMARK(BM_AnalyzeGraphLoops)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
