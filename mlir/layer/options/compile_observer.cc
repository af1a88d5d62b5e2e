#include "mlir/layer/options/compile_observer.h"

#include "support/check.h"

namespace mlir::veltran_layer {

CompileObserverList::CompileObserverList(
    std::vector<CompileObserver*> observers) {
  for (CompileObserver* observer : observers) Add(observer);
}

void CompileObserverList::Add(CompileObserver* observer) {
  observers_.push_back(KORVEX_CHECK_NOTNULL(observer));
}

void CompileObserverList::NotifyModel(const korvex::LayerGraph& model) const {
  for (CompileObserver* observer : observers_) observer->OnModel(model);
}

void CompileObserverList::NotifyTransformed(
    const korvex::LayerGraph& transformed) const {
  for (CompileObserver* observer : observers_) {
    observer->OnTransformed(transformed);
  }
}

void NotifyModel(const CompileObserverList* observers,
                 const korvex::LayerGraph& model) {
  if (observers != nullptr) observers->NotifyModel(model);
}

void NotifyTransformed(const CompileObserverList* observers,
                       const korvex::LayerGraph& transformed) {
  if (observers != nullptr) observers->NotifyTransformed(transformed);
}

}  // namespace mlir::veltran_layer
