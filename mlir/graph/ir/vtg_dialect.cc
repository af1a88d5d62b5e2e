// The vtg dialect: registration, constant materialisation and the textual
// hooks of its attributes and its type.

#include "mlir/graph/ir/vtg_dialect.h"

#include "llvm/ADT/TypeSwitch.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/DialectImplementation.h"
#include "mlir/graph/ir/vtg_dialect.cc.inc"
#include "mlir/graph/ir/vtg_ops.h"
#define GET_ATTRDEF_CLASSES
#include "mlir/graph/ir/vtg_attributes.cc.inc"
#define GET_TYPEDEF_CLASSES
#include "mlir/graph/ir/vtg_types.cc.inc"

namespace mlir::veltran_graph {

void VtgDialect::initialize() {
  addAttributes<BufferMetaAttr, RangeAttr>();
  addOperations<
#define GET_OP_LIST
#include "mlir/graph/ir/vtg_ops.cc.inc"
      >();
  addTypes<VirtualTrafficType>();
}

Operation* VtgDialect::materializeConstant(OpBuilder& builder, Attribute value,
                                           Type type, Location loc) {
  if (!llvm::isa<ElementsAttr>(value)) return nullptr;
  return builder.create<ConstOp>(loc, type, value, BufferMetaAttr());
}

Attribute VtgDialect::parseAttribute(DialectAsmParser& parser,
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
  if (keyword == "range") return RangeAttr::parse(parser, type);
  parser.emitError(name_location, "unknown attribute");
  return {};
}

void VtgDialect::printAttribute(Attribute attr,
                                DialectAsmPrinter& printer) const {
  llvm::TypeSwitch<Attribute>(attr).Case<BufferMetaAttr, RangeAttr>(
      [&](auto known) { known.print(printer); });
}

Type VtgDialect::parseType(DialectAsmParser& parser) const {
  if (failed(parser.parseKeyword("virtual_traffic"))) return {};
  return VirtualTrafficType::parse(parser);
}

void VtgDialect::printType(Type type, DialectAsmPrinter& printer) const {
  if (auto traffic = llvm::dyn_cast<VirtualTrafficType>(type))
    traffic.print(printer);
}

}  // namespace mlir::veltran_graph
