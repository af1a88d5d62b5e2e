// libFuzzer target: arbitrary bytes through the graph flatbuffer's
// structural check. Bad bytes must be refused, never crash; and bytes that
// pass must be readable everywhere the schema leads.

#include <cstddef>
#include <cstdint>

#include "executable/vts_graph_generated.h"
#include "mlir/vts/graph_verifier.h"

namespace mlir::veltran_graph {
namespace {

namespace vts = ::korvex::executable::vts;

// An accessor returns null for a field that is absent, which counts here as empty. Only the
// vector's length is read, not its elements.
template <typename T>
size_t Size(const flatbuffers::Vector<T>* vector) {
  return vector ? vector->size() : 0;
}

size_t Length(const flatbuffers::String* string) {
  return string ? string->size() : 0;
}

// Reads what a runtime reads, so that a field the check let through out of
// bounds would show under the address sanitizer.
size_t Touch(const vts::VtsModel* model) {
  size_t sum = Length(model->name()) + Size(model->buffers());
  // Each of these accessors returns null unless the union holds its kind, so at most one of the
  // two chip branches runs.
  if (const auto* single = model->chip_info_as_VtsSingleChipInfo())
    sum += Length(single->chip()) + single->die_id();
  if (const auto* multi = model->chip_info_as_VtsMultiChipInfo()) {
    sum += Length(multi->chip());
    if (multi->virtual_traffic())
      for (const vts::VtsVirtualTraffic* traffic : *multi->virtual_traffic())
        sum += Size(traffic->consumer_die_ids());
  }
  // The check accepts absent optional fields, so each vector is tested for null before a range
  // loop dereferences it.
  if (model->buffers())
    for (const vts::VtsBuffer* buffer : *model->buffers())
      sum += Size(buffer->data());
  // A model without graphs is still valid; what was gathered from its name, chip and buffers is
  // the result.
  if (!model->graphs()) return sum;
  for (const vts::VtsGraph* graph : *model->graphs()) {
    sum +=
        Length(graph->name()) + Size(graph->inputs()) + Size(graph->outputs());
    if (graph->tensors())
      for (const vts::VtsTensor* tensor : *graph->tensors()) {
        sum += Length(tensor->name()) + Size(tensor->shape()) +
               Size(tensor->max_shape());
        if (const vts::VtsQuantization* q = tensor->quantization())
          sum += Size(q->scale()) + Size(q->zero_point());
      }
    if (graph->ops())
      for (const vts::VtsOp* op : *graph->ops()) {
        sum += Length(op->name()) + Size(op->inputs()) + Size(op->outputs());
        // As with the chip, an op's kind matches at most one of the branches below. An unknown
        // kind matches none, so its value is left unread, just as the check leaves it unexamined.
        if (const auto* xelo = op->options_as_VtsXeloOffloadOptions()) {
          sum += Size(xelo->payload());
          if (xelo->executables())
            for (const vts::VtsExecutableBinding* binding :
                 *xelo->executables()) {
              sum += Size(binding->instructions());
              // The tensor references are tables of their own, so reading an index follows one
              // more offset; either may be absent.
              if (binding->parameters()) sum += binding->parameters()->index();
              if (binding->scratch()) sum += binding->scratch()->index();
            }
        }
        if (const auto* single = op->options_as_VtsSingleChipOffloadOptions())
          sum += Size(single->payload());
        // A while may pass the check with no condition tensor, hence the inner test.
        if (const auto* loop = op->options_as_VtsWhileOptions())
          if (loop->cond_tensor()) sum += loop->cond_tensor()->index();
        if (const auto* relayout = op->options_as_VtsRelayoutOptions())
          if (relayout->sub_tensor_layouts())
            for (const vts::VtsSubTensorLayout* layout :
                 *relayout->sub_tensor_layouts())
              sum += Size(layout->dimensions()) + Size(layout->strides());
        if (const auto* copy = op->options_as_VtsMemoryCopyOptions())
          sum += Size(copy->regions());
        if (const auto* reduction = op->options_as_VtsReductionOptions())
          sum += Size(reduction->dimensions());
        if (const auto* named = op->options_as_VtsNamedBytesOptions())
          sum += Length(named->name()) + Size(named->data());
      }
  }
  return sum;
}

}  // namespace
}  // namespace mlir::veltran_graph

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The check must come first: GetVtsModel and the accessors in Touch trust the offsets they find,
  // so on refused bytes they could read outside the input.
  if (!mlir::veltran_graph::VerifyGraphBuffer(data, size, mlir::ModuleOp())
           .ok())
    return 0;
  // Storing into a volatile keeps the sum observable, so the compiler cannot drop the reads that
  // produce it. The value itself has no meaning.
  volatile size_t sum =
      mlir::veltran_graph::Touch(korvex::executable::vts::GetVtsModel(data));
  (void)sum;
  return 0;
}
