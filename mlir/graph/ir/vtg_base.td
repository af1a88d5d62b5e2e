// The buffer graph dialect, its attributes and its type.

#ifndef KORVEX_MLIR_GRAPH_IR_VTG_BASE_TD_
#define KORVEX_MLIR_GRAPH_IR_VTG_BASE_TD_

include "mlir/IR/OpBase.td"
include "mlir/IR/AttrTypeBase.td"

def Vtg_Dialect : Dialect {
  let name = "vtg";
  let cppNamespace = "::mlir::veltran_graph";
  let summary = "The buffer graph dialect: operations write into memrefs.";
  let hasConstantMaterializer = 1;
  let usePropertiesForAttributes = 0;
  let useDefaultAttributePrinterParser = 0;
  let useDefaultTypePrinterParser = 0;
  let extraClassDeclaration = [{
    ::mlir::Attribute parseAttribute(::mlir::DialectAsmParser &parser,
                                     ::mlir::Type type) const override;
    void printAttribute(::mlir::Attribute attr,
                        ::mlir::DialectAsmPrinter &printer) const override;
    ::mlir::Type parseType(::mlir::DialectAsmParser &parser) const override;
    void printType(::mlir::Type type,
                   ::mlir::DialectAsmPrinter &printer) const override;
  }];
}

// The record of where a buffer lives; any dictionary may be held, only
// parsing verifies it.
def Vtg_BufferMetaAttr : AttrDef<Vtg_Dialect, "BufferMeta"> {
  let mnemonic = "buffer_meta";
  let parameters = (ins "::mlir::DictionaryAttr":$dictionary);
  let builders = [
    AttrBuilderWithInferredContext<(ins "::mlir::DictionaryAttr":$dictionary),
        [{ return $_get(dictionary.getContext(), dictionary); }]>,
    AttrBuilder<(ins "::llvm::ArrayRef<::mlir::NamedAttribute>":$entries),
        [{ return $_get($_ctxt, ::mlir::DictionaryAttr::get($_ctxt, entries)); }]>,
  ];
  let extraClassDeclaration = [{
    static ::mlir::NamedAttribute MakeTypeEntry(BufferType type,
                                                ::mlir::MLIRContext *context);
    static ::mlir::NamedAttribute MakeTensorSourceEntry(
        TensorSource source, ::mlir::MLIRContext *context);
    static ::mlir::NamedAttribute MakeQuantElementTypeEntry(
        ::mlir::Type element_type);
    static ::mlir::NamedAttribute MakeDieIndexEntry(
        int32_t die_index, ::mlir::MLIRContext *context);
    static ::mlir::NamedAttribute MakeControllerAddressableEntry(
        bool addressable, ::mlir::MLIRContext *context);
    static BufferMetaAttr GetEmbedded(::mlir::MLIRContext *context);
    static BufferMetaAttr GetDeviceDram(::mlir::MLIRContext *context,
                                        int32_t die_index);
    // A copy of `meta` with each entry set in order; with `keep_existing`
    // an entry whose name is present is skipped.
    static BufferMetaAttr With(BufferMetaAttr meta,
                               ::llvm::ArrayRef<::mlir::NamedAttribute> entries,
                               bool keep_existing);

    bool hasType() const;
    BufferType getType() const;
    TensorSource getTensorSource() const;
    bool hasQuantElementType() const;
    ::mlir::Type getQuantElementType() const;
    int32_t getDieIndex() const;
    bool hasControllerAddressable() const;
    bool getControllerAddressable() const;
    ::mlir::ArrayAttr getMaxShape() const;

    static ::mlir::LogicalResult Verify(::mlir::Location location,
                                        ::mlir::DictionaryAttr dictionary);
  }];
  // After the keyword: "<" dictionary ">", verified.
  let hasCustomAssemblyFormat = 1;
}

// A dimension of a sub-tensor: its first index and one past its last.
def Vtg_RangeAttr : AttrDef<Vtg_Dialect, "Range"> {
  let mnemonic = "range";
  let parameters = (ins "int32_t":$first, "int32_t":$second);
  let hasCustomAssemblyFormat = 1;
}

// Values that stand for traffic between dies; ids are not negative.
def Vtg_VirtualTrafficType : TypeDef<Vtg_Dialect, "VirtualTraffic"> {
  let mnemonic = "virtual_traffic";
  let parameters = (ins "int32_t":$id);
  // After the keyword: "<" id ">", the id not negative.
  let hasCustomAssemblyFormat = 1;
}

#endif  // KORVEX_MLIR_GRAPH_IR_VTG_BASE_TD_
