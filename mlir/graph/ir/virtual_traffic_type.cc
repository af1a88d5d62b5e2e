// The textual form of the virtual-traffic type: virtual_traffic<id>.

#include "mlir/graph/ir/vtg_attributes.h"

namespace mlir::veltran_graph {

Type VirtualTrafficType::parse(AsmParser& parser) {
  int32_t id = 0;
  if (failed(parser.parseLess()) || failed(parser.parseInteger(id))) return {};
  if (id < 0) {
    parser.emitError(parser.getCurrentLocation(),
                     "virtual traffic id can't be negative, but got: ")
        << id;
    return {};
  }
  if (failed(parser.parseGreater())) return {};
  return get(parser.getContext(), id);
}

void VirtualTrafficType::print(AsmPrinter& printer) const {
  printer << "virtual_traffic<" << getId() << ">";
}

}  // namespace mlir::veltran_graph
