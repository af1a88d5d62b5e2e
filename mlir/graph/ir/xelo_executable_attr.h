#ifndef KORVEX_MLIR_GRAPH_IR_XELO_EXECUTABLE_ATTR_H_
#define KORVEX_MLIR_GRAPH_IR_XELO_EXECUTABLE_ATTR_H_

// One compiled accelerator executable: a view on a dictionary of up to
// thirteen known keys, each of a fixed kind, and no others.

#include "mlir/IR/Attributes.h"
#include "mlir/IR/BuiltinAttributes.h"

namespace mlir::veltran_graph {

class XeloExecutableAttr : public DictionaryAttr {
 public:
  using DictionaryAttr::DictionaryAttr;

  // Null arguments leave their field out; null when a field has the wrong
  // kind.
  static XeloExecutableAttr get(
      ArrayAttr instructions, FlatSymbolRefAttr parameters,
      IntegerAttr scratch_size_bytes, ArrayAttr input_link_address_array,
      ArrayAttr output_link_address_array, IntegerAttr parameter_link_address,
      IntegerAttr scratch_link_address, IntegerAttr parameter_caching_token,
      IntegerAttr instruction_memory_requirement_bytes,
      IntegerAttr activation_memory_requirement_bytes,
      IntegerAttr parameter_memory_requirement_bytes,
      IntegerAttr scalar_memory_requirement_bytes,
      FlatSymbolRefAttr serialized_model, MLIRContext* context);

  // The kind test.
  static bool classof(Attribute attr);

  ArrayAttr instructions() const;
  FlatSymbolRefAttr parameters() const;
  IntegerAttr scratch_size_bytes() const;
  ArrayAttr input_link_address_array() const;
  ArrayAttr output_link_address_array() const;
  IntegerAttr parameter_link_address() const;
  IntegerAttr scratch_link_address() const;
  IntegerAttr parameter_caching_token() const;
  IntegerAttr instruction_memory_requirement_bytes() const;
  IntegerAttr activation_memory_requirement_bytes() const;
  IntegerAttr parameter_memory_requirement_bytes() const;
  IntegerAttr scalar_memory_requirement_bytes() const;
  FlatSymbolRefAttr serialized_model() const;
};

// The operations' constraint "Describes a XELO executable.": a dictionary
// with a non-empty "instructions" array, "parameters" only together with
// "parameter_link_address", "scratch_size_bytes" only with
// "scratch_link_address".
bool DescribesXeloExecutable(Attribute attr);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_GRAPH_IR_XELO_EXECUTABLE_ATTR_H_
