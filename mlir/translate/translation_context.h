#ifndef KORVEX_MLIR_TRANSLATE_TRANSLATION_CONTEXT_H_
#define KORVEX_MLIR_TRANSLATE_TRANSLATION_CONTEXT_H_

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/DenseMap.h"
#include "mlir/IR/Block.h"
#include "mlir/IR/Dialect.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/Value.h"
#include "mlir/translate/layer_name_mapper.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/schema/tensor_type.pb.h"

namespace mlir::veltran_layer {

// A constant tensor of the model under construction.
struct ConstantRecord {
  int32_t index = 0;  // Position in the model's constant tensors.
  korvex::model::TensorTypeProto type;
};

// The state of one function's translation.
struct TranslationContext {
  absl::string_view model_name;
  Dialect* vtl_dialect = nullptr;
  // Keyed by the result of the constant operation.
  llvm::DenseMap<Value, ConstantRecord> constants;
  // "block_<n>" for every block but the entry block.
  llvm::DenseMap<Block*, std::string> block_names;
  LayerNameMapper* mapper = nullptr;
};

// The mapper's unique name of an operation.
std::string UniqueName(TranslationContext& context, Operation* op);

// The name of the layer that produces `value`: its operation's, or for a
// block argument the argument's own.
std::string ProducerName(TranslationContext& context, Value value);

void AddInputName(korvex::model::LayerProto& layer, absl::string_view name);

// The record of the constant that operand `index` of `op` reads. INTERNAL
// when no constant operation recorded it: the walk met no constant there.
absl::StatusOr<const ConstantRecord*> RecordOfOperand(
    TranslationContext& context, Operation* op, unsigned index);

// Fields 14 and 15 from the weight operand, 16 and 17 from the bias
// operand unless the bias has none type.
absl::Status SetWeight(TranslationContext& context, Operation* op,
                       unsigned index, korvex::model::LayerProto& layer);
absl::Status SetBias(TranslationContext& context, Operation* op, unsigned index,
                     korvex::model::LayerProto& layer);

// The full region of a four-entry shape; other shapes are an error on `op`.
absl::StatusOr<korvex::model::RegionProto> RegionOfShape(
    Operation* op, llvm::ArrayRef<int64_t> shape);

// Field 19 from the operation's "host_data_type", when it has one.
absl::Status SetHostDataType(Operation* op, korvex::model::LayerProto& layer);

// Field 18 from the vtl.loop_info operations that describe result #0.
void AddLoopInfo(TranslationContext& context, Operation* op,
                 korvex::model::LayerProto& layer);

// The batch, y, x and z extents of a shape, 1 where the rank does not
// reach.
int32_t BatchSize(llvm::ArrayRef<int64_t> shape);
int32_t YSize(llvm::ArrayRef<int64_t> shape);
int32_t XSize(llvm::ArrayRef<int64_t> shape);
int32_t ZSize(llvm::ArrayRef<int64_t> shape);

// The shape of a value's ranked type; empty otherwise.
llvm::ArrayRef<int64_t> ShapeOf(Value value);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_TRANSLATION_CONTEXT_H_
