#ifndef KORVEX_MLIR_TRANSLATE_LAYER_NAME_MAPPER_H_
#define KORVEX_MLIR_TRANSLATE_LAYER_NAME_MAPPER_H_

// The names of the layers and tensors of one compile, unique across the
// module: the model's own input and output names where it gives them, names
// from locations elsewhere.

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/layer/options/layer_name_mappings.pb.h"
#include "mlir/layer/utils/op_or_arg_name_mapper.h"

namespace mlir::veltran_layer {

using LayerNameMapping = LayerNameMappingEntry;

class LayerNameMapper : public OpOrArgLocNameMapper {
 public:
  // Appends every named operation, in naming order, with its location as
  // text.
  void ExportMappings();

  const LayerNameMappings& mappings() const { return mappings_; }

 protected:
  // The location's name with its separators replaced.
  std::string GetName(OpOrVal op_or_val) override;

 private:
  LayerNameMappings mappings_;
};

// Every ".", "#" and "::" of `name` becomes "_", so that the uniquing
// separator stays unambiguous.
std::string ReplaceNameSeparators(llvm::StringRef name);

// The arguments (and the single vtl.input or vtl.inter_die_input using
// each) take the names of "tf.entry_function"'s "inputs", the returned
// values and their defining operations those of its "outputs". INTERNAL on
// a count that differs from the function's or a name used before; the names
// given until then stay.
absl::Status InitEntryFunctionNames(OpOrArgNameMapper& mapper,
                                    func::FuncOp function);
absl::Status MapEntryFunctionInputNames(OpOrArgNameMapper& mapper,
                                        func::FuncOp function);
absl::Status MapEntryFunctionOutputNames(OpOrArgNameMapper& mapper,
                                         func::FuncOp function);

// The messages have no text form: always UNIMPLEMENTED, nothing written.
absl::Status WriteTextProtoFile(const google::protobuf::MessageLite& message,
                                absl::string_view file_name);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_LAYER_NAME_MAPPER_H_
