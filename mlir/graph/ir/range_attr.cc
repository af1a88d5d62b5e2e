// The textual form of the range attribute: range<first,second>.

#include "mlir/graph/ir/vtg_attributes.h"

namespace mlir::veltran_graph {

Attribute RangeAttr::parse(AsmParser& parser, Type) {
  int32_t first = 0;
  int32_t second = 0;
  if (failed(parser.parseLess()) || failed(parser.parseInteger(first)) ||
      failed(parser.parseComma()) || failed(parser.parseInteger(second)) ||
      failed(parser.parseGreater()))
    return {};
  return get(parser.getContext(), first, second);
}

void RangeAttr::print(AsmPrinter& printer) const {
  printer << "range<" << getFirst() << "," << getSecond() << ">";
}

}  // namespace mlir::veltran_graph
