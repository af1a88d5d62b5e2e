#include "mlir/translate/legalize_vtl_conversion.h"

#include <optional>

#include "mlir/Transforms/DialectConversion.h"
#include "mlir/graph/transforms/legalize_vtg_tensor.h"
#include "mlir/translate/launch_patterns.h"
#include "mlir/translate/vtl_to_vtg_tensor_patterns.h"

namespace mlir::veltran_graph {

LogicalResult ConvertHostToVtg(ModuleOp module,
                               const ExecutableInfoMap& executables) {
  MLIRContext* context = module.getContext();
  TypeConverter converter;
  converter.addConversion([](Type type) -> std::optional<Type> {
    return ConvertTensorTypeToMemRef(type);
  });
  RewritePatternSet patterns(context);
  PopulateVtgTensorToVtgPatterns(context, converter, patterns);
  PopulateVtlToVtgTensorPatterns(context, patterns);
  PopulateLaunchPatterns(context, &executables, patterns);
  ConversionTarget target(*context);
  AddLegalizeVtlTarget(target);
  if (failed(applyFullConversion(module, target, std::move(patterns)))) {
    module.emitOpError("legalize-vtl pass failed.");
    return failure();
  }
  return success();
}

}  // namespace mlir::veltran_graph
