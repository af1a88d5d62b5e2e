// The vtg_tensor dialect: registration, constant materialisation and the
// textual hooks of its one attribute keyword, "buffer_meta".

#include "mlir/graph/ir/vtg_tensor_dialect.h"

#include "mlir/IR/Builders.h"
#include "mlir/IR/DialectImplementation.h"
#include "mlir/graph/ir/vtg_tensor_dialect.cc.inc"
#include "mlir/graph/ir/vtg_tensor_ops.h"

namespace mlir::veltran_graph_tensor {

using veltran_graph::BufferMetaAttr;

void VtgTensorDialect::initialize() {
  addOperations<
#define GET_OP_LIST
#include "mlir/graph/ir/vtg_tensor_ops.cc.inc"
      >();
}

Operation* VtgTensorDialect::materializeConstant(OpBuilder& builder,
                                                 Attribute value, Type type,
                                                 Location loc) {
  if (!llvm::isa<ElementsAttr>(value)) return nullptr;
  return builder.create<ConstOp>(loc, type, value, BufferMetaAttr());
}

Attribute VtgTensorDialect::parseAttribute(DialectAsmParser& parser,
                                           Type type) const {
  llvm::SMLoc name_location = parser.getNameLoc();
  if (type) {
    parser.emitError(name_location, "unexpected type");
    return {};
  }
  llvm::SMLoc location = parser.getCurrentLocation();
  llvm::StringRef keyword;
  if (failed(parser.parseOptionalKeyword(&keyword))) {
    parser.emitError(location, "expected valid keyword");
    return {};
  }
  if (keyword == "buffer_meta") return BufferMetaAttr::parse(parser, type);
  parser.emitError(name_location, "unknown attribute");
  return {};
}

void VtgTensorDialect::printAttribute(Attribute attr,
                                      DialectAsmPrinter& printer) const {
  if (auto meta = llvm::dyn_cast<BufferMetaAttr>(attr)) meta.print(printer);
}

}  // namespace mlir::veltran_graph_tensor
