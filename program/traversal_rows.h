#ifndef KORVEX_PROGRAM_TRAVERSAL_ROWS_H_
#define KORVEX_PROGRAM_TRAVERSAL_ROWS_H_

#include <cstdint>

#include "isa/instruction.pb.h"

namespace korvex::program {

// The rows a traversal walks: its passes, and its outer-row window's rows
// each time the window's loop starts. An inactive stream walks none. A ring
// transfer moves one line for each.
int64_t TraversalRows(const isa::TtuConfigProto& traversal);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_TRAVERSAL_ROWS_H_
