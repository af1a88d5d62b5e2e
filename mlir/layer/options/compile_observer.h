#ifndef KORVEX_MLIR_LAYER_OPTIONS_COMPILE_OBSERVER_H_
#define KORVEX_MLIR_LAYER_OPTIONS_COMPILE_OBSERVER_H_

#include <vector>

#include "model/graph/layer_graph.h"

namespace mlir::veltran_layer {

// Watches the model transformation of every device function compiled on
// the MLIR path.
class CompileObserver {
 public:
  virtual ~CompileObserver() = default;
  // The device function's layer model, just before the transformer runs.
  virtual void OnModel(const korvex::LayerGraph& model) = 0;
  // The transformer's result, only after a successful transformation.
  virtual void OnTransformed(const korvex::LayerGraph& transformed) = 0;
};

// Observers in the order they are told; the list owns none of them.
class CompileObserverList {
 public:
  CompileObserverList() = default;
  explicit CompileObserverList(std::vector<CompileObserver*> observers);

  // A null observer is fatal.
  void Add(CompileObserver* observer);

  void NotifyModel(const korvex::LayerGraph& model) const;
  void NotifyTransformed(const korvex::LayerGraph& transformed) const;

  bool empty() const { return observers_.empty(); }

 private:
  std::vector<CompileObserver*> observers_;
};

// The device-function compile's calls: a compile without a list tells
// nobody.
void NotifyModel(const CompileObserverList* observers,
                 const korvex::LayerGraph& model);
void NotifyTransformed(const CompileObserverList* observers,
                       const korvex::LayerGraph& transformed);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_OPTIONS_COMPILE_OBSERVER_H_
